// proc.cpp -- fork, set up, and collect the output through a pipe or a
// pseudo-terminal.
#include "proc.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <pty.h>
#include <sstream>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

// Forks children, wires their output to a pipe, a pseudo-terminal or a file, and collects that
// output and the exit status in the parent. start_child does the wiring and runs a function in the
// child; start_program passes it a function that calls execv, and the run_ helpers pair a start
// with finish. A Running owns its child and the read end of the output. A pid of -1 means there is
// no child to look after, as after a move, a failed start or finish. still_running and finish
// share reaped and wait_status, so that a child already waited for is not waited for again.
Running::Running(Running &&o) noexcept
    : pid(o.pid), out(o.out), out_file(std::move(o.out_file)), reaped(o.reaped), wait_status(o.wait_status)
{
    o.pid = -1;
    o.out = -1;
}

Running &Running::operator=(Running &&o) noexcept
{
    if (this != &o) {
        this->~Running();
        pid = o.pid;
        out = o.out;
        out_file = std::move(o.out_file);
        reaped = o.reaped;
        wait_status = o.wait_status;
        o.pid = -1;
        o.out = -1;
    }
    return *this;
}

Running::~Running()
{
    // A reaped child is left alone, because the system may have given its pid to another process.
    if (pid > 0 && !reaped) {
        kill(pid, SIGKILL);
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR)
            ;
    }
    if (out >= 0)
        close(out);
    pid = -1;
    out = -1;
}

Running start_child(const ProcSetup &how, const std::function<void()> &body)
{
    Running r;
    int fds[2] = {-1, -1};
    if (how.pty) {
        struct winsize ws = {24, how.pty_cols, 0, 0};
        if (openpty(&fds[0], &fds[1], nullptr, nullptr, &ws) != 0)
            return r;
        struct termios tio;
        if (tcgetattr(fds[1], &tio) == 0) {
            tio.c_oflag &= ~static_cast<tcflag_t>(OPOST);
            tcsetattr(fds[1], TCSANOW, &tio);
        }
    } else if (how.out_file.empty() && pipe(fds) != 0) {
        return r;
    }
    // Text still buffered at the fork would be copied into the child and printed a second time by
    // its own flush.
    std::fflush(nullptr);
    r.pid = fork();
    if (r.pid == 0) {
        int to = fds[1];
        if (!how.out_file.empty())
            to = open(how.out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // Status 126 stands for a failed setup in the child, 127 (in start_program) for a failed
        // execv.
        if (to < 0)
            _exit(126);
        dup2(to, 1);
        dup2(to, 2);
        close(to);
        if (fds[0] >= 0)
            close(fds[0]);
        int in = how.input_fd;
        if (in < 0)
            in = open(how.input.empty() ? "/dev/null" : how.input.c_str(), O_RDONLY);
        // A descriptor that is already 0 must be skipped, since the close would take standard
        // input away again.
        if (in >= 0 && in != 0) {
            dup2(in, 0);
            close(in);
        }
        // The directory changes after the files are opened, so relative out_file and input paths
        // are resolved from the parent's directory, not from how.dir.
        if (!how.dir.empty() && chdir(how.dir.c_str()) != 0)
            _exit(126);
        body();
        // _exit runs no exit handlers and flushes nothing, which spares the child the test
        // program's cleanup but makes this flush necessary.
        std::fflush(nullptr);
        _exit(0);
    }
    // While the parent holds a write end, its reads would never see the end of the output.
    if (fds[1] >= 0)
        close(fds[1]);
    if (r.pid < 0) {
        if (fds[0] >= 0)
            close(fds[0]);
        return r;
    }
    r.out = fds[0];
    r.out_file = how.out_file;
    return r;
}

Running start_program(const ProcSetup &how, const std::vector<std::string> &argv, const std::function<void()> &before)
{
    return start_child(how, [&] {
        if (before)
            before();
        // The pointers borrow from argv, which outlives the call; execv wants a null pointer at
        // the end and does no PATH search.
        std::vector<char *> args;
        for (const std::string &a : argv)
            args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    });
}

bool still_running(Running &r)
{
    if (r.pid <= 0 || r.reaped)
        return false;
    pid_t w;
    while ((w = waitpid(r.pid, &r.wait_status, WNOHANG)) < 0 && errno == EINTR)
        ;
    // waitpid gives 0 while the child runs. An error also counts as ended, so a caller that loops
    // on this cannot spin for ever.
    r.reaped = w == r.pid || w < 0;
    return !r.reaped;
}

ProcResult finish(Running &r, double seconds)
{
    ProcResult res;
    if (r.pid <= 0)
        return res;
    // Read until the pipe ends (a terminal ends with EIO once the child
    // and its own children closed it; with no pipe, until the child ends); past
    // the time limit the child is killed, which ends the pipe unless the
    // child handed it on.
    auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    char buf[4096];
    for (;;) {
        int wait_ms = -1;
        // Once the child has been killed the wait is unlimited again, so that the output it left
        // behind is still read to the end.
        if (seconds >= 0 && !res.timed_out) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            wait_ms = left.count() > 0 ? static_cast<int>(left.count()) : 0;
        }
        if (r.out < 0) {
            if (!still_running(r))
                break;
            if (wait_ms == 0) {
                kill(r.pid, SIGKILL);
                res.timed_out = true;
                continue;
            }
            // poll without descriptors is a plain sleep, here of at most 10 ms, between two looks
            // at the child.
            poll(nullptr, 0, wait_ms < 0 || wait_ms > 10 ? 10 : wait_ms);
            continue;
        }
        pollfd pfd{r.out, POLLIN, 0};
        int k = poll(&pfd, 1, wait_ms);
        if (k < 0 && errno == EINTR)
            continue;
        if (k == 0) {
            kill(r.pid, SIGKILL);
            res.timed_out = true;
            continue;
        }
        ssize_t n = read(r.out, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        res.out.append(buf, static_cast<std::size_t>(n));
    }
    if (r.out >= 0)
        close(r.out);
    r.out = -1;
    if (!r.reaped)
        while (waitpid(r.pid, &r.wait_status, 0) < 0 && errno == EINTR)
            ;
    r.reaped = true;
    r.pid = -1;
    const int st = r.wait_status;
    // An exit with 3 gives 3, and death by signal 9 gives 128 + 9 = 137, unless the time limit
    // caused it, which gives -1.
    res.status = res.timed_out ? -1 : WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    if (!r.out_file.empty()) {
        // The file is read only after the child has been waited for, so what the child wrote is
        // all there.
        std::ifstream in(r.out_file, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        res.out = s.str();
    }
    return res;
}

ProcResult run_in(const std::string &dir, const std::vector<std::string> &argv, const std::string &input_path)
{
    Running r = start_program({dir, input_path}, argv);
    return finish(r, -1);
}

ProcResult run_in_for(const std::string &dir, const std::vector<std::string> &argv, double seconds)
{
    Running r = start_program({dir}, argv);
    return finish(r, seconds);
}

ProcResult run_child(const std::function<void()> &body, double seconds)
{
    return run_child("", body, seconds);
}

ProcResult run_child(const std::string &dir, const std::function<void()> &body, double seconds)
{
    Running r = start_child({dir}, body);
    return finish(r, seconds);
}

// Uses two pipes: the child sends one byte up when fn has returned, then blocks reading the other
// until its write end is closed.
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
    run = start_child({}, [&] {
        // The child drops its copy of down's write end; with it open, its own read below would
        // never end.
        close(up[0]);
        close(down[1]);
        fn();
        char c = 1;
        if (write(up[1], &c, 1) != 1)
            _exit(1);
        while (read(down[0], &c, 1) < 0 && errno == EINTR)
            ;
        _exit(0);
    });
    // With the parent's copy closed, a child that dies before sending its byte ends the read below
    // with 0, and ready stays false.
    close(up[1]);
    close(down[0]);
    go = down[1];
    char c;
    ssize_t n = 0;
    while (run.pid > 0 && (n = read(up[0], &c, 1)) < 0 && errno == EINTR)
        ;
    ready = n == 1;
    close(up[0]);
}

HeldChild::~HeldChild()
{
    // The close is what releases the child; nothing is written. It must come before finish, which
    // waits here without a limit.
    if (go >= 0)
        close(go);
    finish(run, -1);
}
