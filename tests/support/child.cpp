// child.cpp -- fork, run, collect: the child side of the tests.
#include "child.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <poll.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

ChildResult run_child(const std::function<void()> &fn, int timeout)
{
    ChildResult r;
    int fds[2];
    if (pipe(fds) != 0)
        return r;
    // Text still buffered at the fork would be copied into the child, and its own flush would then
    // send it into the pipe as if fn had printed it.
    std::fflush(stdout);
    std::fflush(stderr);
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        dup2(fds[1], 1);
        dup2(fds[1], 2);
        close(fds[1]);
        fn();
        std::fflush(stdout);
        // The exit handlers and static destructors inherited from the test process must not run in
        // the child.
        _exit(0);
    }
    // While the parent held a write end itself, read would never report the end of the output.
    close(fds[1]);
    struct timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    char buf[4096];
    for (;;) {
        struct timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        long left = timeout * 1000L - ((now.tv_sec - start.tv_sec) * 1000L + (now.tv_nsec - start.tv_nsec) / 1000000L);
        if (left <= 0) {
            kill(pid, SIGKILL);
            r.timed_out = true;
            break;
        }
        struct pollfd p = {fds[0], POLLIN, 0};
        int n = poll(&p, 1, static_cast<int>(left));
        if (n < 0 && errno == EINTR)
            continue;
        // A timeout of poll only goes round again; the check of the time left then kills the
        // child.
        if (n <= 0)
            continue;
        ssize_t k = read(fds[0], buf, sizeof buf);
        if (k <= 0)
            break;
        r.out.append(buf, static_cast<std::size_t>(k));
    }
    close(fds[0]);
    int st = 0;
    while (waitpid(pid, &st, 0) < 0 && errno == EINTR)
        ;
    // A child killed at the timeout by SIGKILL (9) gives 137.
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return r;
}

HeldChild::HeldChild(const std::function<void()> &fn)
{
    int up[2], down[2];
    if (pipe(up) != 0)
        return;
    if (pipe(down) != 0) {
        close(up[0]);
        close(up[1]);
        return;
    }
    std::fflush(stdout);
    pid = fork();
    if (pid == 0) {
        close(up[0]);
        close(down[1]);
        fn();
        char c = 1;
        if (write(up[1], &c, 1) != 1)
            _exit(1);
        while (read(down[0], &c, 1) < 0 && errno == EINTR)
            ;
        _exit(0);
    }
    close(up[1]);
    close(down[0]);
    go = down[1];
    char c;
    ssize_t n;
    while ((n = read(up[0], &c, 1)) < 0 && errno == EINTR)
        ;
    // A child that ended before writing its byte gives end of file, n == 0, and is not ready.
    ready = n == 1;
    close(up[0]);
}

HeldChild::~HeldChild()
{
    // Closing the pipe ends the child's read with end of file. It must come before waitpid, or
    // both sides would wait for each other.
    if (go >= 0)
        close(go);
    if (pid > 0)
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR)
            ;
}
