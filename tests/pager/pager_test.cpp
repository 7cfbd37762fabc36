// pager_test.cpp -- the pager: writes and kept appends against a model,
// transactions that fail and stay failed, and the reading back of journals
// that are whole, torn, damaged or another database's.
#include "bytes.h"
#include "faults.h"
#include "files.h"
#include "pager.h"
#include "proc.h"
#include "tmpdir.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

class Pager : public ::testing::Test {
protected:
    TempDir tmp;
    InDir in{tmp.path()};

    // A group of the files names (journal J.JNL unless given).
    pg_group *group(std::vector<const char *> names, bool readonly = false, const char *jnl = "J.JNL")
    {
        return pg_attach(jnl, names.data(), static_cast<int>(names.size()), readonly);
    }
};

std::string pattern(std::size_t n, char base)
{
    std::string s(n, base);
    for (std::size_t i = 0; i < n; i++)
        s[i] = static_cast<char>(base + i % 23);
    return s;
}

// Reads and writes through the pager against a model of the file: random
// overwrites, appends (kept back or not), reads across what is kept, a
// second handle, commits, and at the end a rollback. Every read gives the
// model's bytes; the host's file after pg_flush is the model; after the
// rollback it is the model as last committed, and the journal is empty.
TEST_F(Pager, ReadsAndWritesAgreeWithAModelAndARollbackGivesTheLastCommit)
{
    write_file(tmp.at("M.BIN"), pattern(300000, 'a'));
    std::string model = read_file(tmp.at("M.BIN")), committed = model;
    pg_group *g = group({"M.BIN"});
    ASSERT_NE(g, nullptr);
    int fd = pg_open("M.BIN");
    ASSERT_GE(fd, 0);
    std::mt19937 rng(23);
    auto rnd = [&](std::size_t n) { return static_cast<std::int32_t>(rng() % n); };
    std::vector<char> buf(40000);
    // Under the sanitizers, whose copies of these large buffers take many
    // times as long, fewer steps.
#if defined(__SANITIZE_ADDRESS__)
    const int steps = 1000;
#else
    const int steps = 5000;
#endif
    for (int step = 0; step < steps; step++) {
        int what = rnd(1000);
        std::int32_t size = static_cast<std::int32_t>(model.size());
        std::int32_t pos = rnd(3) ? size - rnd(70000) : rnd(static_cast<std::size_t>(size));
        if (pos < 0)
            pos = 0;
        if (what < 400) {
            unsigned n = static_cast<unsigned>(1 + rnd(rnd(4) ? 600 : buf.size()));
            int got = pg_read(fd, pos, buf.data(), n);
            std::size_t want = std::min<std::size_t>(n, model.size() - static_cast<std::size_t>(pos));
            ASSERT_EQ(got, static_cast<int>(want)) << "step " << step;
            ASSERT_EQ(std::string(buf.data(), want), model.substr(static_cast<std::size_t>(pos), want)) << "step " << step;
        } else if (what < 900) {
            std::string data(static_cast<std::size_t>(1 + rnd(rnd(3) ? 700 : 9000)), 'x');
            for (char &c : data)
                c = static_cast<char>('A' + rng() % 26);
            std::int32_t at = rnd(3) == 0 ? size : pos; // appends, now and then
            ASSERT_EQ(pg_write(fd, at, data.data(), static_cast<unsigned>(data.size())), static_cast<int>(data.size()));
            if (model.size() < static_cast<std::size_t>(at) + data.size())
                model.resize(static_cast<std::size_t>(at) + data.size(), '\0');
            model.replace(static_cast<std::size_t>(at), data.size(), data);
            ASSERT_EQ(pg_size(fd), static_cast<std::int32_t>(model.size()));
        } else if (what < 920) {
            ASSERT_EQ(pg_flush(), 0);
            ASSERT_TRUE(read_file(tmp.at("M.BIN")) == model) << "step " << step;
        } else if (what < 960) {
            ASSERT_EQ(pg_commit(g), 0);
            ASSERT_EQ(pg_state_of(g), PG_NONE);
            ASSERT_TRUE(read_file(tmp.at("M.BIN")) == model) << "step " << step;
            ASSERT_EQ(fs::file_size(tmp.at("J.JNL")), 0u);
            committed = model;
        } else if (what < 980) {
            ASSERT_EQ(pg_close(fd), 0);
            fd = pg_open("M.BIN");
            ASSERT_GE(fd, 0);
        } else {
            int other = pg_open("M.BIN");
            ASSERT_GE(other, 0);
            ASSERT_EQ(pg_write(other, pos, "qqq", 3), 3);
            if (model.size() < static_cast<std::size_t>(pos) + 3)
                model.resize(static_cast<std::size_t>(pos) + 3, '\0');
            model.replace(static_cast<std::size_t>(pos), 3, "qqq");
            ASSERT_EQ(pg_close(other), 0);
        }
    }
    ASSERT_NE(model, committed);
    ASSERT_EQ(pg_rollback(g), 0);
    EXPECT_EQ(pg_state_of(g), PG_CLOSED);
    EXPECT_TRUE(read_file(tmp.at("M.BIN")) == committed);
    EXPECT_EQ(pg_write(fd, 0, "z", 1), -1) << "a group given up takes no writes";
    EXPECT_EQ(pg_close(fd), 0);
    EXPECT_EQ(pg_detach(g), 0);
    EXPECT_FALSE(fs::exists(tmp.at("J.JNL")));
}

// Transfers wholly in front of kept appends leave them kept (the pool
// writes old blocks back between new ones); a read across them sees them,
// and a write into them keeps its bytes. The overwrite in front is held
// back too, until the journal's sync: the host has neither yet.
TEST_F(Pager, TransfersInFrontOfKeptAppendsLeaveThemKept)
{
    write_file(tmp.at("F.BIN"), std::string(1000, 'o'));
    pg_group *g = group({"F.BIN"});
    int fd = pg_open("F.BIN");
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pg_write(fd, 1000, "AAAA", 4), 4); // kept back
    ASSERT_EQ(pg_write(fd, 996, "wxyz", 4), 4);  // ends where the kept bytes start
    ASSERT_EQ(pg_write(fd, 1004, "BBBB", 4), 4); // right behind: kept too
    EXPECT_EQ(read_file(tmp.at("F.BIN")), std::string(1000, 'o'));
    char b[10];
    ASSERT_EQ(pg_read(fd, 998, b, 8), 8);
    EXPECT_EQ(std::string(b, 8), "yzAAAABB");
    ASSERT_EQ(pg_write(fd, 1002, "cc", 2), 2);
    EXPECT_EQ(read_file(tmp.at("F.BIN")), std::string(1000, 'o'));
    ASSERT_EQ(pg_commit(g), 0);
    EXPECT_EQ(read_file(tmp.at("F.BIN")), std::string(996, 'o') + "wxyzAAccBBBB");
    pg_close(fd);
    pg_detach(g);
}

// Overwrites of sectors whose records are not yet synced are held back
// until one sync of the journal serves them all: a transaction of many
// such overwrites syncs the journal for its header, once for them, and
// for its end. Reads see them meanwhile, a write of one again replaces it,
// one across two of them waits for them, and the host gets them all.
TEST_F(Pager, OverwritesWaitForOneSyncOfTheJournal)
{
    std::string model = pattern(64 * 512, 'a');
    write_file(tmp.at("F.BIN"), model);
    pg_group *g = group({"F.BIN"});
    long jsyncs;
    {
        FileFaults ff(FF_SYNC, 0);
        ff_target("J.JNL");
        int fd = pg_open("F.BIN");
        ASSERT_GE(fd, 0);
        for (int s = 0; s < 64; s++) {
            std::string b(512, static_cast<char>('A' + s % 26));
            ASSERT_EQ(pg_write(fd, s * 512, b.data(), 512), 512);
            model.replace(static_cast<std::size_t>(s) * 512, 512, b);
        }
        ASSERT_EQ(pg_write(fd, 5 * 512, std::string(512, '5').data(), 512), 512); // one again
        model.replace(5 * 512, 512, std::string(512, '5'));
        char b[700];
        ASSERT_EQ(pg_read(fd, 5 * 512 - 100, b, sizeof b), static_cast<int>(sizeof b));
        EXPECT_EQ(std::string(b, sizeof b), model.substr(5 * 512 - 100, sizeof b));
        EXPECT_EQ(read_file(tmp.at("F.BIN")), pattern(64 * 512, 'a')) << "an overwrite before its record's sync";
        ASSERT_EQ(pg_write(fd, 3 * 512, "again", 5), 5); // inside one: the sync, then the write
        model.replace(3 * 512, 5, "again");
        ASSERT_EQ(pg_commit(g), 0);
        jsyncs = ff_calls();
        pg_close(fd);
    }
    EXPECT_EQ(jsyncs, 3) << "the header, one for the overwrites, the end";
    EXPECT_TRUE(read_file(tmp.at("F.BIN")) == model);
    EXPECT_EQ(pg_detach(g), 0);
}

// More overwrites than the pager holds back: when there is no more room,
// one sync of the journal sends those held to the file and the write that
// found no room follows them; a 2 MiB file overwritten whole syncs the
// journal a few times, not once a sector, and ends as written.
TEST_F(Pager, OverwritesBeyondTheRoomHeldBackGoOutInBatches)
{
    std::string model = pattern(4096 * 512, 'a');
    write_file(tmp.at("F.BIN"), model);
    pg_group *g = group({"F.BIN"});
    int fd = pg_open("F.BIN");
    ASSERT_GE(fd, 0);
    long jsyncs;
    {
        FileFaults ff(FF_SYNC, 0);
        ff_target("J.JNL");
        for (int s = 4095; s >= 0; s--) {
            std::string b = std::to_string(s) + std::string(512, '#');
            b.resize(512);
            ASSERT_EQ(pg_write(fd, s * 512, b.data(), 512), 512);
            model.replace(static_cast<std::size_t>(s) * 512, 512, b);
        }
        char b[512];
        ASSERT_EQ(pg_read(fd, 7 * 512, b, 512), 512);
        EXPECT_EQ(std::string(b, 512), model.substr(7 * 512, 512));
        ASSERT_EQ(pg_commit(g), 0);
        jsyncs = ff_calls();
    }
    // 512 KiB held back at most: the header, three times full, the
    // commit's sync for the last ones, and the end.
    EXPECT_EQ(jsyncs, 6);
    EXPECT_TRUE(read_file(tmp.at("F.BIN")) == model);
    pg_close(fd);
    EXPECT_EQ(pg_detach(g), 0);
}

// A new database's files, made, closed, opened again and written in one
// transaction, are each synced once, by the commit.
TEST_F(Pager, FilesMadeAndClosedAreSyncedOnceByTheCommit)
{
    pg_group *g = group({"N.DB", "N.IDX"});
    long dsyncs;
    {
        FileFaults ff(FF_SYNC, 0);
        ff_target("N.DB");
        for (const char *name : {"N.DB", "N.IDX"}) {
            int fd = pg_creat(name, true);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(pg_write(fd, 0, "head", 4), 4);
            ASSERT_EQ(pg_close(fd), 0);
        }
        int fd = pg_open("N.DB");
        ASSERT_GE(fd, 0);
        ASSERT_EQ(pg_write(fd, 4, "body", 4), 4);
        ASSERT_EQ(pg_close(fd), 0);
        EXPECT_EQ(ff_calls(), 0);
        ASSERT_EQ(pg_commit(g), 0);
        dsyncs = ff_calls();
    }
    EXPECT_EQ(dsyncs, 1);
    EXPECT_EQ(read_file(tmp.at("N.DB")), "headbody");
    EXPECT_EQ(pg_detach(g), 0);
}

// A child of fork shares the files: it writes nothing of what its parent
// kept or held back, and leaves the parent's journal alone.
TEST_F(Pager, AChildOfForkWritesNothingOfItsParents)
{
    write_file(tmp.at("F.BIN"), std::string(512, '1'));
    pg_group *g = group({"F.BIN"});
    int fd = pg_open("F.BIN");
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pg_write(fd, 0, "2222", 4), 4);   // an overwrite: journaled, held back
    ASSERT_EQ(pg_write(fd, 512, "AAAA", 4), 4); // kept back
    pid_t pid = fork();
    if (pid == 0) {
        pg_flush();
        pg_close(fd);
        pg_detach(g);
        std::exit(0);
    }
    ASSERT_GT(pid, 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(read_file(tmp.at("F.BIN")), std::string(512, '1'));
    EXPECT_TRUE(fs::exists(tmp.at("J.JNL")));
    ASSERT_EQ(pg_commit(g), 0);
    EXPECT_EQ(read_file(tmp.at("F.BIN")), "2222" + std::string(508, '1') + "AAAA");
    pg_close(fd);
    pg_detach(g);
}

// A failure inside a transaction is never retried into a commit: the
// write, the sync or the journal step that failed leaves the group in
// error, every later commit fails, and letting the group go puts the files
// back as the last commit left them.
TEST_F(Pager, AFailedWriteOrSyncIsNeverCommittedLater)
{
    struct Case {
        const char *name;
        unsigned kind;
        const char *file; // whose call fails
        int err;
        long nth;
    } cases[] = {
        {"the data file's sync at the commit", FF_SYNC, "D.DB", EIO, 1},
        {"the index file's sync at the commit", FF_SYNC, "D.IDX", EIO, 1},
        {"the kept appends written at the commit", FF_WRITE, "D.DB", ENOSPC, 2},
        {"the journal's sync before an overwrite", FF_SYNC, "J.JNL", EIO, 2},
        {"the journal's header", FF_WRITE, "J.JNL", ENOSPC, 1},
        {"the journal cut at the commit", FF_TRUNC, "J.JNL", EIO, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        write_file(tmp.at("D.DB"), std::string(2048, 'd'));
        write_file(tmp.at("D.IDX"), std::string(1024, 'i'));
        pg_group *g = group({"D.DB", "D.IDX"});
        int d, x, w1, w2, w3, commit, again;
        {
            // Installed first: the faulty table knows a handle by its open.
            FileFaults ff(c.kind, c.nth);
            ff_target(c.file, c.err);
            d = pg_open("D.DB");
            x = pg_open("D.IDX");
            EXPECT_GE(d, 0);
            EXPECT_GE(x, 0);
            w1 = pg_write(d, 2048, "new record", 10);
            w2 = pg_write(x, 512, "changed block", 13);
            w3 = pg_write(d, 0, "over", 4);
            commit = pg_commit(g);
            again = pg_commit(g);
            EXPECT_TRUE(ff_hit());
        }
        EXPECT_TRUE(w1 == -1 || w2 == -1 || w3 == -1 || commit == -1);
        EXPECT_EQ(again, -1) << "a failed transaction was committed by a second try";
        EXPECT_EQ(pg_state_of(g), PG_ERROR);
        pg_hold(g, true); // a database being made says so too
        EXPECT_EQ(pg_commit(g), -1);
        pg_hold(g, false);
        pg_close(d);
        pg_close(x);
        EXPECT_EQ(pg_detach(g), 0);
        EXPECT_EQ(read_file(tmp.at("D.DB")), std::string(2048, 'd'));
        EXPECT_EQ(read_file(tmp.at("D.IDX")), std::string(1024, 'i'));
        EXPECT_FALSE(fs::exists(tmp.at("J.JNL")));
    }
}

// Kept appends that meet the file size limit: the write that hands them
// over fails, and with it the transaction.
TEST_F(Pager, KeptAppendsThatDoNotFitFailTheirTransaction)
{
    write_file(tmp.at("L.BIN"), std::string(1000, 'l'));
    ProcResult r = run_child(tmp.path(), [] {
        std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit lim = {100000, 100000};
        setrlimit(RLIMIT_FSIZE, &lim);
        const char *names[] = {"L.BIN"};
        pg_group *g = pg_attach("L.JNL", names, 1);
        int fd = pg_open("L.BIN");
        std::string k(1000, 'k');
        for (int i = 1; i <= 200; i++)
            if (pg_write(fd, i * 1000, k.data(), 1000) != 1000)
                break;
        int commit = pg_commit(g), state = pg_state_of(g);
        pg_close(fd);
        int detach = pg_detach(g);
        std::printf("%d %d %d\n", commit, state, detach);
        std::exit(0);
    });
    ASSERT_EQ(r.status, 0) << r.out;
    int commit = 0, state = 0, detach = 1;
    ASSERT_EQ(std::sscanf(r.out.c_str(), "%d %d %d", &commit, &state, &detach), 3) << r.out;
    EXPECT_EQ(commit, -1);
    EXPECT_EQ(state, PG_ERROR);
    EXPECT_EQ(detach, 0);
    EXPECT_EQ(read_file(tmp.at("L.BIN")), std::string(1000, 'l'));
    EXPECT_FALSE(fs::exists(tmp.at("L.JNL")));
}

// A process with more than a thousand descriptors open before the
// database is as well protected: its overwrites are journaled, and a
// rollback puts them back.
TEST_F(Pager, HandlesBeyondAThousandAreJournaledToo)
{
    write_file(tmp.at("F.BIN"), std::string(4096, 'f'));
    ProcResult r = run_child(tmp.path(), [] {
        struct rlimit lim;
        getrlimit(RLIMIT_NOFILE, &lim);
        lim.rlim_cur = lim.rlim_max < 4096 ? lim.rlim_max : 4096;
        setrlimit(RLIMIT_NOFILE, &lim);
        for (int i = 0; i < 1100; i++)
            if (open("/dev/null", O_RDONLY) < 0)
                std::exit(2);
        const char *names[] = {"F.BIN"};
        pg_group *g = pg_attach("F.JNL", names, 1);
        int fd = pg_open("F.BIN");
        if (fd < 1100 || pg_write(fd, 512, "over", 4) != 4 || pg_flush() != 0)
            std::exit(3);
        std::string jnl = read_file("F.JNL");
        if (jnl.size() < 512 + 16 + 512)
            std::exit(4); // the header and the sector's record
        if (pg_rollback(g) != 0 || read_file("F.BIN") != std::string(4096, 'f'))
            std::exit(5);
        pg_close(fd);
        pg_detach(g);
        std::exit(0);
    });
    EXPECT_EQ(r.status, 0) << r.out;
}

// A write to a file of a group that does not come through the pager is
// caught in the tests.
TEST_F(Pager, AWriteAroundThePagerFailsLoudly)
{
    write_file(tmp.at("F.BIN"), std::string(512, 'f'));
    pg_group *g = group({"F.BIN"});
    int fd = pg_open("F.BIN");
    ASSERT_GE(fd, 0);
    // Run afresh, not forked: a child of fork holds no group of its own.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(pl_pwrite(fd, 0, "x", 1), "did not come through the pager");
    pg_close(fd);
    pg_detach(g);
}

// ---- Journals read back -------------------------------------------------------------

// A transaction left by a run that did not end: D.DB and D.IDX committed
// with known bytes, then overwritten in places and appended to, and the
// run gone without a commit. The journal J.JNL is hot.
struct Crashed {
    std::string db = pattern(5000, 'a'), idx = pattern(3072, 'A');
};

void crash_a_transaction(const std::string &dir, const Crashed &c)
{
    write_file(dir + "/D.DB", c.db);
    write_file(dir + "/D.IDX", c.idx);
    ProcResult r = run_child(dir, [] {
        const char *names[] = {"D.DB", "D.IDX"};
        pg_group *g = pg_attach("J.JNL", names, 2);
        int d = pg_open("D.DB"), x = pg_open("D.IDX");
        std::string s(512, 'S');
        bool ok = pg_write(d, 0, s.data(), 512) == 512 && pg_write(x, 1024, s.data(), 512) == 512 &&
                  pg_write(d, 4608, s.data(), 512) == 512 && pg_write(d, 5120, "appended", 8) == 8 &&
                  pg_write(x, 3000, s.data(), 512) == 512 && pg_flush() == 0 && g;
        _exit(ok ? 0 : 1); // no commit, no close
    });
    ASSERT_EQ(r.status, 0) << r.out;
    ASSERT_NE(read_file(dir + "/D.DB"), c.db);
}

std::string header_fixed(std::string j)
{
    std::uint32_t salt = static_cast<std::uint32_t>(get32(reinterpret_cast<const unsigned char *>(j.data()) + 8));
    std::uint32_t h = salt;
    for (int i = 0; i < 508; i++) {
        h ^= static_cast<unsigned char>(j[static_cast<std::size_t>(i)]);
        h *= 16777619u;
    }
    put32(reinterpret_cast<unsigned char *>(j.data()) + 508, static_cast<std::int32_t>(h));
    return j;
}

// A recovery syncs the files it writes back or cuts, and only those: a
// file the journal holds no record of, at its committed length, is as its
// last commit left it on the disk.
TEST_F(Pager, ARecoverySyncsTheFilesItPutsBackOnly)
{
    struct Case {
        const char *file;
        long syncs;
    } cases[] = {{"D.DB", 1}, {"D.IDX", 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        write_file(tmp.at("D.DB"), pattern(2048, 'a'));
        write_file(tmp.at("D.IDX"), pattern(1024, 'A'));
        ProcResult r = run_child(tmp.path(), [] {
            const char *names[] = {"D.DB", "D.IDX"};
            pg_group *g = pg_attach("J.JNL", names, 2);
            int d = pg_open("D.DB"), x = pg_open("D.IDX");
            bool ok = g && x >= 0 && pg_write(d, 512, std::string(512, 'S').data(), 512) == 512 && pg_flush() == 0;
            _exit(ok ? 0 : 1); // no commit, no close
        });
        ASSERT_EQ(r.status, 0) << r.out;
        ASSERT_NE(read_file(tmp.at("D.DB")), pattern(2048, 'a'));
        pg_group *g = group({"D.DB", "D.IDX"});
        pg_recovery got;
        long syncs;
        {
            FileFaults ff(FF_SYNC, 0);
            ff_target(c.file);
            got = pg_recover(g);
            syncs = ff_calls();
        }
        EXPECT_EQ(got, PG_RECOVER_DONE) << pg_why();
        EXPECT_EQ(syncs, c.syncs);
        EXPECT_EQ(read_file(tmp.at("D.DB")), pattern(2048, 'a'));
        EXPECT_EQ(read_file(tmp.at("D.IDX")), pattern(1024, 'A'));
        EXPECT_EQ(pg_detach(g), 0);
    }
}

TEST_F(Pager, AJournalIsAppliedOnlyWhenAllOfItChecksOut)
{
    const Crashed c;
    struct Case {
        const char *name;
        void (*change)(const std::string &dir, const Crashed &c);
        pg_recovery want;
        const char *why; // what pg_why says, in part
    } cases[] = {
        {"as the run left it", [](const std::string &, const Crashed &) {}, PG_RECOVER_DONE, ""},
        {"a record torn at the end",
         [](const std::string &dir, const Crashed &) {
             std::string j = read_file(dir + "/J.JNL");
             write_file(dir + "/J.JNL", j + j.substr(512, 100));
         },
         PG_RECOVER_DONE, ""},
        {"a header torn before its sync",
         [](const std::string &dir, const Crashed &) { write_file(dir + "/J.JNL", read_file(dir + "/J.JNL").substr(0, 300)); },
         PG_RECOVER_NOTHING, ""},
        {"a byte of the header changed",
         [](const std::string &dir, const Crashed &) {
             std::string j = read_file(dir + "/J.JNL");
             j[20] ^= 1;
             write_file(dir + "/J.JNL", j);
         },
         PG_RECOVER_REFUSED, "is damaged"},
        {"a record overwritten in the middle",
         [](const std::string &dir, const Crashed &) {
             std::string j = read_file(dir + "/J.JNL");
             j.replace(600, 100, std::string(100, '#'));
             write_file(dir + "/J.JNL", j);
         },
         PG_RECOVER_REFUSED, "is damaged"},
        {"a sector saved twice",
         [](const std::string &dir, const Crashed &) {
             std::string j = read_file(dir + "/J.JNL");
             write_file(dir + "/J.JNL", j + j.substr(512, 16 + 512 + 4));
         },
         PG_RECOVER_REFUSED, "is damaged"},
        {"a committed length forged to two thousand million",
         [](const std::string &dir, const Crashed &) {
             std::string j = read_file(dir + "/J.JNL");
             put32(reinterpret_cast<unsigned char *>(j.data()) + 16, 2000000000);
             write_file(dir + "/J.JNL", header_fixed(j));
         },
         PG_RECOVER_REFUSED, "it was kept, and nothing was changed"},
        {"the data file forged as made by the run, the index file not",
         [](const std::string &dir, const Crashed &) {
             std::string j = read_file(dir + "/J.JNL");
             put32(reinterpret_cast<unsigned char *>(j.data()) + 16, -1);
             put32(reinterpret_cast<unsigned char *>(j.data()) + 20, -1);
             write_file(dir + "/J.JNL", header_fixed(j));
         },
         PG_RECOVER_REFUSED, "not this database's"},
        {"an older data file copied back",
         [](const std::string &dir, const Crashed &crashed) { write_file(dir + "/D.DB", crashed.db.substr(0, 4000)); },
         PG_RECOVER_REFUSED, "not this database's"},
        {"the files of another database beside it",
         [](const std::string &dir, const Crashed &) {
             write_file(dir + "/D.DB", pattern(6000, 'k'));
             write_file(dir + "/D.IDX", pattern(4000, 'K'));
         },
         PG_RECOVER_REFUSED, "not this database's"},
        {"a journal of three files",
         [](const std::string &dir, const Crashed &) {
             std::string j = read_file(dir + "/J.JNL");
             put16(reinterpret_cast<unsigned char *>(j.data()) + 12, 3);
             write_file(dir + "/J.JNL", header_fixed(j));
         },
         PG_RECOVER_REFUSED, "not this database's"},
        {"the index file missing",
         [](const std::string &dir, const Crashed &) { fs::remove(dir + "/D.IDX"); },
         PG_RECOVER_FAILED, "D.IDX is missing"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        crash_a_transaction(tmp.path(), c);
        k.change(tmp.path(), c);
        std::string jnl = read_file(tmp.at("J.JNL")), db = read_file(tmp.at("D.DB"));
        std::string idx = fs::exists(tmp.at("D.IDX")) ? read_file(tmp.at("D.IDX")) : "";
        pg_group *g = group({"D.DB", "D.IDX"});
        ASSERT_NE(g, nullptr);
        EXPECT_EQ(pg_recover(g), k.want);
        EXPECT_NE(std::string(pg_why()).find(k.why), std::string::npos) << pg_why();
        if (k.want == PG_RECOVER_DONE) {
            EXPECT_EQ(read_file(tmp.at("D.DB")), c.db);
            EXPECT_EQ(read_file(tmp.at("D.IDX")), c.idx);
            EXPECT_FALSE(fs::exists(tmp.at("J.JNL")));
        } else if (k.want == PG_RECOVER_NOTHING) {
            EXPECT_FALSE(fs::exists(tmp.at("J.JNL")));
        } else {
            // Kept, and nothing changed.
            EXPECT_EQ(read_file(tmp.at("J.JNL")), jnl);
            EXPECT_EQ(read_file(tmp.at("D.DB")), db);
            if (!idx.empty()) {
                EXPECT_EQ(read_file(tmp.at("D.IDX")), idx);
            }
        }
        pg_detach(g);
        fs::remove(tmp.at("J.JNL"));
    }
}

// What the attach saw is older than the lock: another program made or
// grew the files in between (two loaders starting at once). The recovery,
// under the lock, takes their sizes anew, so that appends go to the end of
// the file as it is, not over its first bytes.
TEST_F(Pager, TheRecoveryTakesTheFilesAsTheyAreNow)
{
    for (bool existed : {false, true}) {
        SCOPED_TRACE(existed ? "grown after the attach" : "made after the attach");
        fs::remove(tmp.at("D.DB"));
        if (existed)
            write_file(tmp.at("D.DB"), pattern(100, 'a'));
        pg_group *g = group({"D.DB", "D.IDX"});
        ASSERT_NE(g, nullptr);
        write_file(tmp.at("D.DB"), pattern(3000, 'b'));
        EXPECT_EQ(pg_recover(g), PG_RECOVER_NOTHING);
        int fd = pg_open("D.DB");
        ASSERT_GE(fd, 0);
        EXPECT_EQ(pg_size(fd), 3000);
        ASSERT_EQ(pg_write(fd, pg_size(fd), "end", 3), 3);
        EXPECT_EQ(pg_commit(g), 0);
        EXPECT_EQ(pg_close(fd), 0);
        EXPECT_EQ(pg_detach(g), 0);
        EXPECT_EQ(read_file(tmp.at("D.DB")), pattern(3000, 'b') + "end");
    }
}

// A file the journal covers that cannot be opened: nothing is put back,
// the journal stays, and a later try with the file at hand puts all back.
// A read-only group applies nothing.
TEST_F(Pager, ARecoveryThatCannotOpenAFileKeepsTheJournal)
{
    const Crashed c;
    crash_a_transaction(tmp.path(), c);
    std::string db = read_file(tmp.at("D.DB")), jnl = read_file(tmp.at("J.JNL"));
    pg_group *g = group({"D.DB", "D.IDX"});
    {
        FileFaults ff(FF_OPEN, 1);
        ff_target("D.IDX", EACCES);
        EXPECT_EQ(pg_recover(g), PG_RECOVER_FAILED);
        EXPECT_TRUE(ff_hit());
    }
    EXPECT_NE(std::string(pg_why()).find("D.IDX cannot be opened (Permission denied)"), std::string::npos) << pg_why();
    EXPECT_EQ(read_file(tmp.at("D.DB")), db);
    EXPECT_EQ(read_file(tmp.at("J.JNL")), jnl);
    pg_detach(g);

    g = group({"D.DB", "D.IDX"}, true);
    EXPECT_EQ(pg_recover(g), PG_RECOVER_NEEDED);
    EXPECT_EQ(read_file(tmp.at("D.DB")), db);
    EXPECT_EQ(read_file(tmp.at("J.JNL")), jnl);
    pg_detach(g);
    EXPECT_TRUE(fs::exists(tmp.at("J.JNL")));

    g = group({"D.DB", "D.IDX"});
    EXPECT_EQ(pg_recover(g), PG_RECOVER_DONE);
    EXPECT_EQ(read_file(tmp.at("D.DB")), c.db);
    EXPECT_EQ(read_file(tmp.at("D.IDX")), c.idx);
    pg_detach(g);
}

} // namespace

namespace {

// The journal takes the data file's permission bits, whatever the umask,
// and is never made through a link planted with its name.
TEST_F(Pager, TheJournalTakesTheDataFilesModeAndFollowsNoLink)
{
    write_file(tmp.at("D.DB"), std::string(1024, 'd'));
    ASSERT_EQ(chmod(tmp.at("D.DB").c_str(), 0600), 0);
    ASSERT_EQ(symlink(tmp.at("ELSEWHERE").c_str(), tmp.at("J.JNL").c_str()), 0); // dangling
    mode_t was = umask(0);
    pg_group *g = group({"D.DB"});
    int fd = pg_open("D.DB");
    ASSERT_GE(fd, 0);
    EXPECT_EQ(pg_write(fd, 0, "over", 4), 4);
    umask(was);
    struct stat st;
    ASSERT_EQ(lstat(tmp.at("J.JNL").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_FALSE(fs::exists(tmp.at("ELSEWHERE")));
    EXPECT_EQ(pg_commit(g), 0);
    pg_close(fd);
    pg_detach(g);
}

} // namespace
