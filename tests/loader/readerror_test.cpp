// readerror_test.cpp -- a read that fails part way through the input is an
// error, never the end of the input.
#include "faults.h"
#include "qvfl.h"
#include "tmpdir.h"

#include <gtest/gtest.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

struct ChildRun {
    int status;
    std::string out;
};

// qvfl_main in a child with every read from the nth on failing.
ChildRun run_with_failing_reads(const std::string &dir, long nth)
{
    int fds[2];
    if (pipe(fds) != 0)
        return {-1, ""};
    pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], 1);
        close(fds[0]);
        if (chdir(dir.c_str()) != 0)
            _exit(126);
        ff_install(FF_READ, nth, true);
        char prog[] = "qvfl", in[] = "in.txt", f[] = "-fw";
        char *argv[] = {prog, in, f, nullptr};
        qvfl_main(3, argv);
    }
    close(fds[1]);
    ChildRun r{-1, ""};
    char buf[1024];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0)
        r.out.append(buf, static_cast<std::size_t>(n));
    close(fds[0]);
    int st = 0;
    waitpid(pid, &st, 0);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return r;
}

TEST(LoaderInput, AReadErrorPartWayEndsTheRunWithItsMessage)
{
    // Enough text for several reads of the input stream's buffer.
    std::string text;
    for (int i = 0; text.size() < 20000; i++)
        text += "word" + std::string(1, static_cast<char>('a' + i % 26)) +
                std::string(1, static_cast<char>('a' + i / 26 % 26)) + " ";
    int input_errors = 0;
    for (long nth = 1; nth < 300; nth += 2) {
        TempDir tmp;
        write_file(tmp.at("in.txt"), text);
        ChildRun r = run_with_failing_reads(tmp.path(), nth);
        // Reads of the database fail its operations, reads of the input the
        // input; either way the run ends with status 8 after its message
        // and the record store's line.
        EXPECT_EQ(r.status, 8) << nth << "\n" << r.out;
        bool input = r.out.find("Error reading input file\n") != std::string::npos;
        input_errors += input;
        if (input) { // the database was closed through quit all the same
            EXPECT_NE(r.out.find("No Isam error\n"), std::string::npos) << r.out;
        }
    }
    EXPECT_GT(input_errors, 0);
}

} // namespace
