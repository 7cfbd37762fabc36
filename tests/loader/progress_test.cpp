// progress_test.cpp -- the progress line.
#include "progress.h"

#include <cstdio>
#include <gtest/gtest.h>
#include <string>
#include <time.h>

namespace {

std::string contents(std::FILE *f)
{
    std::fflush(f);
    std::rewind(f);
    std::string s;
    for (int c; (c = std::fgetc(f)) != EOF;)
        s += static_cast<char>(c);
    return s;
}

TEST(Progress, OnATerminalRedrawsAtMostTwentyTimesASecondAndEndsOnTheLast)
{
    std::FILE *f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    pl_progress_setup(f, 1);
    struct timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (int i = 0; i < 2000; i++)
        pl_progress("Adding W%d to Isamfile", i);
    struct timespec end;
    clock_gettime(CLOCK_MONOTONIC, &end);
    pl_progress_done();
    std::string out = contents(f);
    double secs = static_cast<double>(end.tv_sec - start.tv_sec) + (end.tv_nsec - start.tv_nsec) / 1e9;

    int draws = 0;
    for (std::size_t p = 0; (p = out.find('\r', p)) != std::string::npos; p++)
        draws++;
    EXPECT_GE(draws, 2); // the first call and the last word
    EXPECT_LE(draws, 2 + static_cast<int>(secs * 20));
    EXPECT_EQ(out.substr(0, 28), "\rAdding W0 to Isamfile\x1b[K\rAd");
    std::string tail = "\rAdding W1999 to Isamfile\x1b[K";
    EXPECT_EQ(out.substr(out.size() - tail.size()), tail);

    pl_progress_done(); // nothing pending: nothing more
    EXPECT_EQ(contents(f), out);
    std::fclose(f);
    pl_progress_setup(stdout, 0);
}

// The text drawn is the format's text, whether put together here (strings
// alone) or by printf: cut to 255 characters, a missing string shown as
// printf shows it.
TEST(Progress, TextIsTheFormatsText)
{
    std::string longword(300, 'L');
    // The formats are the literals below, handed on through the lambda.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
    auto drawn = [](auto... args) {
        std::FILE *f = std::tmpfile();
        pl_progress_setup(f, 1);
        pl_progress(args...); // the first call draws at once
        std::string s = contents(f);
        std::fclose(f);
        return s;
    };
#pragma GCC diagnostic pop
    auto line = [](const std::string &t) { return "\r" + t + "\x1b[K"; };
    EXPECT_EQ(drawn("Adding %s to Isamfile", "CAT"), line("Adding CAT to Isamfile"));
    EXPECT_EQ(drawn("%s%s|%s", "A", "", "BC"), line("A|BC"));
    EXPECT_EQ(drawn("100%% %s", "done"), line("100% done"));
    EXPECT_EQ(drawn("no conversion"), line("no conversion"));
    EXPECT_EQ(drawn("%s", longword.c_str()), line(std::string(255, 'L')));
    EXPECT_EQ(drawn("x%sy", static_cast<const char *>(nullptr)), line("x(null)y"));
    EXPECT_EQ(drawn("%s has %d letters", "CAT", 3), line("CAT has 3 letters"));
    pl_progress_setup(stdout, 0);
}

TEST(Progress, ElsewhereThereIsNoProgressLine)
{
    std::FILE *f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    pl_progress_setup(f, 0);
    pl_progress("Adding %s to Isamfile", "CAT");
    pl_progress_done();
    EXPECT_EQ(contents(f), "");
    std::fclose(f);
    pl_progress_setup(stdout, 0);
}

} // namespace
