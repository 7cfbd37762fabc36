// faulttable_test.cpp -- the loader's runs with one write or one sync of
// one of its files failing, for every such call in turn.
//
// A table of scenarios (a small load into a database that holds words
// already, a load that makes the database, a load ended by control break)
// by the files a run writes (the data file W.DB, the index file W.IDX, the
// journal W.JNL, the file W.$R$ that a load making the database sorts its
// input through, the word file's temporary W.$$$ and the word file w) by the
// faults (the Kth write fails with ENOSPC, the Kth sync with EIO, the Kth
// write comes back short), K counting up from 1 until a run no longer
// reaches its fault. Each point runs the loader's code in a child, committing
// every few dozen new words, with the faulty table (faults.h) counting only
// the calls on its file, over a table that watches the commits: each time a
// commit cuts the journal to nothing (its last step but the sync), the data
// and index files as the host has them then are copied aside. Of every run:
//
//   - it ends with status 0 and every word, or with status 8 and the message
//     of the step that failed (after control break: its message); a run
//     whose write or sync failed ends with 8 (a short write may be
//     completed and the run go on);
//   - the word file is the old one (or none), or the whole new one and then
//     the database holds every word; the temporary one and the sort file
//     are gone;
//   - the last commit the run finished (the copy, or the database as it was
//     before the run) opens, passes the check and holds the old words and a
//     first part of the run's new ones: no commit holds a partial change;
//   - the next run, without faults ("-i" on an empty list), ends with 0,
//     and the database it leaves holds exactly the words of that commit,
//     never fewer, and passes "qvfl -c".
//
// The word file itself is never written where it lies (the new one takes
// its name by a rename): its rows must reach no call. Every point's
// outcome and a summary are printed. QV_FAULTS_LONG=1 runs a larger load
// and each fault also from the Kth call on.
#include "faults.h"
#include "files.h"
#include "isam.h"
#include "loadfix.h"
#include "pager.h"
#include "qvfl.h"
#include "tmpdir.h"
#include "wordfile.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// ---- The commits a run finishes ----------------------------------------------------

// A table between the faulty one and the host: it sees only the calls that
// reach the host, learns each handle's file at its open, copies the
// database aside as each commit ends, and gives control break as the Nth
// transaction begins (its journal header is written at the journal's start).
struct {
    const pl_filetab *below = nullptr;
    pl_filetab tab{};
    std::map<int, std::string> names; // last path component, upper case
    std::string copies;               // where the commits are copied
    long break_at = 0;
    long headers = 0;
    int commits = 0;
} watch;

std::string file_name(const char *path)
{
    const char *s = std::strrchr(path, '/');
    std::string n = s ? s + 1 : path;
    for (char &c : n)
        c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    return n;
}

bool names(int fd, const char *name)
{
    auto it = watch.names.find(fd);
    return it != watch.names.end() && it->second == name;
}

// Whether the database's group is committing: the cut of its journal is
// then the end of a commit, not of a rollback.
bool committing()
{
    for (const auto &[fd, name] : watch.names)
        if (name == "W.DB")
            if (pg_group *g = pg_group_of(fd))
                return pg_state_of(g) == PG_COMMITTING;
    return false;
}

void copy_commit()
{
    watch.commits++;
    for (const char *f : {"W.DB", "W.IDX"}) {
        std::ifstream in(f, std::ios::binary);
        std::ofstream out(watch.copies + "/" + f, std::ios::binary | std::ios::trunc);
        out << in.rdbuf();
        if (!out)
            _exit(97);
    }
    std::ofstream(watch.copies + "/commits") << watch.commits << "\n";
}

int w_open(const char *path, int flags, int mode)
{
    int fd = watch.below->open(path, flags, mode);
    if (fd >= 0)
        watch.names[fd] = file_name(path);
    return fd;
}

int w_close(int fd)
{
    watch.names.erase(fd);
    return watch.below->close(fd);
}

ssize_t w_pwrite(int fd, const void *buf, std::size_t n, off_t off)
{
    ssize_t r = watch.below->pwrite(fd, buf, n, off);
    if (r > 0 && off == 0 && names(fd, "W.JNL") && ++watch.headers == watch.break_at)
        iflag = 1;
    return r;
}

int w_ftruncate(int fd, off_t len)
{
    int r = watch.below->ftruncate(fd, len);
    if (r == 0 && len == 0 && names(fd, "W.JNL") && committing())
        copy_commit();
    return r;
}

// In the child: the watching table over the one installed.
void install_watch(const std::string &copies, long break_at)
{
    watch.below = pl_set_files(nullptr);
    watch.tab = *watch.below;
    watch.tab.open = w_open;
    watch.tab.close = w_close;
    watch.tab.pwrite = w_pwrite;
    watch.tab.ftruncate = w_ftruncate;
    watch.copies = copies;
    watch.break_at = break_at;
    pl_set_files(&watch.tab);
}

// ---- The table ----------------------------------------------------------------------

struct Scenario {
    const char *name;
    bool existing;  // into a database that a load made first
    long break_at;  // control break as this transaction begins; 0: none
};

struct Target {
    const char *file;
    const char *label;
};

struct Fault {
    const char *name;
    const char *label;
    unsigned kinds;
    ff_action action;
    int err;
};

const Scenario scenarios[] = {
    {"SmallLoad", true, 0},
    {"NewDatabase", false, 0},
    {"ControlBreak", true, 3},
};
const Target targets[] = {
    {"W.DB", "DataFile"},         {"W.IDX", "IndexFile"}, {"W.JNL", "Journal"}, {"W.$R$", "SortFile"},
    {"W.$$$", "TempWordFile"}, {"w", "WordFile"},
};
const Fault faults[] = {
    {"ENOSPC write", "NoSpaceWrite", FF_WRITE, FF_FAIL, ENOSPC},
    {"EIO sync", "IoErrorSync", FF_SYNC, FF_FAIL, EIO},
    {"short write", "ShortWrite", FF_WRITE, FF_SHORT, EIO},
};

void PrintTo(const Scenario &s, std::ostream *os)
{
    *os << s.name;
}
void PrintTo(const Target &t, std::ostream *os)
{
    *os << t.file;
}
void PrintTo(const Fault &f, std::ostream *os)
{
    *os << f.name;
}

bool long_run()
{
    const char *s = std::getenv("QV_FAULTS_LONG");
    return s && *s && std::strcmp(s, "0") != 0;
}

std::string file_or(const std::string &path, const std::string &none)
{
    return fs::exists(path) ? read_file(path) : none;
}

class FaultTable : public ::testing::TestWithParam<std::tuple<Scenario, Target, Fault>> {};

TEST_P(FaultTable, EveryRunEndsAtItsLastCommit)
{
    auto [sc, target, fault] = GetParam();
    const bool full = long_run();
    // Batches of some twenty words: a run reads several, and a commit or a
    // break falls inside one.
    SmallBatches small(256);
    // Under the sanitizers, whose runs take many times as long, a smaller
    // load: fewer calls, every one of them still a point.
#if defined(__SANITIZE_ADDRESS__)
    int count = full ? 150 : 24, old_count = count / 2, word_file_words = 2000;
    long every = full ? 15 : 6;
#else
    int count = full ? 600 : 150, old_count = count / 2, word_file_words = 3000;
    long every = full ? 100 : 40;
#endif
    // The word file is written through a stream, a buffer of 8 KiB at a
    // time: for its own rows, a database of some thousands of words, so
    // that its temporary takes several writes.
    if (std::strcmp(target.file, "W.$$$") == 0) {
        if (sc.existing) {
            old_count = word_file_words;
        } else {
            count = word_file_words;
            every = word_file_words / 3;
        }
    }
    TempDir tmp, copies;
    const std::string dir = tmp.path();
    const std::string old_text = make_text(7, old_count);
    const std::string text = make_text(11, count) + " " + old_text.substr(0, 200);
    WordSet old_words;
    std::map<std::string, std::string> before;
    if (sc.existing) {
        ASSERT_TRUE(load_first(dir, old_text, &old_words, &before));
    }
    const std::string old_file = sc.existing ? before["w"] : "(none)";
    write_file(tmp.at("in.txt"), text);
    write_file(tmp.at("none.txt"), "");
    // The run's new words in the order it adds them: each commit holds a
    // first part of them.
    const LoadWords load(old_words, text, !sc.existing);
    const WordSet &all_words = load.all_words;
    ASSERT_EQ(load.fresh.size() + old_words.size(), all_words.size());

    auto run_point = [&](long n, bool sticky) {
        fs::remove_all(copies.path());
        fs::create_directory(copies.path());
        return run_faulted(dir, {"in.txt", "-fw"}, [&] {
            commit_every = every;
            commit_seconds = 3600; // by count only, however slow the machine
            install_watch(copies.path(), sc.break_at);
            ff_install(fault.kinds, n, sticky, fault.action);
            ff_target(target.file, fault.err);
        });
    };

    // The words of the last commit a run finished: those before it when it
    // finished none (checked here for the database made first).
    std::map<std::string, DbState> seen_commits;
    DbState at_start;
    at_start.words = old_words;
    if (sc.existing) {
        DbState st = db_state(dir);
        ASSERT_TRUE(st.problem.empty() && st.words == old_words) << st.problem << "\n" << st.detail;
    }
    auto last_commit = [&]() -> const DbState & {
        if (!fs::exists(copies.at("commits")))
            return at_start;
        std::string db = read_file(copies.at("W.DB")), idx = read_file(copies.at("W.IDX"));
        std::string key = db + '\0' + idx;
        auto it = seen_commits.find(key);
        if (it == seen_commits.end()) {
            TempDir t;
            write_file(t.at("W.DB"), db);
            write_file(t.at("W.IDX"), idx);
            it = seen_commits.emplace(key, db_state(t.path())).first;
        }
        return it->second;
    };

    // The run without a fault: what every run would end with, the words
    // up to the break or all of them.
    restore_dir(dir, before);
    Point clean = run_point(0, false);
    ASSERT_FALSE(clean.run.timed_out) << clean.run.out;
    WordSet end_words = all_words;
    if (sc.break_at) {
        ASSERT_EQ(clean.run.status, 8) << clean.run.out;
        ASSERT_NE(clean.run.out.find("QVF50  Control break hit\n"), std::string::npos) << clean.run.out;
        end_words = last_commit().words;
        ASSERT_TRUE(load.is_commit(end_words));
        ASSERT_GT(end_words.size(), old_words.size() + 2 * every) << "the break comes after two commits";
        ASSERT_LT(end_words.size(), all_words.size());
    } else {
        ASSERT_EQ(clean.run.status, 0) << clean.run.out;
        ASSERT_TRUE(last_commit().words == all_words);
    }
    const std::string new_file = sc.break_at ? old_file : word_file_bytes(all_words);
    ASSERT_EQ(file_or(tmp.at("w"), "(none)"), new_file);

    std::map<std::string, int> outcomes;
    std::vector<std::string> harmless;
    int points = 0, failed = 0;
    long last_k = 0;
    for (long n = 1;; n++) {
        bool reached = false;
        for (bool sticky : {false, true}) {
            if (sticky && !full)
                break;
            restore_dir(dir, before);
            Point p = run_point(n, sticky);
            std::string where = std::string(fault.name) + " #" + std::to_string(n) + " of " + target.file +
                                (sticky ? " and on" : "");
            if (!sticky)
                reached = p.hit;
            if (!p.hit && sticky)
                continue; // the same run as the one before
            if (p.hit) {
                points++;
                last_k = n;
            } else {
                where += " (past the last call: no fault)";
            }
            ASSERT_TRUE(ended_by_itself(p, where));
            std::string errors;
            auto expect = collect_into(errors);
            const bool broke = p.run.out.find("QVF50  Control break hit\n") != std::string::npos;
            expect(p.run.status == 0 || reports_failure(p.run.out) || (sc.break_at && broke),
                   "no message of a failing step");
            expect(!sc.break_at || p.run.status == 8, "the run went on past its control break");
            // A write that failed may have lost its bytes, a sync that failed
            // the pages it was to make durable: no run that met one is done.
            expect(!p.hit || fault.action == FF_SHORT || p.run.status == 8, "the call failed, yet the run completed");
            const std::string wf = file_or(tmp.at("w"), "(none)");
            expect(wf == new_file || (p.run.status != 0 && wf == old_file),
                   "a word file of " + std::to_string(wf.size()) + " bytes, neither the old nor the new one");
            expect(!fs::exists(tmp.at("w.$$$")) && !fs::exists(tmp.at("W.$$$")), "the temporary word file is left");
            expect(!sort_file_left(dir), "the sort file is left");

            // The last commit the run finished, and what the next run finds.
            const DbState &last = last_commit();
            std::string commits = file_or(copies.at("commits"), "0\n");
            commits.pop_back();
            expect(last.problem.empty(),
                   "its last commit (of " + commits + ") is " + last.problem + ":\n" + last.detail);
            expect(!last.problem.empty() || load.is_commit(last.words),
                   "its last commit holds " + std::to_string(last.words.size()) + " words, not a first part");
            const NextRun after = next_run(dir);
            const ProcResult &next = after.run;
            const DbState &st = after.st;
            expect(next.status == 0, "the next run ends with " + std::to_string(next.status) + ":\n" + next.out);
            const bool as_committed = st.problem.empty() && st.words == last.words;
            const std::string held = load.held(st, end_words, sc.break_at ? "the words up to the break" : "every word");
            expect(st.problem.empty(), "the database is then " + st.problem + ":\n" + st.detail);
            expect(!st.problem.empty() || as_committed,
                   "the database then holds " + held + ", and its last commit " +
                       std::to_string(last.words.size()) + " words");
            expect(wf != new_file || sc.break_at || st.words == all_words,
                   "the new word file is there, and the database holds " + held);
            expect(p.run.status != 0 || st.words == all_words, "the run completed, and the database holds " + held);
            if (!errors.empty() && ++failed <= 5)
                ADD_FAILURE() << sc.name << ", " << where << ":\n" << errors << "after the run\n" << p.run.out;
            if (!p.hit) {
                EXPECT_EQ(p.run.status, clean.run.status) << where << "\n" << p.run.out;
                continue;
            }
            if (p.run.status == 0)
                harmless.push_back("#" + std::to_string(n) + (sticky ? " on" : ""));
            const bool put_back = next.out.find("The database was put back") != std::string::npos;
            std::string ended = p.run.status == 0 ? "completes" : "status 8, " + last_line(p.run.out);
            std::printf("%s: %s; %s commits finished; next run %d%s; database holds %s\n", where.c_str(),
                        ended.c_str(), commits.c_str(), next.status, put_back ? ", put back" : "", held.c_str());
            std::string outcome = p.run.status == 0                 ? "completed"
                                  : sc.break_at && broke && st.words == end_words
                                      ? "broken off as without the fault"
                                  : st.words == old_words          ? "failed with the old words"
                                  : st.words == end_words          ? "failed with all words"
                                                                   : "failed with a commit on the way";
            if (put_back)
                outcome += "; the next run put the database back";
            outcomes[outcome]++;
        }
        if (!reached)
            break;
    }
    std::printf("%s, %s of %s: %d points (K = 1 .. %ld)\n", sc.name, fault.name, target.file, points, last_k);
    print_outcomes(outcomes, "completed although the fault was reached", harmless);
    EXPECT_EQ(failed, 0) << failed << " points failed; the first five are above";
    // The word file is only ever renamed into place; its temporary is not
    // written by a run broken off before its rebuild. Only a run that makes
    // the database sorts through a file, and never syncs it: nothing needs
    // it after a crash.
    const bool sort_file = std::strcmp(target.file, "W.$R$") == 0;
    const bool written = std::strcmp(target.file, "w") != 0 &&
                         !(sc.break_at && std::strcmp(target.file, "W.$$$") == 0) &&
                         !(sort_file && (sc.existing || fault.kinds == FF_SYNC));
    EXPECT_EQ(points > 0, written) << points << " calls of " << target.file << " reached";
}

INSTANTIATE_TEST_SUITE_P(Loader, FaultTable,
                         ::testing::Combine(::testing::ValuesIn(scenarios), ::testing::ValuesIn(targets),
                                            ::testing::ValuesIn(faults)),
                         [](const auto &p) {
                             return std::string(std::get<0>(p.param).name) + "_" + std::get<1>(p.param).label +
                                    "_" + std::get<2>(p.param).label;
                         });

} // namespace
