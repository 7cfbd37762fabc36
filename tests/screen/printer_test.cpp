// printer_test.cpp -- the printer file: where it is, appending, failures.
#include "printer.h"

#include "faults.h"
#include "tmpdir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

bool exists(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

class Printer : public ::testing::Test {
protected:
    void TearDown() override { prn_setpath(nullptr); }
};

TEST_F(Printer, DefaultFileAppendedAndOpenedAtFirstLine)
{
    TempDir t;
    InDir in(t.path());
    write_file(t.at("qvf.prn"), "old\n");
    prn_setpath(nullptr);
    EXPECT_EQ(prn_printf("%s\n", "CAT"), 4);
    EXPECT_EQ(read_file(t.at("qvf.prn")), "old\nCAT\n");
    EXPECT_EQ(prn_printf("\nWords found with mask: %s\n", "*A*"), 28);
    // Flushed at every call: the file holds the line before any close.
    EXPECT_EQ(read_file(t.at("qvf.prn")), "old\nCAT\n\nWords found with mask: *A*\n");
    EXPECT_EQ(prn_close(), 0);

    TempDir u;
    InDir in2(u.path());
    prn_setpath(nullptr);
    EXPECT_FALSE(exists(u.at("qvf.prn")));
}

TEST_F(Printer, NamedFileOrDevice)
{
    TempDir t;
    prn_setpath((t.path() + "/out.txt").c_str());
    EXPECT_EQ(prn_printf("BE\n"), 3);
    EXPECT_EQ(prn_close(), 0);
    EXPECT_EQ(read_file(t.at("out.txt")), "BE\n");
}

TEST_F(Printer, FailuresReportedAtTheLine)
{
    // A full device fails the first line; a directory cannot be opened.
    prn_setpath("/dev/full");
    EXPECT_EQ(prn_printf("AT\n"), -1);
    EXPECT_EQ(prn_printf("AT\n"), -1);
    TempDir t;
    prn_setpath(t.path().c_str());
    EXPECT_EQ(prn_printf("AT\n"), -1);

    // A write that fails after a good one is noticed at that line.
    prn_setpath(t.at("p").c_str());
    EXPECT_EQ(prn_printf("AT\n"), 3);
    {
        FileFaults f(FF_WRITE, 1, true);
        EXPECT_EQ(prn_printf("BE\n"), -1);
    }
    EXPECT_EQ(prn_printf("CAT\n"), 4); // opened again
    EXPECT_EQ(read_file(t.at("p")), "AT\nCAT\n");
}

} // namespace
