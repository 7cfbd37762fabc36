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

// Reads and writes against a model of the file:
// random writes (over cached pages, at the end, past the end leaving
// holes), reads of every size, flushes, handles closed and opened again,
// now and then a second handle writing too, over a file larger than the
// cache. Every read must give the model's bytes; the host's file after a
// flush and at the end must be the model.
TEST_F(Files, RandomReadsAndWritesAgreeWithAModel)
{
    std::mt19937 rng(11);
    std::string model;
    int fd = pl_creat("M.BIN");
    ASSERT_GE(fd, 0);
    // Six MiB to start with: more than the cache holds.
    std::string chunk(65536, '\0');
    for (int i = 0; i < 96; i++) {
        for (char &c : chunk)
            c = static_cast<char>('a' + rng() % 26);
        ASSERT_EQ(pl_write(fd, chunk.data(), 65536), 65536);
        model += chunk;
    }
    auto rnd = [&](std::size_t n) { return static_cast<std::int32_t>(rng() % n); };
    std::vector<char> buf(40000);
    for (int step = 0; step < 6000; step++) {
        int what = rnd(1000);
        // Mostly near one spot, so that pages are read again while cached.
        std::int32_t pos = rnd(4) ? static_cast<std::int32_t>(model.size() / 2) + rnd(200000) - 100000
                                  : rnd(static_cast<std::size_t>(model.size()) + 10000);
        if (what < 450 || what >= 950) {
            unsigned n = static_cast<unsigned>(rnd(4) ? 1 + rnd(600) : 1 + rnd(buf.size()));
            ASSERT_EQ(pl_lseek(fd, pos, SEEK_SET), pos);
            int got = pl_read(fd, buf.data(), n);
            std::size_t want = pos >= static_cast<std::int32_t>(model.size())
                                   ? 0
                                   : std::min<std::size_t>(n, model.size() - static_cast<std::size_t>(pos));
            ASSERT_EQ(got, static_cast<int>(want)) << "step " << step;
            if (want > 0) {
                ASSERT_EQ(std::string(buf.data(), want), model.substr(static_cast<std::size_t>(pos), want))
                    << "step " << step;
            }
            ASSERT_EQ(pl_tell(fd), pos + got);
        } else if (what < 900) {
            std::string data(static_cast<std::size_t>(rnd(3) ? 1 + rnd(700) : 1 + rnd(9000)), 'x');
            for (char &c : data)
                c = static_cast<char>('A' + rng() % 26);
            bool at_end = rnd(3) == 0;
            std::int32_t at = at_end ? static_cast<std::int32_t>(model.size()) + rnd(3) * rnd(5000) : pos;
            ASSERT_EQ(pl_lseek(fd, at, SEEK_SET), at);
            ASSERT_EQ(pl_write(fd, data.data(), static_cast<unsigned>(data.size())), static_cast<int>(data.size()));
            if (model.size() < static_cast<std::size_t>(at) + data.size())
                model.resize(static_cast<std::size_t>(at) + data.size(), '\0');
            model.replace(static_cast<std::size_t>(at), data.size(), data);
        } else if (what < 903) {
            // A read of the whole file a page at a time, from before the
            // busy middle to the end and then from the start: every page,
            // kept writes or not, leaves the cache for another.
            std::int32_t from = static_cast<std::int32_t>(model.size() / 2) - 204800;
            from -= from % 4096;
            std::string tail, head;
            ASSERT_EQ(pl_lseek(fd, from, SEEK_SET), from);
            for (int got; (got = pl_read(fd, buf.data(), 4096)) > 0;)
                tail.append(buf.data(), static_cast<std::size_t>(got));
            ASSERT_EQ(pl_lseek(fd, 0, SEEK_SET), 0);
            for (std::int32_t at = 0; at < from; at += 4096) {
                ASSERT_EQ(pl_read(fd, buf.data(), 4096), 4096);
                head.append(buf.data(), 4096);
            }
            ASSERT_TRUE(head + tail == model) << "step " << step;
        } else if (what < 910) {
            // What the table kept back, handed over: the host's file is the
            // model, with the handle still open.
            ASSERT_EQ(pl_flush_files(), 0);
            ASSERT_TRUE(read_file(tmp.at("M.BIN")) == model) << "step " << step;
        } else if (what < 930) {
            ASSERT_EQ(pl_close(fd), 0);
            fd = pl_open("M.BIN");
            ASSERT_GE(fd, 0);
        } else { // 930 to 949
            int other = pl_open("M.BIN");
            ASSERT_GE(other, 0);
            std::string data(static_cast<std::size_t>(1 + rnd(300)), 'q');
            ASSERT_EQ(pl_lseek(other, pos, SEEK_SET), pos);
            ASSERT_EQ(pl_write(other, data.data(), static_cast<unsigned>(data.size())), static_cast<int>(data.size()));
            if (model.size() < static_cast<std::size_t>(pos) + data.size())
                model.resize(static_cast<std::size_t>(pos) + data.size(), '\0');
            model.replace(static_cast<std::size_t>(pos), data.size(), data);
            ASSERT_EQ(pl_close(other), 0);
            if (rnd(4)) { // mostly alone again soon: the handle caches only so
                ASSERT_EQ(pl_close(fd), 0);
                fd = pl_open("M.BIN");
                ASSERT_GE(fd, 0);
            }
        }
    }
    ASSERT_EQ(pl_lseek(fd, 0, SEEK_END), static_cast<std::int32_t>(model.size()));
    ASSERT_EQ(pl_close(fd), 0);
    EXPECT_TRUE(read_file(tmp.at("M.BIN")) == model);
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

// Appends a handle keeps back: a write that meets the file size limit
// fails, at the latest the write that hands the kept bytes over, and the
// file and the handle's length are then what the host took; kept appends
// reach the disk at exit without a close; a stream's writes are on the disk
// once it is flushed.
TEST_F(Files, KeptAppendsFailWhereTheyMeetTheLimitAndReachTheDisk)
{
    ProcResult r = run_child(tmp.path(), [] {
        std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit lim = {100000, 100000};
        setrlimit(RLIMIT_FSIZE, &lim);
        int fd = pl_creat("L.BIN");
        std::string k(1000, 'k');
        int n = 0;
        while (n < 200 && pl_write(fd, k.data(), 1000) == 1000)
            n++;
        std::printf("%d %d %d\n", n, pl_lseek(fd, 0, SEEK_END), pl_flush_files());
        std::exit(0);
    });
    EXPECT_EQ(r.status, 0) << r.out;
    int n = 0, end = 0, flushed = 0;
    ASSERT_EQ(std::sscanf(r.out.c_str(), "%d %d %d", &n, &end, &flushed), 3) << r.out;
    EXPECT_GE(n, 100);
    EXPECT_LT(n, 200) << "the limit was never reported";
    EXPECT_EQ(end, 100000);
    EXPECT_EQ(flushed, 0);
    EXPECT_EQ(read_file(tmp.at("L.BIN")), std::string(100000, 'k'));

    r = run_child(tmp.path(), [] {
        int fd = pl_creat("E.BIN");
        for (int i = 0; i < 50; i++)
            pl_write(fd, "0123456789", 10);
        std::exit(0); // no close
    });
    EXPECT_EQ(r.status, 0) << r.out;
    std::string tens;
    for (int i = 0; i < 50; i++)
        tens += "0123456789";
    EXPECT_EQ(read_file(tmp.at("E.BIN")), tens);

    std::FILE *w = pl_fopen("W.TXT", "wb");
    ASSERT_NE(w, nullptr);
    std::fputs("streamed", w);
    ASSERT_EQ(std::fflush(w), 0);
    EXPECT_EQ(read_file(tmp.at("W.TXT")), "streamed");
    std::fclose(w);

    // A low-level handle's appends: on the disk after pl_flush_files, and
    // the file no longer than what was written once closed.
    int fd = pl_creat("K.BIN");
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pl_write(fd, "abc", 3), 3);
    ASSERT_EQ(pl_flush_files(), 0);
    EXPECT_EQ(read_file(tmp.at("K.BIN")), "abc");
    ASSERT_EQ(pl_write(fd, "def", 3), 3);
    ASSERT_EQ(pl_close(fd), 0);
    EXPECT_EQ(read_file(tmp.at("K.BIN")), "abcdef");
}

// A write that starts inside the file and runs past its end, after a read
// and an overwrite near the start: every byte reads back as last written,
// through the handle and on the disk.
TEST_F(Files, AWriteAcrossTheEndKeepsEveryByte)
{
    write_file(tmp.at("T.BIN"), std::string(1000, 'o'));
    int fd = pl_open("T.BIN");
    ASSERT_GE(fd, 0);
    char b[10];
    ASSERT_EQ(pl_read(fd, b, 10), 10);
    ASSERT_EQ(pl_lseek(fd, 0, SEEK_SET), 0);
    ASSERT_EQ(pl_write(fd, "0123456789", 10), 10);
    std::string n(200, 'n');
    ASSERT_EQ(pl_lseek(fd, 900, SEEK_SET), 900);
    ASSERT_EQ(pl_write(fd, n.data(), 200), 200);
    std::string want = "0123456789" + std::string(890, 'o') + n;
    std::string got(1100, '?');
    ASSERT_EQ(pl_lseek(fd, 0, SEEK_SET), 0);
    ASSERT_EQ(pl_read(fd, got.data(), 1100), 1100);
    EXPECT_EQ(got, want);
    ASSERT_EQ(pl_close(fd), 0);
    EXPECT_EQ(read_file(tmp.at("T.BIN")), want);
}

// Transfers wholly in front of kept appends leave them kept (the pool
// writes old blocks back between new ones); one that reaches into them
// hands them over first, so it sees and keeps every byte.
TEST_F(Files, TransfersInFrontOfKeptAppendsLeaveThemKept)
{
    write_file(tmp.at("F.BIN"), std::string(1000, 'o'));
    int fd = pl_open("F.BIN");
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pl_lseek(fd, 0, SEEK_END), 1000);
    ASSERT_EQ(pl_write(fd, "AAAA", 4), 4); // kept back
    ASSERT_EQ(pl_lseek(fd, 996, SEEK_SET), 996);
    ASSERT_EQ(pl_write(fd, "wxyz", 4), 4); // ends where the kept bytes start
    char b[10];
    ASSERT_EQ(pl_lseek(fd, 990, SEEK_SET), 990);
    ASSERT_EQ(pl_read(fd, b, 10), 10);
    EXPECT_EQ(std::string(b, 10), std::string(6, 'o') + "wxyz");
    ASSERT_EQ(pl_lseek(fd, 1004, SEEK_SET), 1004);
    ASSERT_EQ(pl_write(fd, "BBBB", 4), 4); // right behind: kept too
    EXPECT_EQ(read_file(tmp.at("F.BIN")), std::string(996, 'o') + "wxyz");

    // A read that reaches into them sees them; a write into them keeps its bytes.
    ASSERT_EQ(pl_lseek(fd, 998, SEEK_SET), 998);
    ASSERT_EQ(pl_read(fd, b, 8), 8);
    EXPECT_EQ(std::string(b, 8), "yzAAAABB");
    ASSERT_EQ(pl_lseek(fd, 1002, SEEK_SET), 1002);
    ASSERT_EQ(pl_write(fd, "cc", 2), 2);
    ASSERT_EQ(pl_close(fd), 0);
    EXPECT_EQ(read_file(tmp.at("F.BIN")), std::string(996, 'o') + "wxyzAAccBBBB");
}

// A child of fork shares the files: it neither writes what the parent kept
// back nor reads anything but what the parent's file holds.
TEST_F(Files, AChildOfForkKeepsNothingOfItsParents)
{
    int fd = pl_creat("F.BIN");
    ASSERT_GE(fd, 0);
    std::string ones(4096, '1');
    ASSERT_EQ(pl_write(fd, ones.data(), 4096), 4096);
    char b[5] = {};
    ASSERT_EQ(pl_lseek(fd, 0, SEEK_SET), 0);
    ASSERT_EQ(pl_read(fd, b, 4), 4); // page 0 cached, whole
    ASSERT_EQ(pl_lseek(fd, 8, SEEK_SET), 8);
    ASSERT_EQ(pl_write(fd, "XXXX", 4), 4); // kept in page 0
    ASSERT_EQ(pl_lseek(fd, 4096, SEEK_SET), 4096);
    ASSERT_EQ(pl_write(fd, "AAAA", 4), 4); // kept back
    int go[2];
    ASSERT_EQ(pipe(go), 0);
    pid_t pid = fork();
    if (pid == 0) {
        char c;
        close(go[1]);
        if (read(go[0], &c, 1) != 1)
            _exit(2);
        char got[5] = {};
        pl_lseek(fd, 0, SEEK_SET);
        if (pl_read(fd, got, 4) != 4 || std::string(got) != "2222")
            _exit(3);
        std::exit(0); // exit handlers run in the child too
    }
    ASSERT_GT(pid, 0);
    close(go[0]);
    ASSERT_EQ(pl_flush_files(), 0);
    ASSERT_EQ(pl_lseek(fd, 0, SEEK_SET), 0);
    ASSERT_EQ(pl_write(fd, "2222", 4), 4);
    ASSERT_EQ(pl_lseek(fd, 8, SEEK_SET), 8);
    ASSERT_EQ(pl_write(fd, "YYYY", 4), 4);
    ASSERT_EQ(pl_lseek(fd, 4096, SEEK_SET), 4096);
    ASSERT_EQ(pl_write(fd, "BB", 2), 2);
    ASSERT_EQ(pl_flush_files(), 0); // for the child to read
    ASSERT_EQ(write(go[1], "x", 1), 1);
    close(go[1]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    ASSERT_EQ(pl_close(fd), 0);
    EXPECT_TRUE(read_file(tmp.at("F.BIN")) == "22221111YYYY" + ones.substr(12) + "BBAA");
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
