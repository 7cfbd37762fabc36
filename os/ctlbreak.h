// ctlbreak.h -- the control-break interrupt: who is told when the user
// breaks off a run.
//
// Ctrl-C (SIGINT), SIGTERM and SIGHUP all count as control break. A program
// installs its handler at start, keeping what was there before, and puts
// that back before it ends. The handler runs as a signal handler: it may
// only set a flag of type volatile std::sig_atomic_t.
#pragma once

#include <csignal>

// The handlers in force before pl_setctlbrk, one per signal.
struct pl_ctlbrk {
    struct sigaction sigint, sigterm, sighup;
};

// Save the current handlers in *old and install handler for all three
// signals (restarting interrupted calls, so a break never fails a read or
// a write half way). Returns 0, or -1 when a handler cannot be installed
// (those already replaced are put back).
int pl_setctlbrk(void (*handler)(int), pl_ctlbrk *old);

// Put back the handlers saved by pl_setctlbrk. Safe to call more than once.
void pl_restorectlbrk(const pl_ctlbrk *old);
