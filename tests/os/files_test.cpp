// files_test.cpp -- low-level files, streams, and the fault hooks under them.
#include "faults.h"
#include "files.h"
#include "heap.h"
#include "proc.h"
#include "tmpdir.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <random>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

class Files : public ::testing::Test {
protected:
    TempDir tmp;
    InDir in{tmp.path()};
};

TEST_F(Files, CreateWriteSeekReadRoundTrip)
{
    int fd = pl_creat("F.BIN");
    ASSERT_GE(fd, 0);
    EXPECT_EQ(pl_write(fd, "abcdef", 6), 6);
    EXPECT_EQ(pl_tell(fd), 6);
    EXPECT_EQ(pl_lseek(fd, 2, SEEK_SET), 2);
    char buf[8] = {};
    EXPECT_EQ(pl_read(fd, buf, 3), 3);
    EXPECT_STREQ(buf, "cde");
    EXPECT_EQ(pl_lseek(fd, -2, SEEK_END), 4);
    EXPECT_EQ(pl_read(fd, buf, 8), 2); // short at the end of the file
    EXPECT_EQ(pl_read(fd, buf, 8), 0);
    EXPECT_EQ(pl_lseek(fd, -7, SEEK_END), -1); // before the start
    EXPECT_EQ(pl_lseek(fd, 0, 99), -1);
    EXPECT_EQ(pl_close(fd), 0);

    // Creating again cuts the file to length 0; opening keeps it.
    fd = pl_open("f.bin");
    ASSERT_GE(fd, 0);
    EXPECT_EQ(pl_lseek(fd, 0, SEEK_END), 6);
    pl_close(fd);
    fd = pl_creat("f.bin");
    ASSERT_GE(fd, 0);
    EXPECT_EQ(pl_lseek(fd, 0, SEEK_END), 0);
    pl_close(fd);
    EXPECT_EQ(read_file(tmp.at("F.BIN")), "");
}

// Positions are kept per handle, lengths follow every write that reaches
// the file, and a write past the end leaves a hole of zero bytes, as on
// the host, whichever handle wrote.
TEST_F(Files, PositionsAndLengthsAcrossHandles)
{
    int a = pl_creat("P.BIN");
    ASSERT_GE(a, 0);
    EXPECT_EQ(pl_lseek(a, 4, SEEK_SET), 4);
    EXPECT_EQ(pl_write(a, "xy", 2), 2);
    EXPECT_EQ(pl_lseek(a, 0, SEEK_END), 6);
    EXPECT_EQ(pl_lseek(a, -2, SEEK_CUR), 4);
    EXPECT_EQ(pl_lseek(a, -5, SEEK_CUR), -1);
    EXPECT_EQ(pl_tell(a), 4); // a failed seek moves nothing
    EXPECT_EQ(read_file(tmp.at("P.BIN")), std::string("\0\0\0\0xy", 6));

    int b = pl_open("P.BIN");
    ASSERT_GE(b, 0);
    EXPECT_EQ(pl_tell(b), 0);
    EXPECT_EQ(pl_lseek(b, 0, SEEK_END), 6);
    EXPECT_EQ(pl_write(b, "zz", 2), 2);
    EXPECT_EQ(pl_lseek(a, 0, SEEK_END), 8); // a sees what b wrote
    char buf[4] = {};
    EXPECT_EQ(pl_lseek(a, 5, SEEK_SET), 5);
    EXPECT_EQ(pl_read(a, buf, 3), 3);
    EXPECT_STREQ(buf, "yzz");
    EXPECT_EQ(pl_tell(a), 8);
    EXPECT_EQ(pl_tell(b), 8);
    pl_close(b);
    EXPECT_EQ(pl_write(a, "w", 1), 1);
    EXPECT_EQ(pl_lseek(a, 0, SEEK_END), 9);
    pl_close(a);
    EXPECT_EQ(read_file(tmp.at("P.BIN")), std::string("\0\0\0\0xyzzw", 9));
}

// Small reads near earlier ones; what is written afterwards, inside what
// was read or past the end it saw, must be
// what the next read gives.
TEST_F(Files, SmallReadsSeeEveryEarlierWrite)
{
    int fd = pl_creat("R.BIN");
    ASSERT_GE(fd, 0);
    std::string big(5000, 'a');
    ASSERT_EQ(pl_write(fd, big.data(), static_cast<unsigned>(big.size())), 5000);
    char b[8] = {};
    auto at = [&](std::int32_t pos, unsigned n) {
        std::memset(b, 0, sizeof b);
        EXPECT_EQ(pl_lseek(fd, pos, SEEK_SET), pos);
        return pl_read(fd, b, n);
    };
    EXPECT_EQ(at(10, 2), 2);
    EXPECT_STREQ(b, "aa");
    EXPECT_EQ(pl_lseek(fd, 11, SEEK_SET), 11); // inside the stretch just read
    EXPECT_EQ(pl_write(fd, "XY", 2), 2);
    EXPECT_EQ(at(10, 4), 4);
    EXPECT_STREQ(b, "aXYa");
    EXPECT_EQ(at(4094, 4), 4); // across the end of a stretch
    EXPECT_STREQ(b, "aaaa");

    // At the end of the file: short, then nothing; then the file grows,
    // once right behind that end and once with a hole.
    EXPECT_EQ(at(4998, 4), 2);
    EXPECT_EQ(pl_read(fd, b, 4), 0);
    EXPECT_EQ(pl_write(fd, "bc", 2), 2);
    EXPECT_EQ(at(4999, 4), 3);
    EXPECT_STREQ(b, "abc");
    EXPECT_EQ(pl_lseek(fd, 9000, SEEK_SET), 9000);
    EXPECT_EQ(pl_write(fd, "z", 1), 1);
    EXPECT_EQ(at(5002, 3), 3);
    EXPECT_EQ(std::string(b, 3), std::string(3, '\0'));
    EXPECT_EQ(at(8999, 2), 2);
    EXPECT_EQ(std::string(b, 2), std::string("\0z", 2));

    // A second handle on the file: both see each other's writes.
    int other = pl_open("R.BIN");
    ASSERT_GE(other, 0);
    EXPECT_EQ(at(0, 2), 2);
    EXPECT_EQ(pl_write(other, "QQ", 2), 2);
    EXPECT_EQ(at(0, 3), 3);
    EXPECT_STREQ(b, "QQa");
    pl_close(other);
    pl_close(fd);
}

// A write that falls short (here at the file size limit) leaves nothing
// read back that the file does not have; one handle's file is never read
// through another file's handle of the same number.
TEST_F(Files, ShortWritesAndReusedHandlesLeaveNoStalePages)
{
    ProcResult r = run_child(tmp.path(), [] {
        int fd = pl_creat("S.BIN");
        std::string a(3000, 'a');
        if (fd < 0 || pl_write(fd, a.data(), 3000) != 3000)
            std::exit(1);
        char b[64];
        pl_lseek(fd, 0, SEEK_SET);
        if (pl_read(fd, b, 10) != 10) // page 0 is cached now
            std::exit(2);
        std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit lim = {3500, 3500};
        setrlimit(RLIMIT_FSIZE, &lim);
        std::string z(1000, 'z');
        pl_lseek(fd, 2800, SEEK_SET);
        if (pl_write(fd, z.data(), 1000) != 700)
            std::exit(3);
        pl_lseek(fd, 2790, SEEK_SET);
        if (pl_read(fd, b, 64) != 64 || std::string(b, 64) != std::string(10, 'a') + std::string(54, 'z'))
            std::exit(4);
        if (pl_lseek(fd, 0, SEEK_END) != 3500)
            std::exit(5);
        pl_close(fd);
        std::exit(0);
    });
    EXPECT_EQ(r.status, 0) << r.out;

    write_file(tmp.at("A.BIN"), std::string(100, 'A'));
    write_file(tmp.at("B.BIN"), std::string(100, 'B'));
    int a = pl_open("A.BIN");
    ASSERT_GE(a, 0);
    char c = 0;
    ASSERT_EQ(pl_read(a, &c, 1), 1);
    EXPECT_EQ(c, 'A');
    ASSERT_EQ(pl_close(a), 0);
    int b = pl_open("B.BIN");
    ASSERT_EQ(b, a); // the same number again
    ASSERT_EQ(pl_read(b, &c, 1), 1);
    EXPECT_EQ(c, 'B');
    pl_close(b);
}

TEST_F(Files, OpeningWhatIsNotThereOrNotAFileFails)
{
    EXPECT_EQ(pl_open("NONE.DB"), -1);
    EXPECT_EQ(pl_open("D:\\X.DB"), -1);
    EXPECT_EQ(pl_creat("NODIR\\X.DB"), -1);
    EXPECT_EQ(pl_unlink("NONE.DB"), -1);
    ASSERT_EQ(mkdir(tmp.at("Dir").c_str(), 0777), 0);
    EXPECT_EQ(pl_open("DIR"), -1);
    EXPECT_EQ(pl_fopen("DIR", "r"), nullptr);
    EXPECT_EQ(pl_fopen("NONE", "rb"), nullptr);
    EXPECT_EQ(pl_fopen("X", "q"), nullptr);
}

TEST_F(Files, StreamsByDosPath)
{
    std::FILE *w = pl_fopen("Words", "wb");
    ASSERT_NE(w, nullptr);
    std::string bytes("AT\0BE\0\r\n\x1a", 9);
    EXPECT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), w), bytes.size());
    EXPECT_EQ(std::fclose(w), 0);
    EXPECT_EQ(read_file(tmp.at("Words")), bytes); // no translation

    std::FILE *r = pl_fopen("WORDS", "rb");
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(std::fseek(r, -3, SEEK_END), 0);
    EXPECT_EQ(std::ftell(r), 6);
    EXPECT_EQ(std::fgetc(r), '\r');
    EXPECT_NE(std::fseek(r, -100, SEEK_END), 0);
    EXPECT_EQ(std::fclose(r), 0);

    std::FILE *a = pl_fopen("words", "a");
    ASSERT_NE(a, nullptr);
    std::fputs("more\n", a);
    EXPECT_EQ(std::fclose(a), 0);
    EXPECT_EQ(read_file(tmp.at("Words")), bytes + "more\n");

    std::FILE *rw = pl_fopen("words", "r+b");
    ASSERT_NE(rw, nullptr);
    std::fputc('X', rw);
    EXPECT_EQ(std::fseek(rw, 0, SEEK_SET), 0);
    EXPECT_EQ(std::fgetc(rw), 'X');
    EXPECT_EQ(std::fclose(rw), 0);
}

TEST_F(Files, CloseAllClosesOnlyOurStreams)
{
    int before = open_fd_count();
    ASSERT_NE(pl_fopen("A", "w"), nullptr);
    ASSERT_NE(pl_fopen("B", "w"), nullptr);
    std::FILE *c = pl_fopen("C", "w");
    ASSERT_NE(c, nullptr);
    std::fclose(c);
    EXPECT_EQ(pl_fcloseall(), 2);
    EXPECT_EQ(pl_fcloseall(), 0);
    EXPECT_EQ(open_fd_count(), before);
    EXPECT_NE(std::fputs("", stdout), EOF); // stdout still usable
}

// ---- The fault hooks ---------------------------------------------------------

TEST_F(Files, FaultTableFailsTheNthCallOfItsKinds)
{
    int fd = pl_creat("F");
    ASSERT_GE(fd, 0);
    {
        FileFaults f(FF_WRITE, 2);
        EXPECT_EQ(pl_write(fd, "a", 1), 1);
        EXPECT_FALSE(ff_hit());
        EXPECT_EQ(pl_lseek(fd, 0, SEEK_END), 1); // seeks are not watched
        EXPECT_EQ(pl_write(fd, "b", 1), -1);
        EXPECT_TRUE(ff_hit());
        EXPECT_EQ(pl_write(fd, "c", 1), 1); // only that call
        EXPECT_EQ(ff_calls(), 3);
    }
    {
        FileFaults f(FF_SEEK | FF_READ, 2, true);
        EXPECT_EQ(pl_lseek(fd, 0, SEEK_SET), 0);
        char b[2];
        EXPECT_EQ(pl_read(fd, b, 1), -1);
        EXPECT_EQ(pl_lseek(fd, 0, SEEK_SET), -1); // and every later one
        EXPECT_EQ(pl_read(fd, b, 1), -1);
    }
    {
        FileFaults f(FF_WRITE, 1, false, FF_SHORT);
        EXPECT_EQ(pl_write(fd, "wxyz", 4), 2);
    }
    EXPECT_EQ(read_file(tmp.at("F")), "wx"); // "ac", then "wx" over it from 0
    {
        int before = open_fd_count();
        FileFaults f(FF_CLOSE, 1);
        EXPECT_EQ(pl_close(fd), -1);
        EXPECT_EQ(open_fd_count(), before - 1); // closed all the same
    }
    {
        FileFaults f(FF_OPEN, 1, true);
        EXPECT_EQ(pl_open("F"), -1);
        EXPECT_EQ(pl_fopen("F", "r"), nullptr);
    }
    // Removed: the host table is back.
    fd = pl_open("F");
    EXPECT_GE(fd, 0);
    pl_close(fd);
}

TEST_F(Files, FaultsReachStreams)
{
    {
        FileFaults f(FF_WRITE, 1);
        std::FILE *w = pl_fopen("S", "wb");
        ASSERT_NE(w, nullptr);
        std::fputs("hello", w);
        EXPECT_NE(std::fflush(w), 0);
        EXPECT_TRUE(std::ferror(w));
        std::fclose(w);
    }
    write_file(tmp.at("S"), "hello");
    {
        FileFaults f(FF_READ, 1);
        std::FILE *r = pl_fopen("S", "rb");
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(std::fgetc(r), EOF);
        EXPECT_TRUE(std::ferror(r));
        std::fclose(r);
    }
    {
        FileFaults f(FF_SEEK, 1);
        std::FILE *r = pl_fopen("S", "rb");
        ASSERT_NE(r, nullptr);
        EXPECT_NE(std::fseek(r, -2, SEEK_END), 0);
        std::fclose(r);
    }
    {
        FileFaults f(FF_CLOSE, 1);
        std::FILE *r = pl_fopen("S", "rb");
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(std::fclose(r), EOF);
    }
}

TEST(Heap, HookFailsTheNthAllocation)
{
    void *a = pl_malloc(0);
    EXPECT_NE(a, nullptr);
    pl_free(a);
    pl_free(nullptr);
    {
        HeapFaults h(2);
        void *p = pl_malloc(8);
        EXPECT_NE(p, nullptr);
        EXPECT_EQ(pl_malloc(8), nullptr);
        void *q = pl_malloc(8);
        EXPECT_NE(q, nullptr);
        EXPECT_EQ(hf_calls(), 3);
        EXPECT_TRUE(hf_hit());
        pl_free(p);
        pl_free(q);
    }
    {
        HeapFaults h(1, true);
        EXPECT_EQ(pl_malloc(8), nullptr);
        EXPECT_EQ(pl_malloc(8), nullptr);
    }
    void *b = pl_malloc(8);
    EXPECT_NE(b, nullptr);
    pl_free(b);
}

TEST(Heap, StreamOpenReportsAFailedAllocation)
{
    TempDir tmp;
    InDir in(tmp.path());
    HeapFaults h(1);
    EXPECT_EQ(pl_fopen("S", "w"), nullptr);
}

} // namespace
