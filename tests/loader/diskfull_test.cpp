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
//
// Then a small load with the program on a file system left with exactly
// F bytes free (a filler file takes the rest), for F from nothing up in
// steps of a page (4 KiB) until the run fits three sizes in a row; once
// for a load whose journal takes more room than its word file, once for a
// few words added to a database whose word file takes more (so that the
// rebuild fails after the commit). Each run ends with 0 and every word, or
// with 8, its message and the database at its last commit (the words
// before the run, or all of them, with the matching word file or the old
// one), without looping and without a file longer than the disk; "-c"
// passes where it lies, and the same load on a copy on a larger file
// system completes. A size once large enough stays so: the run takes the
// same room whatever it finds.
#include "isam.h"
#include "loadfix.h"
#include "proc.h"
#include "tmpdir.h"
#include "wordfile.h"
#include "words.h"

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <set>
#include <sstream>
#include <string>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <unordered_set>
#include <vector>

namespace fs = std::filesystem;

namespace {

const std::string qvfl = QVFL_BIN;
const long every = 10000; // the runs that fail commit after so many new words

// Distinct words of 4 to 11 letters from the seeded generator, in its order.
std::vector<std::string> gen_words(std::size_t count)
{
    return seeded_words(count, 4242, {4, 11, upper_letters});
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

// Why a test cannot mount a tmpfs in tmp ("" when it can).
std::string no_tmpfs(const TempDir &tmp)
{
    if (geteuid() != 0)
        return "mounting a tmpfs needs root";
    Tmpfs probe(tmp.at("probe"), 64);
    return probe.ok ? "" : "mount of a tmpfs refused";
}

// The words of database "w" in dir, read through its index from a child
// of this test: one a line, or "!" and why it could not be read.
std::string db_words(const std::string &dir)
{
    ProcResult r = run_child(dir, [&] {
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
    TempDir tmp;
    if (const std::string why = no_tmpfs(tmp); !why.empty())
        GTEST_SKIP() << why;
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
            ProcResult cr = run_loader(dir, {"../new.txt", "-fw"});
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
        // The loader adds its words batch by batch, each batch in key
        // order, and commits after so many new words (or seconds, in the
        // program) wherever that falls: a commit holds the old words and
        // the first new ones in that order.
        const bool committed = kept >= 0 && kept <= all;
        EXPECT_TRUE(committed) << where << ": " << kept << " new words kept";
        if (committed) {
            const std::vector<std::string> order = add_order(lines(mid, list.end()), old_set, false);
            std::set<std::string> want(list.begin(), mid);
            want.insert(order.begin(), order.begin() + kept);
            std::set<std::string> held_set(got.begin(), got.end());
            EXPECT_TRUE(held_set == want) << where << ": not the old words and the first " << kept
                                          << " new ones in the order the batches add them";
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

// ---- A nearly full disk, at every size across a commit -------------------------------

long long free_bytes(const std::string &dir)
{
    struct statvfs s;
    if (statvfs(dir.c_str(), &s) != 0)
        return -1;
    return static_cast<long long>(s.f_bavail) * static_cast<long long>(s.f_frsize);
}

// Fill the file system of dir with the file filler so that exactly left
// bytes stay free. False when it cannot be done.
bool leave_free(const std::string &dir, const std::string &filler, long long left)
{
    long long need = free_bytes(dir) - left;
    if (need < 0)
        return false;
    int fd = open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0)
        return false;
    static const std::vector<char> zeros(1 << 20, 0);
    while (need > 0) {
        ssize_t k = write(fd, zeros.data(), static_cast<std::size_t>(std::min<long long>(need, 1 << 20)));
        if (k <= 0)
            break;
        need -= k;
    }
    close(fd);
    return free_bytes(dir) == left;
}

// What db_words found, as a set; "!" and why in problem otherwise.
std::set<std::string> word_set(const std::string &held, std::string *problem)
{
    std::set<std::string> out;
    if (!held.empty() && held[0] == '!') {
        *problem = held;
        return out;
    }
    std::istringstream in(held);
    for (std::string line; std::getline(in, line);)
        out.insert(line);
    return out;
}

// The database's words, and the load's.
struct Load {
    const char *name;
    long old_words, new_words;
    bool after_commit;  // some sizes must fit the commit but not the new word file
};

void PrintTo(const Load &l, std::ostream *os)
{
    *os << l.name;
}

class NearlyFull : public ::testing::TestWithParam<Load> {};

TEST_P(NearlyFull, AtEveryFreeSizeASmallLoadEndsAtACommit)
{
    TempDir tmp;
    if (const std::string why = no_tmpfs(tmp); !why.empty())
        GTEST_SKIP() << why;
    const Load &ld = GetParam();
    const std::vector<std::string> list = gen_words(static_cast<std::size_t>(ld.old_words + ld.new_words));
    const auto mid = list.begin() + ld.old_words;
    write_file(tmp.at("old.txt"), lines(list.begin(), mid));
    const std::string load = tmp.at("new.txt");
    write_file(load, lines(mid, list.end()));
    const std::set<std::string> old_set(list.begin(), mid), all_set(list.begin(), list.end());
    const std::string old_w = word_file_bytes(WordSet(list.begin(), mid));
    const std::string new_w = word_file_bytes(WordSet(list.begin(), list.end()));
    const std::string base = tmp.at("base");
    fs::create_directory(base);
    ProcResult r = run_in_for(base, {qvfl, "../old.txt", "-fw"}, 60);
    ASSERT_EQ(r.status, 0) << r.out;
    ASSERT_TRUE(read_file(base + "/w") == old_w);
    const long before = kib(base + "/W.DB") + kib(base + "/W.IDX") + kib(base + "/w");

    // One file system for every size: each size starts from the database
    // as it was, and a filler file fitted to it.
    const long disk_kib = 8192;
    const long long disk_bytes = disk_kib * 1024LL;
    Tmpfs disk(tmp.at("disk"), disk_kib);
    ASSERT_TRUE(disk.ok) << "mount refused";
    const std::string dir = disk.dir + "/db", filler = disk.dir + "/filler";
    std::printf("the database takes %ld KiB before the load\n", before);
    std::printf("  free KiB  status  words held  journal left  message\n");
    int fits_in_a_row = 0, failed = 0, committed = 0;
    long first_fit = -1;
    for (long long left = 0; fits_in_a_row < 3; left += 4096) {
        ASSERT_LT(left, 2048 * 1024LL) << "the load does not fit in 2 MiB free";
        const std::string where = "with " + std::to_string(left / 1024) + " KiB free";
        fs::remove_all(dir);
        fs::remove(filler);
        fs::create_directory(dir);
        for (const char *f : {"W.DB", "W.IDX", "w"})
            fs::copy_file(base + "/" + f, dir + "/" + f);
        ASSERT_TRUE(leave_free(disk.dir, filler, left)) << where << ": the filler leaves " << free_bytes(disk.dir);

        ProcResult run = run_in_for(dir, {qvfl, load, "-fw"}, 60);
        ASSERT_FALSE(run.timed_out) << where << ": the run does not end\n" << run.out;
        EXPECT_TRUE(run.status == 0 || (run.status == 8 && reports_failure(run.out)))
            << where << ": status " << run.status << ", and no message of a failing step\n" << run.out;
        for (const auto &e : fs::directory_iterator(dir))
            EXPECT_LE(static_cast<long long>(e.file_size()), disk_bytes)
                << where << ": " << e.path().filename() << " is longer than the disk";
        EXPECT_FALSE(fs::exists(dir + "/w.$$$")) << where << ": the temporary word file is left";
        const bool journal = fs::exists(dir + "/W.JNL") && fs::file_size(dir + "/W.JNL") > 0;
        const std::string w = fs::exists(dir + "/w") ? read_file(dir + "/w") : "(none)";

        // A copy as the run left it, journal and all, before anything opens it.
        TempDir large;
        ProcResult cp = run_in_for(tmp.path(), {"/bin/cp", "-a", dir + "/.", large.path()}, 60);
        ASSERT_EQ(cp.status, 0) << cp.out;

        // Where it lies: the words of a commit, and the check passes.
        std::string problem;
        const std::set<std::string> held = word_set(db_words(dir), &problem);
        EXPECT_EQ(problem, "") << where << ": the database where it lies";
        const bool all = held == all_set;
        EXPECT_TRUE(held == old_set || all) << where << ": " << held.size() << " words, not a commit";
        if (run.status == 0) {
            EXPECT_TRUE(all && w == new_w) << where << ": a complete run left " << held.size()
                                           << " words and a word file of " << w.size() << " bytes";
        } else {
            EXPECT_TRUE(w == old_w || (all && w == new_w))
                << where << ": a word file of " << w.size() << " bytes, with " << held.size() << " words";
        }
        // A word file behind the database is set aside for the check.
        const bool behind = all && w == old_w;
        if (behind)
            fs::rename(dir + "/w", dir + "/w.keep");
        ProcResult check = run_in_for(dir, {qvfl, "-c", "-fw"}, 60);
        if (behind)
            fs::rename(dir + "/w.keep", dir + "/w");
        EXPECT_EQ(check.status, 0) << where << ": the check where it lies\n" << check.out;

        // On a larger disk the same load completes.
        ProcResult again = run_in_for(large.path(), {qvfl, load, "-fw"}, 60);
        EXPECT_EQ(again.status, 0) << where << ": the load on the copy\n" << again.out;
        EXPECT_TRUE(read_file(large.at("w")) == new_w) << where << ": the load on the copy wrote another word file";
        ProcResult check2 = run_in_for(large.path(), {qvfl, "-c", "-fw"}, 60);
        EXPECT_EQ(check2.status, 0) << where << ": the check on the copy\n" << check2.out;

        std::printf("  %8lld  %6d  %10s  %12s  %s\n", left / 1024, run.status,
                    all ? "all" : held == old_set ? "old" : "other", journal ? "yes" : "no",
                    run.status == 0 ? "" : last_line(run.out).c_str());
        if (run.status == 0) {
            if (first_fit < 0)
                first_fit = static_cast<long>(left / 1024);
            fits_in_a_row++;
        } else {
            EXPECT_LT(first_fit, 0) << where << ": the load fails, yet it fitted in " << first_fit << " KiB";
            fits_in_a_row = 0;
            failed++;
            committed += all ? 1 : 0;
        }
    }
    std::printf("the load fails with up to %ld KiB free (%d sizes, %d of them after its commit) and fits from "
                "%ld KiB\n",
                first_fit - 4, failed, committed, first_fit);
    EXPECT_GT(failed, 0);
    if (ld.after_commit) {
        EXPECT_GT(committed, 0) << "no size fits the commit and not the new word file";
    }
}

// A load whose journal takes more room than the new word file, and one
// that adds a few words to a database whose word file is the larger.
const Load loads[] = {{"ManyNewWords", 2000, 300, false}, {"LargeWordFile", 12000, 20, true}};

INSTANTIATE_TEST_SUITE_P(DiskFull, NearlyFull, ::testing::ValuesIn(loads),
                         [](const auto &p) { return std::string(p.param.name); });

} // namespace
