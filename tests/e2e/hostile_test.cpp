// hostile_test.cpp -- the real qvfl on input, names, files and databases
// that are not what it expects: it stops when told to, refuses what would
// do damage, and leaves what it found as it was.
#include "proc.h"
#include "tmpdir.h"
#include "wordfile.h"

#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

const std::string qvfl = QVFL_BIN;

// qvfl running in the background, its output and error into a pipe.
struct Running {
    pid_t pid = -1;
    int out = -1;
};

// Start qvfl with args in dir; stdin_fd (when not -1) becomes its standard
// input, and in_child runs in the child before the program starts.
Running start(const std::string &dir, const std::vector<std::string> &args, int stdin_fd = -1,
              const std::function<void()> &in_child = nullptr)
{
    Running r;
    int fds[2];
    if (pipe(fds) != 0)
        return r;
    std::fflush(nullptr);
    r.pid = fork();
    if (r.pid == 0) {
        dup2(fds[1], 1);
        dup2(fds[1], 2);
        close(fds[0]);
        close(fds[1]);
        if (stdin_fd >= 0) {
            dup2(stdin_fd, 0);
            close(stdin_fd);
        }
        if (chdir(dir.c_str()) != 0)
            _exit(126);
        if (in_child)
            in_child();
        std::vector<char *> argv{const_cast<char *>(qvfl.c_str())};
        for (const std::string &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(fds[1]);
    r.out = fds[0];
    return r;
}

// Wait up to `seconds` for its end: its exit status, or -1 when it was
// still running (it is killed then). What it printed goes to out.
int finish(Running &r, double seconds, std::string &out)
{
    int st = 0, status = -1;
    auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (waitpid(r.pid, &st, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > until) {
            kill(r.pid, SIGKILL);
            waitpid(r.pid, &st, 0);
            st = -1;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (st != -1)
        status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    char buf[4096];
    ssize_t n;
    while ((n = read(r.out, buf, sizeof buf)) > 0)
        out.append(buf, static_cast<std::size_t>(n));
    close(r.out);
    return status;
}

bool wait_until(const std::function<bool()> &cond, double seconds)
{
    auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!cond()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

class Hostile : public ::testing::Test {
protected:
    ProcResult load(std::vector<std::string> args)
    {
        args.insert(args.begin(), qvfl);
        return run_in(tmp.path(), args);
    }
    std::string file(const std::string &name) { return read_file(tmp.at(name)); }
    void put(const std::string &name, const std::string &text) { write_file(tmp.at(name), text); }
    bool has(const std::string &name) { return fs::exists(fs::symlink_status(tmp.at(name))); }
    void clear()
    {
        for (const auto &e : fs::directory_iterator(tmp.path()))
            fs::remove_all(e.path());
    }

    TempDir tmp;
};

// An input without a letter never hands the main loop a word: control
// break (any of its three signals) must stop the run all the same, at
// once. The inputs: a device that never ends, and endless pipes of digits
// and of accents without letters (one line, which is folded in pieces).
TEST_F(Hostile, ControlBreakStopsAnInputWithoutWords)
{
    struct Input {
        const char *name;
        std::string pattern; // written into a pipe for ever; empty: the file itself
    } inputs[] = {
        {"/dev/zero", ""},
        {"digits", "0123456789 42 7\n"},
        {"combining accents", std::string("\xcc\x81\xcc\x88", 4)},
    };
    const int signals[] = {SIGINT, SIGTERM, SIGHUP};
    for (const Input &in : inputs)
        for (int sig : signals) {
            SCOPED_TRACE(std::string(in.name) + ", signal " + std::to_string(sig));
            clear();
            pid_t writer = -1;
            int rd = -1;
            if (!in.pattern.empty()) {
                int p[2];
                ASSERT_EQ(pipe(p), 0);
                writer = fork();
                if (writer == 0) {
                    close(p[0]);
                    std::string block;
                    while (block.size() < 65536)
                        block += in.pattern;
                    while (write(p[1], block.data(), block.size()) > 0)
                        ;
                    _exit(0);
                }
                close(p[1]);
                rd = p[0];
            }
            Running r = start(tmp.path(), {in.pattern.empty() ? in.name : "/dev/stdin", "-fbrk"}, rd);
            if (rd >= 0)
                close(rd);
            // Reading has begun once the database is there.
            EXPECT_TRUE(wait_until([&] { return has("BRK.DB"); }, 10));
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            kill(r.pid, sig);
            std::string out;
            int status = finish(r, 1.0, out);
            if (writer > 0) {
                kill(writer, SIGKILL);
                waitpid(writer, nullptr, 0);
            }
            EXPECT_EQ(status, 8) << "not ended within a second of the signal\n" << out;
            EXPECT_NE(out.find("\nQVF50  Control break hit\nNo Isam error\n"), std::string::npos) << out;
            EXPECT_FALSE(has("brk"));
        }
}

} // namespace
