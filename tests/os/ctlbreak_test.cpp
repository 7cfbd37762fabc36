// ctlbreak_test.cpp -- control break handlers.
#include "ctlbreak.h"

#include <csignal>
#include <cstdio>
#include <gtest/gtest.h>

namespace {

// Written inside a signal handler, so it needs a type whose accesses a signal cannot split.
volatile std::sig_atomic_t hits = 0;
void count_hit(int)
{
    hits = hits + 1;
}

void (*current(int sig))(int)
{
    struct sigaction sa;
    // A null new action only queries, leaving the disposition under test untouched.
    sigaction(sig, nullptr, &sa);
    return sa.sa_handler;
}

TEST(CtlBreak, EveryBreakSignalReachesTheHandlerUntilRestored)
{
    void (*before)(int) = std::signal(SIGHUP, SIG_IGN); // something to put back
    pl_ctlbrk old;
    ASSERT_EQ(pl_setctlbrk(count_hit, &old), 0);
    hits = 0;
    for (int sig : {SIGINT, SIGTERM, SIGHUP})
        std::raise(sig);
    EXPECT_EQ(hits, 3);
    pl_restorectlbrk(&old);
    // A repeated restore must leave the same dispositions as one.
    pl_restorectlbrk(&old);
    // Resetting to SIG_DFL instead of the saved handler would fail here.
    EXPECT_EQ(current(SIGHUP), SIG_IGN);
    EXPECT_NE(current(SIGINT), count_hit);
    EXPECT_NE(current(SIGTERM), count_hit);
    std::signal(SIGHUP, before);
}

} // namespace
