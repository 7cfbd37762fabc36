// crashfs_test.cpp -- the recording file table and the crash states built
// from its recordings (the crash tests of the loader stand on both).
#include "crashfs.h"
#include "files.h"
#include "proc.h"
#include "tmpdir.h"

#include <cstdlib>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

struct Recording {
    Recording() { cf_install(); }
    ~Recording() { cf_remove(); }
    Recording(const Recording &) = delete;
    Recording &operator=(const Recording &) = delete;
};

// The distinct values of one file over many random states (absent: "-").
std::set<std::string> random_contents(const cf_model &m, const std::string &name, int count)
{
    std::mt19937_64 rng(12345);
    std::set<std::string> seen;
    for (int i = 0; i < count; i++) {
        cf_state st = m.state(CF_RANDOM, rng);
        auto it = st.files.find(name);
        seen.insert(it == st.files.end() ? "-" : it->second);
    }
    return seen;
}

std::string rep(char c, std::size_t n)
{
    return std::string(n, c);
}

TEST(CrashStates, WritesAfterTheLastSyncMayBeLostOrTorn)
{
    TempDir tmp;
    InDir in(tmp.path());
    std::vector<cf_op> ops;
    {
        Recording r;
        int fd = pl_creat("f");
        ASSERT_GE(fd, 0);
        ASSERT_EQ(pl_write(fd, rep('a', 1024).data(), 1024), 1024);
        ASSERT_EQ(pl_fsync(fd), 0);
        ASSERT_EQ(pl_syncdir("f"), 0);
        ASSERT_EQ(pl_lseek(fd, 0, SEEK_SET), 0);
        ASSERT_EQ(pl_write(fd, rep('b', 1024).data(), 1024), 1024);
        ASSERT_EQ(pl_write(fd, rep('c', 1024).data(), 1024), 1024);
        ASSERT_EQ(pl_close(fd), 0);
        ops = cf_recorded();
    }
    cf_model m({}, tmp.path(), ops);
    m.advance(ops.size() - 1);
    std::mt19937_64 rng(1);
    EXPECT_EQ(m.state(CF_SYNCED, rng).files, (cf_files{{"f", rep('a', 1024)}}));
    EXPECT_EQ(m.state(CF_ALL, rng).files, (cf_files{{"f", rep('b', 1024) + rep('c', 1024)}}));
    EXPECT_EQ(m.state(CF_ALL, rng).files.at("f"), read_file(tmp.at("f")));
    // Either later write lost or kept; the last kept one whole or cut at
    // its 512-byte boundary. Nothing else.
    std::set<std::string> want = {
        rep('a', 1024),                                  // both lost
        rep('b', 1024), rep('b', 512) + rep('a', 512),   // only the overwrite, whole or torn
        rep('a', 1024) + rep('c', 1024), rep('a', 1024) + rep('c', 512), // only the append
        rep('b', 1024) + rep('c', 1024), rep('b', 1024) + rep('c', 512), // both, the append whole or torn
    };
    EXPECT_EQ(random_contents(m, "f", 400), want);

    // Before the directory sync the file's name may not be there at all,
    // however it was synced itself.
    cf_model early({}, tmp.path(), ops);
    early.advance(2); // made, written, synced
    EXPECT_EQ(early.state(CF_SYNCED, rng).files, cf_files{});
    EXPECT_EQ(random_contents(early, "f", 100), (std::set<std::string>{"-", rep('a', 1024)}));
}

TEST(CrashStates, TornWritesBreakAtFileSectorsToo)
{
    // A write that starts inside a sector may stop at the file's sector
    // boundary, or at a multiple of 512 from its start.
    TempDir tmp;
    write_file(tmp.at("f"), rep('o', 2048));
    InDir in(tmp.path());
    std::vector<cf_op> ops;
    {
        Recording r;
        int fd = pl_open("f");
        ASSERT_GE(fd, 0);
        ASSERT_EQ(pl_lseek(fd, 100, SEEK_SET), 100);
        ASSERT_EQ(pl_write(fd, rep('n', 1000).data(), 1000), 1000);
        ASSERT_EQ(pl_close(fd), 0);
        ops = cf_recorded();
    }
    cf_model m({{"f", rep('o', 2048)}}, tmp.path(), ops);
    m.advance(ops.size() - 1);
    std::string o = rep('o', 2048);
    std::mt19937_64 rng(4);
    EXPECT_EQ(m.state(CF_ALL, rng).files.at("f"), read_file(tmp.at("f")));
    auto with = [&](std::size_t n) { return o.substr(0, 100) + rep('n', n) + o.substr(100 + n); };
    EXPECT_EQ(random_contents(m, "f", 300), (std::set<std::string>{o, with(1000), with(412), with(512), with(924)}));
}

TEST(CrashStates, ARenameOrRemovalNeedsItsDirectorySynced)
{
    TempDir tmp;
    write_file(tmp.at("w"), "old");
    write_file(tmp.at("gone"), "x");
    cf_files before = cf_snapshot(tmp.path());
    InDir in(tmp.path());
    std::vector<cf_op> ops;
    std::size_t renamed = 0, synced = 0;
    {
        Recording r;
        int fd = pl_creat("w.tmp");
        ASSERT_GE(fd, 0);
        ASSERT_EQ(pl_write(fd, "new", 3), 3);
        ASSERT_EQ(pl_fsync(fd), 0);
        ASSERT_EQ(pl_close(fd), 0);
        ASSERT_EQ(pl_rename("w.tmp", "w"), 0);
        renamed = cf_recorded().size() - 1;
        ASSERT_EQ(pl_syncdir("w"), 0);
        synced = cf_recorded().size() - 1;
        ASSERT_EQ(pl_unlink("gone"), 0);
        ops = cf_recorded();
    }
    ASSERT_EQ(cf_changes(ops).size(), ops.size()); // made here: no file was met before
    cf_model m(before, tmp.path(), ops);
    std::mt19937_64 rng(2);

    m.advance(renamed);
    EXPECT_EQ(m.state(CF_SYNCED, rng).files, before);
    EXPECT_EQ(m.state(CF_ALL, rng).files, (cf_files{{"gone", "x"}, {"w", "new"}}));
    // The temporary name and the rename each there or not; the renamed file
    // goes with the rename even where its first name was lost.
    std::set<cf_files> states;
    for (int i = 0; i < 200; i++)
        states.insert(m.state(CF_RANDOM, rng).files);
    EXPECT_EQ(states, (std::set<cf_files>{before,
                                          {{"gone", "x"}, {"w", "old"}, {"w.tmp", "new"}},
                                          {{"gone", "x"}, {"w", "new"}}}));

    m.advance(synced);
    for (int i = 0; i < 20; i++)
        EXPECT_EQ(m.state(CF_RANDOM, rng).files, (cf_files{{"gone", "x"}, {"w", "new"}}));

    m.advance(ops.size() - 1);
    EXPECT_EQ(m.state(CF_SYNCED, rng).files, (cf_files{{"gone", "x"}, {"w", "new"}}));
    EXPECT_EQ(m.state(CF_ALL, rng).files, (cf_files{{"w", "new"}}));
}

TEST(CrashRecorder, RecordsEveryChangeOfAChildAndSavesIt)
{
    TempDir tmp, out;
    write_file(tmp.at("old"), "0123456789");
    std::string saved = out.at("rec");
    ProcResult r = run_child(tmp.path(), [&] {
        cf_install();
        cf_save_at_exit(saved);
        int fd = pl_open("old");
        pl_lseek(fd, 4, SEEK_SET);
        pl_write(fd, "ab", 2);
        pl_ftruncate(fd, 8);
        pl_fsync(fd);
        pl_close(fd);
        fd = pl_creat("old"); // cut at open
        pl_close(fd);
        std::FILE *f = pl_fopen("s", "wb");
        std::fputs("stream", f);
        std::fclose(f);
        f = pl_fopen("s", "ab");
        std::fputs("+more", f);
        std::fclose(f);
        pl_rename("s", "t");
        pl_unlink("t");
        pl_syncdir("old");
        std::exit(0);
    });
    ASSERT_EQ(r.status, 0) << r.out;
    std::vector<cf_op> ops;
    ASSERT_TRUE(cf_load(saved, ops));
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < ops.size(); i++)
        lines.push_back(cf_describe(ops, i, tmp.path()));
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "#0 open old", "#1 write old 2 bytes at 4", "#2 cut old to 8", "#3 sync old",
                         "#4 cut old to 0", "#5 create s", "#6 write s 6 bytes at 0", "#7 write s 5 bytes at 6",
                         "#8 rename s to t", "#9 remove t", "#10 sync directory"}));
    EXPECT_EQ(ops[1].data, "ab");
    EXPECT_EQ(ops[7].data, "+more");

    // The recording read back is the recording written.
    std::vector<cf_op> again;
    ASSERT_TRUE(cf_save(out.at("rec2"), ops));
    ASSERT_TRUE(cf_load(out.at("rec2"), again));
    EXPECT_EQ(again, ops);
    // A cut recording is no recording.
    std::string bytes = read_file(saved);
    write_file(out.at("cut"), bytes.substr(0, bytes.size() - 1));
    EXPECT_FALSE(cf_load(out.at("cut"), again));

    // Replayed over the files before, the model ends where the host did.
    cf_model m({{"old", "0123456789"}}, tmp.path(), ops);
    m.advance(ops.size() - 1);
    std::mt19937_64 rng(3);
    EXPECT_EQ(m.state(CF_ALL, rng).files, cf_snapshot(tmp.path()));
}

} // namespace
