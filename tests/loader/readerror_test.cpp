// readerror_test.cpp -- a read that fails part way through the input is an
// error, never the end of the input.
#include "faults.h"
#include "proc.h"
#include "qvfl.h"
#include "tmpdir.h"

#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

namespace {

// qvfl_main in a child with every read from the nth on failing. The last
// line says whether the run got as far as the nth read.
ProcResult run_with_failing_reads(const std::string &dir, long nth)
{
    return run_child(dir, [nth] {
        std::atexit([] {
            std::fflush(stdout);
            const char *m = ff_hit() ? "\n@hit\n" : "\n@miss\n";
            if (write(1, m, std::strlen(m)) < 0)
                _exit(99);
        });
        ff_install(FF_READ, nth, true);
        char prog[] = "qvfl", in[] = "in.txt", f[] = "-fw";
        char *argv[] = {prog, in, f, nullptr};
        qvfl_main(3, argv);
    });
}

TEST(LoaderInput, AReadErrorPartWayEndsTheRunWithItsMessage)
{
    // Enough text for several reads of the input stream's buffer.
    std::string text;
    for (int i = 0; text.size() < 20000; i++)
        text += "word" + std::string(1, static_cast<char>('a' + i % 26)) +
                std::string(1, static_cast<char>('a' + i / 26 % 26)) + " ";
    int input_errors = 0, points = 0;
    for (long nth = 1; nth < 300; nth += 2) {
        TempDir tmp;
        write_file(tmp.at("in.txt"), text);
        ProcResult r = run_with_failing_reads(tmp.path(), nth);
        if (r.out.find("\n@miss\n") != std::string::npos)
            break; // every read of the run came before the nth
        points++;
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
    EXPECT_GT(points, 5);
}

} // namespace
