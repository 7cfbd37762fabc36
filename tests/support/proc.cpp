// proc.cpp -- fork, exec and wait, with the output through a pipe.
#include "proc.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Fork; the child gets the pipe as its standard output and error, stdin from
// input_path, dir as its working directory, and runs body. The parent
// collects the output and the status.
ProcResult in_child(const std::string &dir, const std::string &input_path, const std::function<void()> &body,
                    double seconds = -1)
{
    ProcResult r;
    int fds[2];
    if (pipe(fds) != 0)
        return r;
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], 1);
        dup2(fds[1], 2);
        close(fds[0]);
        close(fds[1]);
        int in = open(input_path.empty() ? "/dev/null" : input_path.c_str(), O_RDONLY);
        if (in >= 0)
            dup2(in, 0);
        if (chdir(dir.c_str()) != 0)
            _exit(126);
        body();
        std::fflush(nullptr);
        _exit(0);
    }
    close(fds[1]);
    // Read until the pipe ends; past the time limit the child is killed,
    // which ends the pipe unless the child handed it on.
    auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    bool killed = false;
    char buf[4096];
    for (;;) {
        int wait_ms = -1;
        if (seconds >= 0 && !killed) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            wait_ms = left.count() > 0 ? static_cast<int>(left.count()) : 0;
        }
        pollfd pfd{fds[0], POLLIN, 0};
        int k = poll(&pfd, 1, wait_ms);
        if (k < 0 && errno == EINTR)
            continue;
        if (k == 0) {
            kill(pid, SIGKILL);
            killed = true;
            continue;
        }
        ssize_t n = read(fds[0], buf, sizeof buf);
        if (n <= 0)
            break;
        r.out.append(buf, static_cast<std::size_t>(n));
    }
    close(fds[0]);
    int st = 0;
    waitpid(pid, &st, 0);
    r.status = killed ? -1 : WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return r;
}

[[noreturn]] void exec_argv(const std::vector<std::string> &argv)
{
    std::vector<char *> args;
    for (const std::string &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
}

} // namespace

ProcResult run_in(const std::string &dir, const std::vector<std::string> &argv, const std::string &input_path)
{
    return in_child(dir, input_path, [&] { exec_argv(argv); });
}

ProcResult run_child(const std::string &dir, const std::function<void()> &body)
{
    return in_child(dir, "", body);
}

ProcResult run_in_for(const std::string &dir, const std::vector<std::string> &argv, double seconds)
{
    return in_child(dir, "", [&] { exec_argv(argv); }, seconds);
}
