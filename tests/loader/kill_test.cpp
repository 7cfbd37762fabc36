// kill_test.cpp -- the loader killed at random points of a long run into a
// database that a complete run made, then run again.
//
// The database first holds every tenth word of the system's word list. Each
// kill point puts those files back, starts a run on a long list (the word
// list and its words spelled backwards: 110,000 new words) and ends it with
// SIGKILL after a random delay within the run's own length, or near one of
// its commits: once for "-i" runs, once for runs that rebuild the word file.
// The killed run is the loader's own code in a child of this test, told to
// commit every 20,000 new words, so that it goes through several
// transactions in well under a second (the program commits after 250,000
// or a few seconds). Then, with the program build/bin/qvfl:
//   - the word file is the old one, or (for a rebuild) the whole new one;
//   - the next run (a full run on a list of three new words) ends with 0;
//   - "qvfl -c" passes;
//   - the word file that next run wrote, and so the database, holds the old
//     words, the three new ones and of the killed run's words exactly the
//     first 0, 20,000, 40,000 ... or all of them: its commits, no more, no
//     less.
// What each point hit is printed as a table. The delays come from a seed,
// printed; QV_KILL_SEED sets it, QV_KILL_POINTS the points per table, and
// QV_KILL_LONG=1 takes 400 points per table with a seed of the clock.
#include "loadfix.h"
#include "proc.h"
#include "qvfl.h"
#include "tmpdir.h"
#include "wordfile.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <unistd.h>
#include <unordered_set>
#include <vector>

namespace fs = std::filesystem;

namespace {

const std::string qvfl = QVFL_BIN;
const char *const dict = "/usr/share/dict/words";
const long every = 20000; // the killed run commits after so many new words
const char *const recovery_line = "The database was put back as its last complete run left it\n";

// The lines of the word list that are words as they stand (ASCII letters
// only, 2 to 24 of them), upper-cased, each once, in the list's order.
std::vector<std::string> dict_words()
{
    std::vector<std::string> out;
    std::unordered_set<std::string> seen;
    std::ifstream in(dict);
    std::string line;
    while (std::getline(in, line)) {
        if (line.size() < 2 || line.size() > 24)
            continue;
        bool word = true;
        for (char &c : line) {
            if (c >= 'a' && c <= 'z')
                c = static_cast<char>(c - 'a' + 'A');
            else if (c < 'A' || c > 'Z')
                word = false;
        }
        if (word && seen.insert(line).second)
            out.push_back(line);
    }
    return out;
}

long env_long(const char *name, long dflt)
{
    const char *v = std::getenv(name);
    return v && *v ? std::strtol(v, nullptr, 10) : dflt;
}

// The loader's run with args in dir, committing every `every` new words,
// in a child whose output goes into the file out.
Running start_loader(const std::string &dir, std::vector<std::string> args, const std::string &out)
{
    ProcSetup how{dir};
    how.out_file = out;
    return start_child(how, [&] {
        commit_every = every;
        commit_seconds = 3600; // by count only, however slow the machine
        batch_bytes = 1L << 26; // the whole list one batch: its new words in key order
        loader_main(args);
    });
}

// One row of the outcome table.
struct Row {
    int points = 0;
    int journal = 0;   // a journal of some bytes was left by the kill
    int recovered = 0; // the next run printed the recovery line
};

class KilledLoader : public ::testing::TestWithParam<bool> {};

TEST_P(KilledLoader, TheNextRunFindsTheLastCommitAndTheChecksPass)
{
    const bool rebuild = GetParam();
    if (!fs::exists(dict))
        GTEST_SKIP() << dict << " is not installed";
    std::vector<std::string> dw = dict_words();
    if (dw.size() < 60000)
        GTEST_SKIP() << dict << " has only " << dw.size() << " words";

    // The old words; the killed run's list, cut where it has 110,000 new
    // words (five commits on the way, then the end), and those new words in
    // its order; three words in neither for the next run.
    std::vector<std::string> old_words, cand = dw, big, fresh;
    std::unordered_set<std::string> in_list(dw.begin(), dw.end());
    for (std::size_t i = 9; i < dw.size(); i += 10)
        old_words.push_back(dw[i]);
    // The words spelled backwards in their own order: spread over the whole
    // tree, so the second part of the run changes blocks the first part
    // and the old database committed.
    std::vector<std::string> back;
    for (const std::string &w : dw) {
        std::string r(w.rbegin(), w.rend());
        if (in_list.insert(r).second)
            back.push_back(r);
    }
    std::sort(back.begin(), back.end());
    cand.insert(cand.end(), back.begin(), back.end());
    std::unordered_set<std::string> in_old(old_words.begin(), old_words.end());
    for (const std::string &w : cand) {
        if (fresh.size() == 110000)
            break;
        big.push_back(w);
        if (!in_old.count(w))
            fresh.push_back(w);
    }
    // The run reads its list as one batch and adds the new words in key
    // order: its commits hold a first part of them in that order.
    std::sort(fresh.begin(), fresh.end());
    std::vector<std::string> extra;
    for (const char *w : {"QZXJV", "XQZZY", "JQXKZW"})
        if (!in_list.count(w))
            extra.push_back(w);
    ASSERT_EQ(extra.size(), 3u);
    const long n_fresh = static_cast<long>(fresh.size());
    ASSERT_GT(n_fresh, 5 * every);

    TempDir tmp;
    const std::string dir = tmp.path();
    write_file(tmp.at("old.txt"), lines(old_words));
    write_file(tmp.at("big.txt"), lines(big));
    write_file(tmp.at("extra.txt"), lines(extra));
    ProcResult r = run_in(dir, {qvfl, "old.txt", "-fw"});
    ASSERT_EQ(r.status, 0) << r.out;
    const std::string old_db = read_file(tmp.at("W.DB")), old_idx = read_file(tmp.at("W.IDX"));
    const std::string old_w = read_file(tmp.at("w"));
    ASSERT_EQ(old_w, word_file_list(old_words));
    WordSet all(old_words.begin(), old_words.end());
    all.insert(fresh.begin(), fresh.end());
    const std::string new_w = word_file_bytes(all);

    auto restore = [&] {
        for (const auto &e : fs::directory_iterator(dir))
            if (e.path().extension() != ".txt")
                fs::remove_all(e.path());
        write_file(tmp.at("W.DB"), old_db);
        write_file(tmp.at("W.IDX"), old_idx);
        write_file(tmp.at("w"), old_w);
    };
    std::vector<std::string> args = {"big.txt", "-fw"};
    if (!rebuild)
        args.push_back("-i");

    // The length of a whole run, to spread the kill points over, and the
    // moments its journal was emptied (its commits) and its end, to put
    // half of the points close to one of them: from the middle one of three
    // runs, as their lengths vary.
    struct Timing {
        long whole;
        std::vector<long> commits;
    };
    std::vector<Timing> timings;
    for (int i = 0; i < 3; i++) {
        restore();
        auto t0 = std::chrono::steady_clock::now();
        auto since = [&] {
            return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0)
                .count();
        };
        Running run = start_loader(dir, args, tmp.at("run.out"));
        Timing t;
        bool open_jnl = false;
        while (still_running(run)) {
            std::error_code ec;
            auto size = fs::file_size(tmp.at("W.JNL"), ec);
            bool now_open = !ec && size > 0;
            if (open_jnl && !now_open)
                t.commits.push_back(since());
            open_jnl = now_open;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        t.whole = since();
        t.commits.push_back(t.whole); // the end: the rename of the word file, the close
        ProcResult ended = finish(run, -1);
        ASSERT_EQ(ended.status, 0) << ended.out;
        timings.push_back(t);
    }
    std::sort(timings.begin(), timings.end(), [](const Timing &a, const Timing &b) { return a.whole < b.whole; });
    const long whole = timings[1].whole;
    const std::vector<long> commits = timings[1].commits;
    ASSERT_TRUE(read_file(tmp.at("w")) == (rebuild ? new_w : old_w));

    const bool long_run = env_long("QV_KILL_LONG", 0) != 0;
    const unsigned seed =
        static_cast<unsigned>(env_long("QV_KILL_SEED", long_run ? static_cast<long>(std::time(nullptr)) : 20261221));
    const int points = static_cast<int>(env_long("QV_KILL_POINTS", long_run ? 400 : 50));
    std::printf("%s runs of %ld new words, %.0f ms each, commits seen at (and end)", rebuild ? "full" : "-i", n_fresh,
                whole / 1000.0);
    for (long c : commits)
        std::printf(" %.0f", c / 1000.0);
    std::printf(" ms; seed %u (QV_KILL_SEED), %d points\n", seed, points);
    std::mt19937 rng(seed);
    std::map<std::string, Row> table;
    int failures = 0;
    for (int k = 0; k < points && failures < 3; k++) {
        restore();
        long at = static_cast<long>(rng() % static_cast<unsigned>(whole + 1));
        if (rng() % 2) // within 4 ms of a commit or the end
            at = std::max(0L, commits[rng() % commits.size()] - 4000 + static_cast<long>(rng() % 8001));
        Running run = start_loader(dir, args, tmp.at("run.out"));
        std::this_thread::sleep_for(std::chrono::microseconds(at));
        kill(run.pid, SIGKILL);
        const ProcResult killed = finish(run, -1);
        const bool finished = killed.status < 128; // it exited rather than being killed
        const std::string where = "seed " + std::to_string(seed) + ", point " + std::to_string(k) + ", kill at " +
                                  std::to_string(at / 1000) + " ms";
        const bool building = killed.out.find("Building cross word file") != std::string::npos;
        const bool journal = fs::exists(tmp.at("W.JNL")) && fs::file_size(tmp.at("W.JNL")) > 0;
        const std::string w_after = read_file(tmp.at("w"));
        const bool w_new = rebuild && w_after == new_w;
        std::string errors;
        auto expect = collect_into(errors);
        expect(!finished || killed.status == 0, "the run ended by itself with " + std::to_string(killed.status));
        expect(w_after == old_w || w_new,
               "a word file of " + std::to_string(w_after.size()) + " bytes, neither old nor new");

        ProcResult next = run_in(dir, {qvfl, "extra.txt", "-fw"});
        expect(next.status == 0, "the next run ends with " + std::to_string(next.status) + ":\n" + next.out);
        const bool recovered = next.out.find(recovery_line) != std::string::npos;
        expect(!recovered || journal, "the next run recovered, but the kill left no journal");
        expect(!fs::exists(tmp.at("W.JNL")), "the next run left a journal");
        ProcResult check = run_in(dir, {qvfl, "-c", "-fw"});
        expect(check.status == 0, "the check ends with " + std::to_string(check.status) + ":\n" + check.out);

        // The database as the next run's word file shows it: the old words,
        // the three, and a committed part of the killed run's words.
        const std::string w_next = read_file(tmp.at("w"));
        std::vector<std::string> held = word_file_words(w_next);
        long kept = static_cast<long>(held.size()) - static_cast<long>(old_words.size() + extra.size());
        expect(kept == n_fresh || (kept >= 0 && kept % every == 0),
               std::to_string(kept) + " of the killed run's words kept");
        if (kept >= 0 && kept <= n_fresh) {
            WordSet want(old_words.begin(), old_words.end());
            want.insert(extra.begin(), extra.end());
            want.insert(fresh.begin(), fresh.begin() + kept);
            expect(w_next == word_file_bytes(want),
                   "the database is not the old words, the three and the first " + std::to_string(kept) + " new ones");
        }
        expect(check.out.find("Database w: " + std::to_string(held.size()) + " records") != std::string::npos,
               "the check counts other records than the word file has:\n" + check.out);
        expect(!(building || w_new) || kept == n_fresh, "the word file was rebuilt before the last commit");
        if (!errors.empty()) {
            ADD_FAILURE() << where << (finished ? " (the run had finished)" : "") << ":\n" << errors;
            failures++;
        }

        std::string row;
        if (finished)
            row = "finished before the kill";
        else if (w_new)
            row = "killed after the word file was replaced";
        else if (building)
            row = "killed during the rebuild";
        else if (kept == n_fresh)
            row = "killed after the last commit";
        else if (kept == 0)
            row = "killed before the first commit";
        else
            row = "killed after the commit of " + std::to_string(kept) + " words";
        std::printf("  point %3d at %4ld ms: %s%s%s\n", k, at / 1000, row.c_str(), journal ? ", journal left" : "",
                    recovered ? ", recovered" : "");
        Row &t = table[row];
        t.points++;
        t.journal += journal;
        t.recovered += recovered;
    }
    std::printf("%s runs, %d points (seed %u):\n  points  journal  recovered\n", rebuild ? "full" : "-i", points, seed);
    for (const auto &[what, t] : table)
        std::printf("  %6d  %7d  %9d  %s\n", t.points, t.journal, t.recovered, what.c_str());
}

INSTANTIATE_TEST_SUITE_P(Loader, KilledLoader, ::testing::Values(false, true),
                         [](const auto &p) { return std::string(p.param ? "Rebuild" : "DashI"); });

} // namespace
