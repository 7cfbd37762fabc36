// diskfull_test.cpp -- the loader on a file system too small for its run,
// then the same database on a larger one.
//
// A database of 6,000 words is put on a tmpfs of its own, and a run adds
// 60,000 more, committing every 10,000 (the loader's code in a child, told
// to). The sizes are spread from a little more than the old database to
// what the run needs at its end. Every run ends with 0 or with 8 and the
// record store's message; after a failure the word file is the old one or
// the whole new one, the database opens and holds the old words and of the
// new ones the first 0, 10,000, 20,000 ... or all (its commits), and
// "qvfl -c" passes on it (with the word file set aside, which a failed
// rebuild leaves behind the database). A copy (cp -a) on a larger file
// system then completes the same run with build/bin/qvfl, and "-c" passes
// there. The program itself (which commits this run at its end, or after
// a few seconds) fails the same way where its add loop or its word file
// does not fit. The sizes too small
// for the words must fail; the program, with a tenth more than the end
// needs, must complete. The file systems are mounted here (root only); the
// test is skipped where mount is refused.
#include "child.h"
#include "isam.h"
#include "loadfix.h"
#include "proc.h"
#include "tmpdir.h"
#include "wordfile.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <gtest/gtest.h>
#include <set>
#include <sstream>
#include <string>
#include <sys/mount.h>
#include <unistd.h>
#include <unordered_set>
#include <vector>

namespace fs = std::filesystem;

namespace {

const std::string qvfl = QVFL_BIN;
const long every = 10000; // the runs that fail commit after so many new words

// Distinct words of 4 to 11 letters from a fixed generator, in its order.
std::vector<std::string> gen_words(std::size_t count)
{
    std::vector<std::string> out;
    std::unordered_set<std::string> seen;
    unsigned seed = 4242;
    while (out.size() < count) {
        seed = seed * 1103515245u + 12345u;
        std::string w(4 + (seed >> 16) % 8, ' ');
        for (char &c : w) {
            seed = seed * 1103515245u + 12345u;
            c = static_cast<char>('A' + (seed >> 16) % 26);
        }
        if (seen.insert(w).second)
            out.push_back(w);
    }
    return out;
}

std::string lines(std::vector<std::string>::const_iterator from, std::vector<std::string>::const_iterator to)
{
    std::string text;
    for (auto it = from; it != to; ++it)
        text += *it + "\n";
    return text;
}

// KiB a file takes on a tmpfs: whole pages of 4 KiB.
long kib(const std::string &path)
{
    std::error_code ec;
    auto n = fs::file_size(path, ec);
    return ec ? 0 : static_cast<long>((n + 4095) / 4096 * 4);
}

// A tmpfs of size KiB at dir, unmounted when this goes.
struct Tmpfs {
    Tmpfs(const std::string &where, long size) : dir(where)
    {
        fs::create_directory(dir);
        std::string opt = "size=" + std::to_string(size) + "k,mode=0755";
        ok = mount("tmpfs", dir.c_str(), "tmpfs", 0, opt.c_str()) == 0;
    }
    ~Tmpfs()
    {
        if (ok && umount(dir.c_str()) != 0)
            umount2(dir.c_str(), MNT_DETACH);
    }
    Tmpfs(const Tmpfs &) = delete;
    Tmpfs &operator=(const Tmpfs &) = delete;

    std::string dir;
    bool ok = false;
};

// The words of database "w" in dir, read through its index from a child
// of this test: one a line, or "!" and why it could not be read.
std::string db_words(const std::string &dir)
{
    ChildResult r = run_child([&] {
        if (chdir(dir.c_str()) != 0)
            _exit(126);
        if (isaminit(64, 512) != 1) {
            std::printf("!isaminit: %s\n", isammsg(isam_errno));
            return;
        }
        void *db = iopen_db("w");
        void *ix = db ? ihandle(db, "widx") : nullptr;
        if (!ix) {
            std::printf("!open: %s\n", isammsg(isam_errno));
            return;
        }
        char buf[64];
        char *fields[3];
        for (int k = ifindhead(db, ix); k == 1; k = ifindnext(db, ix)) {
            if (igetrec(db, ix, fields, buf, sizeof buf) != 1 || !fields[0]) {
                std::printf("!read: %s\n", isammsg(isam_errno));
                return;
            }
            std::printf("%s\n", fields[0]);
        }
        iclose_db(db);
    });
    return r.status == 0 ? r.out : "!the child ended with " + std::to_string(r.status) + "\n" + r.out;
}

TEST(DiskFull, ARunThatDoesNotFitEndsAtItsLastCommitAndCompletesElsewhere)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "mounting a tmpfs needs root";
    TempDir tmp;
    {
        Tmpfs probe(tmp.at("probe"), 64);
        if (!probe.ok)
            GTEST_SKIP() << "mount of a tmpfs refused";
    }
    const std::vector<std::string> list = gen_words(66000);
    const auto mid = list.begin() + 6000;
    write_file(tmp.at("old.txt"), lines(list.begin(), mid));
    write_file(tmp.at("new.txt"), lines(mid, list.end()));
    const WordSet old_set(list.begin(), mid), all_set(list.begin(), list.end());
    const std::string old_w = word_file_bytes(old_set), new_w = word_file_bytes(all_set);

    // The old database, made once on the large disk; and what the whole run
    // leaves there, for the sizes.
    const std::string ref = tmp.at("ref");
    fs::create_directory(ref);
    ProcResult r = run_in(ref, {qvfl, "../old.txt", "-fw"});
    ASSERT_EQ(r.status, 0) << r.out;
    ASSERT_TRUE(read_file(ref + "/w") == old_w);
    const std::string base = tmp.at("base");
    fs::create_directory(base);
    for (const char *f : {"W.DB", "W.IDX", "w"})
        fs::copy_file(ref + "/" + f, base + "/" + f);
    const long before = kib(ref + "/W.DB") + kib(ref + "/W.IDX") + kib(ref + "/w");
    r = run_in(ref, {qvfl, "../new.txt", "-fw"});
    ASSERT_EQ(r.status, 0) << r.out;
    const long db_after = kib(ref + "/W.DB") + kib(ref + "/W.IDX");
    const long after = db_after + kib(ref + "/w") + kib(base + "/w"); // the old word file until the rename
    std::printf("the database takes %ld KiB before the run, %ld KiB after it (%ld KiB with both word files)\n",
                before, db_after + kib(ref + "/w"), after);

    // The loader's code in a child, committing every 10,000 new words, on
    // sizes from a little more than the old database to what the run's end
    // needs; then the program itself (one commit at the end), on a size
    // its add loop cannot fill, one where its word file does not fit and
    // one with a tenth to spare. Its add loop needs at most the end's database, the old word file and
    // a journal of the old database; its rebuild, both word files.
    struct Case {
        long size;
        bool program;  // build/bin/qvfl, else the child
        bool rebuild;  // fails in the rebuild
    };
    ASSERT_LT(before, after - db_after - kib(base + "/w")) << "a word file smaller than the old database";
    std::vector<Case> cases;
    const long low = before + 32;
    for (int f : {0, 15, 30, 45, 60, 75, 90, 100})
        cases.push_back({low + (after - low) * f / 100, false, false});
    cases.push_back({low + (db_after - low) / 2, true, false});
    cases.push_back({(db_after + before + after) / 2, true, true});
    cases.push_back({after + after / 10, true, false});
    const long saved_every = commit_every;
    const int saved_seconds = commit_seconds;
    commit_every = every;
    commit_seconds = 3600; // by count only, however slow the machine

    int n = 0, failed = 0;
    std::printf("  size KiB  run     status  new words kept  journal left  message\n");
    for (const Case &c : cases) {
        const long size = c.size;
        const std::string where = std::string(c.program ? "qvfl" : "the child") + " on a tmpfs of " +
                                  std::to_string(size) + " KiB";
        Tmpfs small(tmp.at("m" + std::to_string(n++)), size);
        ASSERT_TRUE(small.ok) << where << ": mount refused";
        const std::string dir = small.dir;
        for (const char *f : {"W.DB", "W.IDX", "w"})
            fs::copy_file(base + "/" + f, dir + "/" + f);
        ProcResult run;
        if (c.program) {
            run = run_in(dir, {qvfl, "../new.txt", "-fw"});
        } else {
            ChildResult cr = run_loader(dir, {"../new.txt", "-fw"});
            run.status = cr.status;
            run.out = cr.out;
        }
        EXPECT_TRUE(run.status == 0 || (run.status == 8 && reports_failure(run.out)))
            << where << ": status " << run.status << ", and no message of a failing step\n" << run.out;
        if (size < db_after) {
            EXPECT_EQ(run.status, 8) << where << ": cannot hold the words, yet\n" << run.out;
        }
        if (c.rebuild) {
            EXPECT_TRUE(run.status == 8 && run.out.find("Building cross word file") != std::string::npos)
                << where << ": the add loop fits, the word file does not\n" << run.out;
        }
        if (&c == &cases.back()) {
            EXPECT_EQ(run.status, 0) << where << ": the run fits with a tenth to spare\n" << run.out;
        }
        const std::string w = read_file(dir + "/w");
        EXPECT_FALSE(fs::exists(dir + "/w.$$$")) << where;
        const bool journal = fs::exists(dir + "/W.JNL") && fs::file_size(dir + "/W.JNL") > 0;
        if (run.status == 0) {
            EXPECT_TRUE(w == new_w) << where << ": a complete run wrote a word file of " << w.size() << " bytes";
            ProcResult check = run_in(dir, {qvfl, "-c", "-fw"});
            EXPECT_EQ(check.status, 0) << where << "\n" << check.out;
            std::printf("  %8ld  %-6s  %6d  %14zu  %12s\n", size, c.program ? "qvfl" : "child", run.status,
                        list.size() - 6000, journal ? "yes" : "no");
            continue;
        }
        failed++;
        EXPECT_TRUE(w == old_w || w == new_w) << where << ": a word file of " << w.size() << " bytes";

        // A copy as the run left it, journal and all, before anything opens it.
        TempDir large;
        ProcResult cp = run_in(tmp.path(), {"/bin/cp", "-a", dir + "/.", large.path()});
        ASSERT_EQ(cp.status, 0) << cp.out;

        // The database where it is: it opens and holds a committed state.
        std::string held = db_words(dir);
        EXPECT_NE(held[0], '!') << where << ": " << held;
        std::vector<std::string> got;
        std::istringstream in(held);
        for (std::string line; std::getline(in, line);)
            got.push_back(line);
        const long kept = static_cast<long>(got.size()) - 6000, all = static_cast<long>(list.size()) - 6000;
        // The program commits after a few seconds too: any first part.
        const bool committed =
            kept >= 0 && kept <= all && (c.program || kept == all || kept % every == 0);
        EXPECT_TRUE(committed) << where << ": " << kept << " new words kept";
        if (committed) {
            std::set<std::string> want(list.begin(), mid + kept);
            EXPECT_TRUE(std::set<std::string>(got.begin(), got.end()) == want)
                << where << ": not the old words and the first " << kept << " new ones";
        }
        fs::rename(dir + "/w", dir + "/w.keep");
        ProcResult check = run_in(dir, {qvfl, "-c", "-fw"});
        fs::rename(dir + "/w.keep", dir + "/w");
        EXPECT_EQ(check.status, 0) << where << ": the check in place\n" << check.out;

        // On the larger disk the same run completes.
        ProcResult again = run_in(large.path(), {qvfl, tmp.at("new.txt"), "-fw"});
        EXPECT_EQ(again.status, 0) << where << ": the run on the copy\n" << again.out;
        EXPECT_TRUE(read_file(large.at("w")) == new_w) << where << ": the run on the copy wrote another word file";
        ProcResult check2 = run_in(large.path(), {qvfl, "-c", "-fw"});
        EXPECT_EQ(check2.status, 0) << where << ": the check on the copy\n" << check2.out;
        std::printf("  %8ld  %-6s  %6d  %14ld  %12s  %s\n", size, c.program ? "qvfl" : "child", run.status, kept,
                    journal ? "yes" : "no", last_line(run.out).c_str());
    }
    commit_every = saved_every;
    commit_seconds = saved_seconds;
    EXPECT_GT(failed, 0);
}

} // namespace
