// journal_test.cpp -- the real qvfl checking a database that nobody may
// write: a tmpfs mounted here (root only; skipped where mount is refused)
// and remounted read-only.
#include "proc.h"
#include "tmpdir.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

const std::string qvfl = QVFL_BIN;

// A small tmpfs at dir, unmounted when this goes.
struct Tmpfs {
    explicit Tmpfs(const std::string &where) : dir(where)
    {
        fs::create_directory(dir);
        ok = geteuid() == 0 && mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=4096k,mode=0755") == 0;
    }
    ~Tmpfs()
    {
        if (ok && umount(dir.c_str()) != 0)
            umount2(dir.c_str(), MNT_DETACH);
    }
    Tmpfs(const Tmpfs &) = delete;
    Tmpfs &operator=(const Tmpfs &) = delete;

    bool remount(bool readonly)
    {
        unsigned long flags = MS_REMOUNT | (readonly ? MS_RDONLY : 0);
        return mount("tmpfs", dir.c_str(), "tmpfs", flags, "size=4096k,mode=0755") == 0;
    }

    std::string dir;
    bool ok = false;
};

TEST(ReadOnlyDatabase, IsCheckedAndAJournalToApplyIsReported)
{
    TempDir tmp;
    Tmpfs m(tmp.at("m"));
    if (!m.ok)
        GTEST_SKIP() << "mount of a tmpfs refused";
    write_file(m.dir + "/in.txt", "alpha bravo charlie delta echo foxtrot golf hotel\n");
    ProcResult r = run_in(m.dir, {qvfl, "in.txt", "-fwords"});
    ASSERT_EQ(r.status, 0) << r.out;

    ASSERT_TRUE(m.remount(true)) << std::strerror(errno);
    r = run_in(m.dir, {qvfl, "-c", "-fwords"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("Database words: 8 records, 0 holes, sound\n"), std::string::npos) << r.out;

    // A run killed while it changes the database leaves a journal whose
    // header is on the disk: one to apply.
    ASSERT_TRUE(m.remount(false)) << std::strerror(errno);
    std::string fifo = m.dir + "/pipe", jnl = m.dir + "/WORDS.JNL";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    Running run = start_program({m.dir}, {qvfl, "pipe", "-fwords"});
    int in = open(fifo.c_str(), O_WRONLY);
    ASSERT_GE(in, 0);
    const char words[] = "india juliet kilo lima ";
    EXPECT_EQ(write(in, words, sizeof words - 1), static_cast<ssize_t>(sizeof words - 1));
    for (int i = 0; i < 200 && !(fs::exists(jnl) && fs::file_size(jnl) >= 512); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    kill(run.pid, SIGKILL);
    finish(run, -1);
    close(in);
    ASSERT_TRUE(fs::exists(jnl) && fs::file_size(jnl) >= 512) << "the run made no journal";

    ASSERT_TRUE(m.remount(true)) << std::strerror(errno);
    r = run_in(m.dir, {qvfl, "-c", "-fwords"});
    EXPECT_EQ(r.status, 8) << r.out;
    EXPECT_NE(r.out.find("The database needs to be put back from its journal "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(", which cannot be done here\nDatabase words: not checked, 1 problem\n"), std::string::npos)
        << r.out;

    // Where it can be written, the check puts the database back first.
    ASSERT_TRUE(m.remount(false)) << std::strerror(errno);
    r = run_in(m.dir, {qvfl, "-c", "-fwords"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("Database words: 8 records, 0 holes, sound\n"), std::string::npos) << r.out;
    EXPECT_FALSE(fs::exists(jnl));
}

} // namespace
