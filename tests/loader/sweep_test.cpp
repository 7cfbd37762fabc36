// sweep_test.cpp -- the loader's whole run with every file call and every
// allocation failing in turn.
//
// Each fault point runs qvfl_main in a child process: the Nth call of one
// kind fails (once, and from there on), N counting up from 1 until a run no
// longer reaches its fault. Every run must end with status 0 or 8 and the
// message of the step that failed, followed by the record store's line; the
// word file must be the old one or the whole new one. Then the next run,
// without faults ("-i" on an empty list), must end with status 0, and the
// database must open, pass "qvfl -c" (with the word file set aside, which a
// failed rebuild leaves behind the database) and hold the words of a
// commit: those it held before the run, and of the run's words none, all
// (its commit at the end of its input) or the first few (its close, after a
// failure that changed nothing); after a failed change, none. A run that
// reached its fault and still ended with 0 is listed: the fault did no
// harm. The
// outcome of every point is printed. Under the sanitizers the sweep is
// thinned (see below). The loads: into a new database, into one that holds
// words, and into a new database in batches small enough that the run
// sorts its input through a file first.
#include "faults.h"
#include "isam.h"
#include "loadfix.h"
#include "proc.h"
#include "qvfl.h"
#include "tmpdir.h"
#include "wordfile.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The kinds of fault: file calls of one kind failing or writes coming
// back short, or allocations failing.
struct Kind {
    const char *name;
    unsigned calls;  // ff_kind bits; 0 for allocations
    ff_action action;
};
const Kind kinds[] = {
    {"open", FF_OPEN, FF_FAIL},     {"read", FF_READ, FF_FAIL},     {"write", FF_WRITE, FF_FAIL},
    {"seek", FF_SEEK, FF_FAIL},     {"close", FF_CLOSE, FF_FAIL},   {"unlink", FF_UNLINK, FF_FAIL},
    {"sync", FF_SYNC, FF_FAIL},     {"cut", FF_TRUNC, FF_FAIL},     {"rename", FF_RENAME, FF_FAIL},
    {"short write", FF_WRITE, FF_SHORT}, {"allocation", 0, FF_FAIL},
};

// The run of the loader in a child, with one fault installed there.
Point run_point(const std::string &dir, const Kind &kind, long n, bool sticky)
{
    return run_faulted(dir, {"in.txt", "-fw"}, [&] {
        commit_seconds = 3600; // its one commit is at the end of its input
        pool_buffers = 30;     // a pool of 2,048 would spend the allocations' faults on its buffers
        if (kind.calls)
            ff_install(kind.calls, n, sticky, kind.action);
        else
            hf_install(n, sticky);
    });
}

struct Scenario {
    const char *name;
    bool existing;  // load into a database that holds words already
    long batch;     // batches of so many bytes; 0: as the loader has them
};

void PrintTo(const Scenario &sc, std::ostream *os)
{
    *os << sc.name;
}

void PrintTo(const Kind &k, std::ostream *os)
{
    *os << k.name << " faults";
}

class Sweep : public ::testing::TestWithParam<std::tuple<Scenario, Kind>> {};

TEST_P(Sweep, EveryFaultEndsCleanly)
{
    auto [sc, kind] = GetParam();
    // Small batches make a load that makes the database sort its input
    // through runs in a file.
    SmallBatches small(sc.batch ? sc.batch : batch_bytes);
    TempDir tmp;
    std::string dir = tmp.path();
    // Short under the sanitizers, whose runs take several times as long.
    // Every fault point in the normal build; under the sanitizers, whose
    // runs take many times as long, a smaller input and every fifth point.
#if defined(__SANITIZE_ADDRESS__)
    const int count = 40;
    const long step = 5;
#else
    const int count = 150;
    const long step = 1;
#endif
    std::string old_text = make_text(7, count / 2), text = make_text(11, count) + " " + old_text.substr(0, 200);
    WordSet old_words;
    std::string old_file;
    std::map<std::string, std::string> before;
    if (sc.existing) {
        ASSERT_TRUE(load_first(dir, old_text, &old_words, &before));
        old_file = before["w"];
    }
    write_file(tmp.at("in.txt"), text);
    // The run's new words in the order it adds them: a commit at its close
    // after a failure that changed nothing keeps the first few of them.
    const LoadWords load(old_words, text, !sc.existing);
    const WordSet &all_words = load.all_words;
    const std::string new_file = word_file_bytes(all_words);
    ASSERT_EQ(load.fresh.size() + old_words.size(), all_words.size());
    write_file(tmp.at("none.txt"), "");
    if (sc.existing) {
        DbState st = db_state(dir);
        ASSERT_TRUE(st.problem.empty() && st.words == old_words) << st.problem << "\n" << st.detail;
    }

    std::map<std::string, int> outcomes;
    std::vector<std::string> harmless;
    int points = 0, failed = 0;
    for (long n = 1;; n += step) {
        bool reached = false;
        for (bool sticky : {false, true}) {
            restore_dir(dir, before); // back to the state before the run

            Point p = run_point(dir, kind, n, sticky);
            std::string where = std::string(kind.name) + " #" + std::to_string(n) + (sticky ? " on" : " once");
            if (!sticky)
                reached = p.hit;
            if (!p.hit && sticky)
                continue; // the same run as the one before
            if (p.hit)
                points++;
            else
                where += " (past the last call: no fault)";
            ASSERT_TRUE(ended_by_itself(p, where));
            // Everything wrong with this point, reported as one failure.
            std::string errors;
            auto expect = collect_into(errors);
            expect(p.run.status == 0 || reports_failure(p.run.out), "no message of a failing step");
            // The word file is the old one (or none) or the whole new one.
            std::string wf = fs::exists(tmp.at("w")) ? read_file(tmp.at("w")) : "(none)";
            expect(wf == new_file || (p.run.status != 0 && wf == (sc.existing ? old_file : "(none)")),
                   "a word file of " + std::to_string(wf.size()) + " bytes, neither the old nor the new one");
            expect(!fs::exists(tmp.at("w.$$$")), "the temporary word file is left");
            // Only a removal that fails every time leaves the sort file.
            expect(!sort_file_left(dir) || (kind.calls == FF_UNLINK && sticky), "the sort file is left");

            // The next run, without faults, and the database it leaves; a
            // run that left the files as they were leaves the state checked
            // before the sweep.
            bool untouched = !fs::exists(tmp.at("W.JNL"));
            for (const char *f : {"W.DB", "W.IDX"})
                untouched = untouched && (before.count(f) ? fs::exists(tmp.at(f)) && read_file(tmp.at(f)) == before[f]
                                                          : !fs::exists(tmp.at(f)));
            ProcResult next;
            DbState st;
            if (untouched) {
                next.status = 0;
                st.words = old_words;
            } else {
                NextRun after = next_run(dir);
                next = after.run;
                st = after.st;
                expect(next.status == 0, "the next run ends with " + std::to_string(next.status) + ":\n" + next.out);
            }
            // What it holds: the old words and the first few new ones?
            const bool committed = st.problem.empty() && load.is_commit(st.words);
            const std::string held = load.held(st, all_words, "every word");
            expect(st.problem.empty(), "the database is " + st.problem + ":\n" + st.detail);
            expect(!st.problem.empty() || committed, "the database holds " + held);
            // A change that failed is given up: the run's transaction goes.
            expect(p.run.out.find("Error with adding word\n") == std::string::npos || st.words == old_words,
                   "a change failed, and the database holds " + held);
            expect(p.run.status != 0 || st.words == all_words, "the run completed, and the database holds " + held);
            if (!errors.empty() && ++failed <= 5)
                ADD_FAILURE() << where << ":\n" << errors << "after the run\n" << p.run.out;
            if (p.run.status == 0 && p.hit)
                harmless.push_back(where);
            if (!p.hit) {
                EXPECT_EQ(p.run.status, 0) << where << "\n" << p.run.out;
                continue;
            }
            std::string ended = p.run.status == 0 ? "completes" : "status 8, " + last_line(p.run.out);
            std::printf("%s: %s; next run %d; database holds %s\n", where.c_str(), ended.c_str(), next.status,
                        held.c_str());
            outcomes[(p.run.status == 0 ? "completes; next run " : "status 8; next run ") +
                     std::string(next.status == 0 ? "completes" : "fails") + "; database holds " + held]++;
        }
        if (!reached)
            break;
    }
    std::printf("%s, %s faults: %d points\n", sc.name, kind.name, points);
    print_outcomes(outcomes, "reached and did no harm", harmless);
    EXPECT_EQ(failed, 0) << failed << " points failed; the first five are above";
    // Every kind is met, but seeks by a run that makes its database: it
    // has none (the word file's positions are counted, not asked for).
    if (kind.calls != FF_SEEK || sc.existing) {
        EXPECT_GT(points, 0);
    }
}

const Scenario scenarios[] = {
    {"NewDatabase", false, 0}, {"ExistingDatabase", true, 0}, {"NewDatabaseSorted", false, 256}};

INSTANTIATE_TEST_SUITE_P(Loader, Sweep, ::testing::Combine(::testing::ValuesIn(scenarios), ::testing::ValuesIn(kinds)),
                         [](const auto &p) {
                             std::string k = std::get<1>(p.param).name;
                             for (char &c : k)
                                 if (c == ' ')
                                     c = '_';
                             return std::string(std::get<0>(p.param).name) + "_" + k;
                         });

} // namespace
