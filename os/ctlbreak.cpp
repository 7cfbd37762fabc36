// ctlbreak.cpp -- control break on the host: three signals, one handler.
#include "ctlbreak.h"

#include <cstring>

// Installs one handler signal by signal, each sigaction saving the previous action in *old, which
// both a failed install and the later restore read back.
int pl_setctlbrk(void (*handler)(int), pl_ctlbrk *old)
{
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = handler;
    // With an empty mask, the other two signals can still interrupt the handler.
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    if (sigaction(SIGINT, &sa, &old->sigint) != 0)
        return -1;
    if (sigaction(SIGTERM, &sa, &old->sigterm) != 0) {
        sigaction(SIGINT, &old->sigint, nullptr);
        return -1;
    }
    if (sigaction(SIGHUP, &sa, &old->sighup) != 0) {
        sigaction(SIGINT, &old->sigint, nullptr);
        sigaction(SIGTERM, &old->sigterm, nullptr);
        return -1;
    }
    return 0;
}

// Needs a pl_setctlbrk that returned 0: after -1, *old is not completely filled.
void pl_restorectlbrk(const pl_ctlbrk *old)
{
    sigaction(SIGINT, &old->sigint, nullptr);
    sigaction(SIGTERM, &old->sigterm, nullptr);
    sigaction(SIGHUP, &old->sighup, nullptr);
}
