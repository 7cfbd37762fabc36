// journal_test.cpp -- the loader and its database's journal, each run the
// loader's own code in a child of this test.
//
//   - The data file's lock is let go last: a second loader that comes while
//     the first is removing its journal at the end is refused as "in use".
//   - A journal that cannot be applied (a file it covers cannot be opened,
//     it is another database's or older than its files, it is damaged, its
//     header is forged) is refused: status 8, the reason, and not a byte of
//     the journal or the files changed. A header torn short is no journal.
//   - A run with a thousand files open before the database still journals
//     its changes: killed after a commit, the next run puts the last commit
//     back.
//   - Two loaders that both find no database: the one that comes second to
//     making it opens the other's and adds its words.
//   - A data file whose lock fails for another reason than "in use" is not
//     opened, and nothing is changed.
//
// Runs are killed from a hook of the recording file table (crashfs.h) at a
// chosen write of the index file after the run's first commit, and held at
// a chosen call by a table of this file that waits for the test's word.
#include "crashfs.h"
#include "faults.h"
#include "files.h"
#include "isam.h"
#include "loadfix.h"
#include "qvfl.h"
#include "tmpdir.h"
#include "wordfile.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <poll.h>
#include <string>
#include <strings.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

const char *const recovery_line = "The database was put back as its last complete run left it\n";

bool ends_with(const std::string &s, const char *tail)
{
    std::size_t n = std::strlen(tail);
    return s.size() >= n && strcasecmp(s.c_str() + s.size() - n, tail) == 0;
}

// ---- Runs killed after their first commit ---------------------------------------

// A killed run ends with this status plus the number of commits it made.
constexpr int killed = 40;

struct {
    long nth = 0;      // the write of the index file to end the run at, after its first commit
    long writes = 0;
    long commits = 0;  // the journal cut to nothing: a transaction ended
    int idx = -1, jnl = -1;
} killer;

void kill_hook(const cf_op &op, std::size_t)
{
    if (op.kind == CF_CREATE || op.kind == CF_BIND) {
        if (ends_with(op.path, "/W.IDX"))
            killer.idx = op.file;
        else if (ends_with(op.path, "/W.JNL"))
            killer.jnl = op.file;
    } else if (op.kind == CF_TRUNC && op.file == killer.jnl && op.off == 0) {
        killer.commits++;
    } else if (op.kind == CF_WRITE && op.file == killer.idx && killer.commits > 0 && ++killer.writes == killer.nth) {
        _exit(killed + static_cast<int>(std::min(killer.commits, 20L)));
    }
}

// The loader with args in dir, committing every `every` new words, ended
// at the nth write of its index file after its first commit; `before` runs
// first in the child.
ProcResult run_killed(const std::string &dir, std::vector<std::string> args, long every, long nth,
                       const std::function<void()> &before = {})
{
    return run_child(dir, [&] {
        if (before)
            before();
        commit_every = every;
        commit_seconds = 3600; // by count only
        killer.nth = nth;
        cf_install();
        cf_set_hook(kill_hook);
        loader_main(args);
    });
}

// ---- Runs held at a call ----------------------------------------------------------

enum Hold { HOLD_JOURNAL_UNLINK, HOLD_DIR_LOCK };

// The table of a held run: the call waits until the test says go.
struct {
    const pl_filetab *below = nullptr;
    pl_filetab tab{};
    Hold at = HOLD_JOURNAL_UNLINK;
    bool held = false;
    int up = -1, down = -1;
} hold;

void hold_here()
{
    hold.held = true;
    char c = 'h';
    if (write(hold.up, &c, 1) != 1)
        _exit(125);
    while (read(hold.down, &c, 1) < 0 && errno == EINTR)
        ;
}

int h_unlink(const char *path)
{
    if (!hold.held && hold.at == HOLD_JOURNAL_UNLINK && ends_with(path, "W.JNL"))
        hold_here();
    return hold.below->unlink(path);
}

int h_flock(int fd, int op)
{
    struct stat st;
    if (!hold.held && hold.at == HOLD_DIR_LOCK && (op & LOCK_EX) && fstat(fd, &st) == 0 && S_ISDIR(st.st_mode))
        hold_here();
    return hold.below->flock(fd, op);
}

// The loader with args in dir in a child whose table holds it at one call.
struct HeldRun {
    HeldRun(const std::string &dir, std::vector<std::string> args, Hold at)
    {
        int up[2], down[2];
        if (pipe(up) != 0 || pipe(down) != 0)
            return;
        ProcSetup how{dir};
        how.out_file = outdir.at("out");
        run = start_child(how, [&] {
            close(up[0]);
            close(down[1]);
            hold.up = up[1];
            hold.down = down[0];
            hold.at = at;
            const pl_filetab *cur = pl_set_files(&pl_posix_files);
            pl_set_files(cur);
            hold.tab = *cur;
            hold.tab.unlink = h_unlink;
            hold.tab.flock = h_flock;
            hold.below = pl_set_files(&hold.tab);
            loader_main(args);
        });
        close(up[1]);
        close(down[0]);
        from = up[0];
        go = down[1];
    }

    // Whether the child reached the call within the time.
    bool held(int seconds)
    {
        struct pollfd p = {from, POLLIN, 0};
        char c;
        return run.pid > 0 && poll(&p, 1, seconds * 1000) == 1 && read(from, &c, 1) == 1;
    }

    // Let it go on, and wait for its end (killed after the time).
    ProcResult finish(int seconds = 60)
    {
        if (go >= 0)
            close(go);
        go = -1;
        return ::finish(run, seconds);
    }

    ~HeldRun()
    {
        if (go >= 0)
            close(go);
        if (from >= 0)
            close(from);
    }
    HeldRun(const HeldRun &) = delete;
    HeldRun &operator=(const HeldRun &) = delete;

    TempDir outdir;
    Running run;
    int from = -1, go = -1;
};

// ---- What the runs leave -----------------------------------------------------------

// The reason printed before the store's line for a journal that cannot be
// applied, or "" when there is no such line.
std::string journal_reason(const std::string &out)
{
    const std::string tail = std::string("\n") + isammsg(ISAM_JOURNAL) + "\n";
    std::size_t at = out.find(tail);
    if (at == std::string::npos || at == 0)
        return "";
    std::size_t from = out.rfind('\n', at - 1);
    from = from == std::string::npos ? 0 : from + 1;
    return out.substr(from, at - from);
}

// What differs between two states of a directory, by file: "" when none.
std::string changes(const cf_files &before, const cf_files &after)
{
    std::string d;
    for (const auto &[name, bytes] : before) {
        auto it = after.find(name);
        if (it == after.end())
            d += name + " is gone; ";
        else if (it->second != bytes)
            d += name + " changed (" + std::to_string(bytes.size()) + " bytes, now " +
                 std::to_string(it->second.size()) + "); ";
    }
    for (const auto &[name, bytes] : after)
        if (!before.count(name))
            d += name + " was made (" + std::to_string(bytes.size()) + " bytes); ";
    return d;
}

// "" when the word file at path holds exactly the words want, else how it
// differs.
std::string words_differ(const std::string &path, const WordSet &want)
{
    if (!fs::exists(path))
        return "there is no word file";
    std::string bytes = read_file(path);
    if (bytes == word_file_bytes(want))
        return "";
    std::vector<std::string> list = word_file_words(bytes);
    WordSet have(list.begin(), list.end());
    long missing = 0, extra = 0;
    std::string some;
    for (const std::string &w : want)
        if (!have.count(w) && ++missing <= 3)
            some += " -" + w;
    for (const std::string &w : have)
        if (!want.count(w) && ++extra <= 3)
            some += " +" + w;
    return std::to_string(list.size()) + " words, not " + std::to_string(want.size()) + ": " +
           std::to_string(missing) + " missing, " + std::to_string(extra) + " others" + some;
}

// "qvfl -c -fw" in dir: "" when it passes, else what it printed.
std::string check_fails(const std::string &dir)
{
    ProcResult c = run_loader(dir, {"-c", "-fw"});
    if (c.status == 0 && c.out.find(", sound\n") != std::string::npos)
        return "";
    return "status " + std::to_string(c.status) + ":\n" + c.out;
}

// ---- The states the cases start from ---------------------------------------------

const long every = 300; // the killed run's commits

struct Scene {
    cf_files sound;      // database "w" after a complete run, its inputs beside it
    cf_files hot;        // the same after a run killed in its second transaction
    cf_files other;      // another database "w" of other words, complete
    WordSet committed;   // the words of hot's last commit
    std::string problem; // why the scene could not be made
};

Scene make_scene()
{
    Scene s;
    TempDir t, u;
    const std::string base = make_text(3, 600), more = make_text(5, 1500), other = make_text(9, 600);
    write_file(t.at("base.txt"), base);
    write_file(t.at("more.txt"), more);
    write_file(t.at("none.txt"), "");
    ProcResult r = run_loader(t.path(), {"base.txt", "-fw"});
    if (r.status != 0) {
        s.problem = "the first run ends with " + std::to_string(r.status) + ":\n" + r.out;
        return s;
    }
    s.sound = cf_snapshot(t.path());
    r = run_killed(t.path(), {"more.txt", "-fw"}, every, 5);
    if (r.status != killed + 1) {
        s.problem = "the killed run ends with " + std::to_string(r.status) + ", not after one commit:\n" + r.out;
        return s;
    }
    s.hot = cf_snapshot(t.path());
    if (!s.hot.count("W.JNL") || s.hot["W.JNL"].size() < 16 * 1024) {
        s.problem = "the killed run left a journal of " + std::to_string(s.hot["W.JNL"].size()) + " bytes";
        return s;
    }
    // The words before the run and the first `every` it added: its input is
    // one batch, whose new words go in in key order.
    s.committed = loader_words(base);
    std::vector<std::string> fresh;
    for (const std::string &w : words_in_order(more))
        if (!s.committed.count(w))
            fresh.push_back(w);
    std::sort(fresh.begin(), fresh.end());
    fresh.erase(std::unique(fresh.begin(), fresh.end()), fresh.end());
    for (long i = 0; i < every && i < static_cast<long>(fresh.size()); i++)
        s.committed.insert(fresh[static_cast<std::size_t>(i)]);

    write_file(u.at("other.txt"), other);
    write_file(u.at("more.txt"), more);
    r = run_loader(u.path(), {"other.txt", "-fw"});
    if (r.status != 0) {
        s.problem = "the other database's run ends with " + std::to_string(r.status) + ":\n" + r.out;
        return s;
    }
    s.other = cf_snapshot(u.path());
    return s;
}

const Scene &scene()
{
    static const Scene s = make_scene();
    return s;
}

class LoaderJournal : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(scene().problem, ""); }
    const Scene &sc = scene();
    TempDir tmp;
    std::string dir = tmp.path();
};

// ---- The lock goes last -------------------------------------------------------------

TEST_F(LoaderJournal, ASecondLoaderIsRefusedWhileTheFirstRemovesItsJournal)
{
    const std::string a = make_text(21, 300), b = make_text(22, 300), c = make_text(23, 300);
    write_file(tmp.at("a.txt"), a);
    write_file(tmp.at("b.txt"), b);
    write_file(tmp.at("c.txt"), c);
    HeldRun first(dir, {"a.txt", "-fw"}, HOLD_JOURNAL_UNLINK);
    ASSERT_TRUE(first.held(30)) << "the first run never removed its journal:\n" << first.finish().out;
    EXPECT_TRUE(fs::exists(tmp.at("W.JNL")));

    cf_files before = cf_snapshot(dir);
    ProcResult second = run_loader(dir, {"b.txt", "-fw"});
    EXPECT_EQ(second.status, 8) << second.out;
    EXPECT_NE(second.out.find("File creation failed\nDatabase in use; cannot perform operation\n"), std::string::npos)
        << second.out;
    EXPECT_EQ(changes(before, cf_snapshot(dir)), "");

    ProcResult r = first.finish();
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_FALSE(fs::exists(tmp.at("W.JNL")));
    EXPECT_EQ(words_differ(tmp.at("w"), loader_words(a)), "");
    EXPECT_EQ(check_fails(dir), "");

    ProcResult third = run_loader(dir, {"c.txt", "-fw"});
    ASSERT_EQ(third.status, 0) << third.out;
    EXPECT_EQ(words_differ(tmp.at("w"), loader_words(a + " " + c)), "");
}

// ---- Journals that are kept -------------------------------------------------------------

// A file the journal covers cannot be opened: nothing is put back until it
// can, and then the last commit is.
TEST_F(LoaderJournal, RecoveryThatCannotOpenTheIndexFileKeepsEverything)
{
    cf_materialize(sc.hot, dir);
    ProcResult r = run_child(dir, [&] {
        ff_install(FF_OPEN, 1, true);
        ff_target("W.IDX", EACCES);
        loader_main({"more.txt", "-fw"});
    });
    EXPECT_EQ(r.status, 8) << r.out;
    std::string why = journal_reason(r.out);
    EXPECT_NE(why.find("W.IDX"), std::string::npos) << r.out;
    EXPECT_NE(why.find(std::strerror(EACCES)), std::string::npos) << r.out;
    EXPECT_EQ(changes(sc.hot, cf_snapshot(dir)), "");

    ProcResult next = run_loader(dir, {"none.txt", "-fw"});
    ASSERT_EQ(next.status, 0) << next.out;
    EXPECT_NE(next.out.find(recovery_line), std::string::npos) << next.out;
    EXPECT_FALSE(fs::exists(tmp.at("W.JNL")));
    EXPECT_EQ(words_differ(tmp.at("w"), sc.committed), "");
    EXPECT_EQ(check_fails(dir), "");
}

// A journal that is not the files', or is damaged, is refused as it is.
struct Refused {
    const char *name;
    void (*make)(const Scene &sc, const std::string &dir); // the state to start from
    const char *reason;                                    // in the reason's line
};

void PrintTo(const Refused &c, std::ostream *os)
{
    *os << c.name;
}

void patch(const std::string &path, std::size_t at, const std::string &bytes)
{
    std::string f = read_file(path);
    f.replace(at, bytes.size(), bytes);
    write_file(path, f);
}

void put32le(std::string &s, std::size_t at, std::uint32_t v)
{
    for (int k = 0; k < 4; k++)
        s[at + static_cast<std::size_t>(k)] = static_cast<char>(v >> (8 * k));
}

std::uint32_t get32le(const std::string &s, std::size_t at)
{
    std::uint32_t v = 0;
    for (int k = 3; k >= 0; k--)
        v = (v << 8) | static_cast<unsigned char>(s[at + static_cast<std::size_t>(k)]);
    return v;
}

// The journal's check: FNV-1a over the bytes, started from the salt.
std::uint32_t fnv(std::uint32_t h, const std::string &bytes)
{
    for (unsigned char c : bytes) {
        h ^= c;
        h *= 16777619u;
    }
    return h;
}

// The hot journal with the index file's committed length (file 1 of the
// header) made 2,000,000,000 and the header's check made again. With
// `last`, a record of the sector that holds the new last committed byte
// goes first, and the header's check of that sector is made to match, so
// that only the sectors the journal lacks tell it from the files'.
std::string forged(std::string j, bool last)
{
    const std::uint32_t length = 2000000000u, off = length - 512; // a whole sector
    put32le(j, 32, length);
    put32le(j, 36, 0);
    std::uint32_t salt = get32le(j, 8);
    if (last) {
        std::string bytes(512, '\x33'), rec(16, '\0');
        put32le(rec, 0, salt);
        rec[4] = 1; // the index file
        rec[6] = 0;
        rec[7] = 2; // 512 bytes
        put32le(rec, 8, off);
        rec += bytes;
        std::string chk(4, '\0');
        put32le(chk, 0, fnv(salt, rec));
        j.insert(512, rec + chk);
        put32le(j, 44, fnv(salt, bytes));
    }
    put32le(j, 508, fnv(salt, j.substr(0, 508)));
    return j;
}

const Refused refused[] = {
    {"AnotherDatabasesJournal",
     [](const Scene &sc, const std::string &dir) {
         cf_materialize(sc.other, dir);
         write_file(dir + "/W.JNL", sc.hot.at("W.JNL"));
     },
     "not this database's"},
    {"OlderFilesUnderTheJournal",
     [](const Scene &sc, const std::string &dir) {
         cf_materialize(sc.hot, dir);
         write_file(dir + "/W.DB", sc.sound.at("W.DB"));
         write_file(dir + "/W.IDX", sc.sound.at("W.IDX"));
     },
     "not this database's"},
    {"OneHeaderByteChanged",
     [](const Scene &sc, const std::string &dir) {
         cf_materialize(sc.hot, dir);
         std::string j = sc.hot.at("W.JNL");
         patch(dir + "/W.JNL", 17, std::string(1, static_cast<char>(j[17] ^ 0x01)));
     },
     "is damaged"},
    {"FourKiBOverwrittenInTheMiddle",
     [](const Scene &sc, const std::string &dir) {
         cf_materialize(sc.hot, dir);
         patch(dir + "/W.JNL", sc.hot.at("W.JNL").size() / 2 - 2048, std::string(4096, '\x5A'));
     },
     "is damaged"},
    // Putting these back would make the index file 2,000,000,000 bytes
    // long, far past anything the journal saved.
    {"CommittedLengthForged",
     [](const Scene &sc, const std::string &dir) {
         cf_materialize(sc.hot, dir);
         write_file(dir + "/W.JNL", forged(sc.hot.at("W.JNL"), false));
     },
     "not this database's"},
    {"CommittedLengthForgedWithItsLastSector",
     [](const Scene &sc, const std::string &dir) {
         cf_materialize(sc.hot, dir);
         write_file(dir + "/W.JNL", forged(sc.hot.at("W.JNL"), true));
     },
     "not this database's"},
};

class RefusedJournal : public LoaderJournal, public ::testing::WithParamInterface<Refused> {};

TEST_P(RefusedJournal, IsKeptAndNothingChanges)
{
    GetParam().make(sc, dir);
    cf_files before = cf_snapshot(dir);
    ASSERT_TRUE(before.count("W.JNL"));
    ProcResult r = run_loader(dir, {"more.txt", "-fw"});
    EXPECT_EQ(r.status, 8) << r.out;
    std::string why = journal_reason(r.out);
    EXPECT_EQ(why.rfind("The journal ", 0), 0u) << r.out;
    EXPECT_NE(why.find(GetParam().reason), std::string::npos) << r.out;
    EXPECT_EQ(changes(before, cf_snapshot(dir)), "");
}

INSTANTIATE_TEST_SUITE_P(Loader, RefusedJournal, ::testing::ValuesIn(refused),
                         [](const auto &p) { return std::string(p.param.name); });

// A header cut short never reached the disk whole, so no file was touched:
// it is no journal, and the run goes on.
TEST_F(LoaderJournal, AHeaderTornShortIsNoJournal)
{
    cf_materialize(sc.sound, dir);
    write_file(tmp.at("W.JNL"), sc.hot.at("W.JNL").substr(0, 100));
    ProcResult r = run_loader(dir, {"more.txt", "-fw"});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out.find(recovery_line), std::string::npos) << r.out;
    EXPECT_FALSE(fs::exists(tmp.at("W.JNL")));
    EXPECT_EQ(words_differ(tmp.at("w"), loader_words(sc.hot.at("base.txt") + " " + sc.hot.at("more.txt"))), "");
    EXPECT_EQ(check_fails(dir), "");
}

// ---- Many files open -----------------------------------------------------------------

// The database's handles numbered past 1,100 are journalled like any
// others: the run killed after its first commit is put back to it.
TEST_F(LoaderJournal, ARunWithAThousandFilesOpenIsPutBackToItsCommit)
{
    struct rlimit rl;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &rl), 0);
    if (rl.rlim_max != RLIM_INFINITY && rl.rlim_max < 1200)
        GTEST_SKIP() << "at most " << rl.rlim_max << " files may be open";
    cf_materialize(sc.sound, dir);
    ProcResult r = run_killed(dir, {"more.txt", "-fw"}, every, 5, [] {
        struct rlimit l;
        if (getrlimit(RLIMIT_NOFILE, &l) != 0)
            _exit(120);
        if (l.rlim_cur != RLIM_INFINITY && l.rlim_cur < 1200) {
            l.rlim_cur = 1200;
            if (setrlimit(RLIMIT_NOFILE, &l) != 0)
                _exit(121);
        }
        for (int i = 0; i < 1100; i++)
            if (open("/dev/null", O_RDONLY) < 0)
                _exit(122);
    });
    ASSERT_EQ(r.status, killed + 1) << "not ended in its second transaction (0: no commit cut a journal):\n" << r.out;
    ASSERT_TRUE(fs::exists(tmp.at("W.JNL")));
    EXPECT_GT(fs::file_size(tmp.at("W.JNL")), 512u);

    ProcResult next = run_loader(dir, {"none.txt", "-fw"});
    ASSERT_EQ(next.status, 0) << next.out;
    EXPECT_NE(next.out.find(recovery_line), std::string::npos) << next.out;
    EXPECT_EQ(words_differ(tmp.at("w"), sc.committed), "");
    EXPECT_EQ(check_fails(dir), "");
}

// ---- Two loaders making one database --------------------------------------------------

TEST_F(LoaderJournal, TheLoaderSecondToMakeTheDatabaseAddsToIt)
{
    const std::string a = make_text(31, 400), b = make_text(32, 400);
    write_file(tmp.at("a.txt"), a);
    write_file(tmp.at("b.txt"), b);
    HeldRun first(dir, {"a.txt", "-fw"}, HOLD_DIR_LOCK);
    ASSERT_TRUE(first.held(30)) << "the first run never locked the directory to make the database:\n"
                                << first.finish().out;
    EXPECT_FALSE(fs::exists(tmp.at("W.DB")));
    ProcResult second = run_loader(dir, {"b.txt", "-fw"});
    ASSERT_EQ(second.status, 0) << second.out;
    EXPECT_EQ(words_differ(tmp.at("w"), loader_words(b)), "");

    ProcResult r = first.finish();
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_FALSE(fs::exists(tmp.at("W.JNL")));
    EXPECT_EQ(words_differ(tmp.at("w"), loader_words(a + " " + b)), "");
    EXPECT_EQ(check_fails(dir), "");
}

// ---- A lock that cannot be taken ---------------------------------------------------------

// The lock of the data file fails with ENOLCK: the database is not opened,
// and not recovered either, unlocked.
TEST_F(LoaderJournal, ADataFileThatCannotBeLockedIsLeftAlone)
{
    for (bool hot : {false, true}) {
        SCOPED_TRACE(hot ? "with a journal to apply" : "a sound database");
        TempDir t;
        cf_materialize(hot ? sc.hot : sc.sound, t.path());
        cf_files before = cf_snapshot(t.path());
        ProcResult r = run_child(t.path(), [&] {
            ff_install(FF_LOCK, 1, true);
            ff_target("W.DB", ENOLCK);
            loader_main({"more.txt", "-fw"});
        });
        EXPECT_EQ(r.status, 8) << r.out;
        EXPECT_NE(r.out.find("File creation failed\nDatabase cannot be locked\n"), std::string::npos) << r.out;
        EXPECT_EQ(changes(before, cf_snapshot(t.path())), "");
    }
}

} // namespace
