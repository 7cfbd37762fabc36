// crash_test.cpp -- the loader's runs cut short by a power loss after any
// of their disk operations.
//
// Each scenario makes its database with a normal load first (or starts with
// none), then runs the loader in a child with the recording file table
// (crashfs.h). For a crash after each operation of that run (a sample of
// them by default; every one with QV_CRASH_LONG=1) a few of the states a
// power loss could leave are made in a fresh directory: everything kept,
// only what was synced, and random choices of lost and torn writes and
// entries. In each, from children running the real code:
//
//   - the database opens (for a new database it may be absent instead: then
//     a fresh load of the same input must complete), its index passes the
//     tree checker, both indexes hold the same words and it closes;
//   - its words are exactly those of a commit: the words before the run or
//     after it (after a control break: those up to the break), and never
//     fewer than the last commit that had finished before the crash (the
//     journal cut to nothing and synced);
//   - the word file, where there is one, is the old one or the whole new
//     one, and the new one only with the new words committed;
//   - the database checker (qvcheck) finds it sound (a word file that is
//     legitimately behind the database, the old one, is set aside for it);
//   - the loader's next run (-i, an empty input) ends with status 0, and
//     leaves the words as they were.
//
// Every failing state is reported with its crash point, the writes and
// entries it lost, and what failed. The numbers of points, states and
// outcomes are printed. QV_CRASH_SEED sets the seed of the random states;
// QV_CRASH_TRACE=1 prints each run's operations.
#include "cbt.h"
#include "crashfs.h"
#include "isam.h"
#include "isamint.h"
#include "loadfix.h"
#include "proc.h"
#include "qvfl.h"
#include "tmpdir.h"
#include "wordfile.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Scenario {
    const char *name;
    bool existing;    // on a database made first by a normal load
    bool index_only;  // -i: the word file is not rebuilt
    long break_at;    // control break at the start of this transaction; 0: none
    long commit_every; // the loader commits every so many new words; 0: as it does
    long batch = 0;    // batches of so many bytes; 0: as the loader has them
};

void PrintTo(const Scenario &sc, std::ostream *os)
{
    *os << sc.name;
}

const Scenario scenarios[] = {
    {"SecondLoad", true, false, 0, 0},
    {"SecondLoadIndexOnly", true, true, 0, 0},
    {"ControlBreak", true, false, 3, 30},
    {"NewDatabase", false, false, 0, 0},
    {"CommitsOnTheWay", true, false, 0, 70},
    // Batches of some twenty words: the run sorts its input through a file
    // before it makes the database.
    {"NewDatabaseSorted", false, false, 0, 70, 256},
};

// ---- The run, recorded ------------------------------------------------------------

long break_after = 0;
long headers = 0;
int journal_file = -1;

// Control break, as the handler gives it, as the Nth transaction begins
// (its journal header is written at the journal's start): the run has
// committed some words and is adding more.
void break_hook(const cf_op &op, std::size_t)
{
    if ((op.kind == CF_CREATE || op.kind == CF_BIND) && op.path.size() > 6 &&
        op.path.compare(op.path.size() - 6, 6, "/W.JNL") == 0)
        journal_file = op.file;
    if (op.kind == CF_WRITE && op.file == journal_file && op.off == 0 && ++headers == break_after)
        iflag = 1;
}


// ---- What a state holds, from a child -------------------------------------------------

struct Look {
    std::string failure;          // why the child's look failed, or ""
    bool absent = false;          // no database: opening says "File not found"
    bool recovered = false;       // the open put the files back
    std::vector<std::string> missing; // indexes not made yet
    std::set<std::string> words;  // as lenidx gives them (or widx, without lenidx)
    std::string wordfile;         // "none", "matches" (a rebuild of these words), "other"
    int check = -1;               // qvcheck's result
    std::string out;              // the child's output
};

// Open the database "w" in dir, walk both indexes, close, then qvcheck.
// Lines starting with "@" carry the findings.
Look look_at(const std::string &dir)
{
    ProcResult r = run_child(dir, [&] {
        auto fail = [](const std::string &why) {
            std::printf("\n@fail %s\n", why.c_str());
            std::fflush(stdout);
            _exit(0);
        };
        if (isaminit(30, 512) != 1)
            fail("isaminit");
        void *h = iopen_db("w");
        if (!h) {
            if (isam_errno == ISAM_NOFILE && !fs::exists("W.DB")) {
                std::printf("\n@absent\n");
                std::fflush(stdout);
                _exit(0);
            }
            fail(std::string("the database does not open: ") + isammsg(isam_errno) +
                 (fs::exists("W.DB") ? "" : " (and W.DB is gone)"));
        }
        Db_Handle *db = static_cast<Db_Handle *>(h);
        if (irecovered(h))
            std::printf("\n@recovered\n");
        if (!db->cattree)
            fail(std::string("the index side does not open: ") + isammsg(isam_errno));
        char msg[200];
        if (cbcheck(db->cattree, msg, sizeof msg) != 1)
            fail(std::string("the tree checker: ") + msg);
        WordSet by_len, by_word;
        for (const char *name : {"lenidx", "widx"}) {
            void *ix = ihandle(h, name);
            if (!ix && isam_errno == ISAM_NOINDEX) {
                // A run that made the database committed it before its
                // indexes were all there; the next run makes the rest.
                std::printf("\n@missing %s\n", name);
                continue;
            }
            if (!ix)
                fail(std::string("no index ") + name + ": " + isammsg(isam_errno));
            char buf[35];
            char *flds[5];
            WordSet &set = name[0] == 'l' ? by_len : by_word;
            int rc = ifindhead(h, ix);
            for (; rc == 1; rc = ifindnext(h, ix)) {
                if (igetrec(h, ix, flds, buf, 30) != 1 || !flds[0])
                    fail(std::string("igetrec on ") + name + ": " + isammsg(isam_errno));
                set.insert(flds[0]);
            }
            if (rc != -3)
                fail(std::string("the walk of ") + name + " ends with " + std::to_string(rc) + ": " +
                     isammsg(isam_errno));
        }
        if (!ihandle(h, "lenidx"))
            by_len = by_word;
        else if (!ihandle(h, "widx"))
            by_word = by_len;
        if (by_len != by_word)
            fail("lenidx holds " + std::to_string(by_len.size()) + " words, widx " + std::to_string(by_word.size()));
        for (const std::string &w : by_len)
            std::printf("@word %s\n", w.c_str());
        if (iclose_db(h) != 1)
            fail(std::string("the close fails: ") + isammsg(isam_errno));
        isamexit();
        // A word file behind the database is no fault of the database.
        std::string wf = "none";
        if (fs::exists("w"))
            wf = read_file("w") == word_file_bytes(by_len) ? "matches" : "other";
        std::printf("@wordfile %s\n", wf.c_str());
        std::fflush(stdout);
        if (wf == "other" && std::rename("w", "w.hid") != 0)
            fail("the word file cannot be set aside");
        int c = qvcheck("w");
        if (wf == "other" && std::rename("w.hid", "w") != 0)
            fail("the word file cannot be put back");
        std::printf("\n@check %d\n", c);
        std::fflush(stdout);
        _exit(0);
    });
    Look l;
    l.out = r.out;
    if (r.timed_out || r.status != 0) {
        l.failure = r.timed_out ? "the look at the database hangs"
                                : "the look at the database ends with status " + std::to_string(r.status);
        return l;
    }
    std::istringstream in(r.out);
    std::string line;
    bool checked = false;
    while (std::getline(in, line)) {
        if (line.rfind("@fail ", 0) == 0)
            l.failure = line.substr(6);
        else if (line == "@absent")
            l.absent = true;
        else if (line.rfind("@missing ", 0) == 0)
            l.missing.push_back(line.substr(9));
        else if (line == "@recovered")
            l.recovered = true;
        else if (line.rfind("@word ", 0) == 0)
            l.words.insert(line.substr(6));
        else if (line.rfind("@wordfile ", 0) == 0)
            l.wordfile = line.substr(10);
        else if (line.rfind("@check ", 0) == 0) {
            l.check = std::atoi(line.c_str() + 7);
            checked = true;
        }
    }
    if (l.failure.empty() && !l.absent && !checked)
        l.failure = "the look at the database ended early";
    return l;
}

// ---- Checking the states -----------------------------------------------------------

std::string serialize(const cf_files &files)
{
    std::string s;
    for (const auto &[name, bytes] : files)
        s += name + '\0' + std::to_string(bytes.size()) + '\0' + bytes;
    return s;
}

std::string count_words(const std::set<std::string> &w)
{
    return std::to_string(w.size()) + " words";
}

// A look in one line: what failed, or what was found.
std::string summary(const Look &l)
{
    if (!l.failure.empty())
        return l.failure;
    if (l.absent)
        return "no database";
    return count_words(l.words) + ", word file " + l.wordfile + ", qvcheck " + std::to_string(l.check) +
           (l.missing.empty() ? "" : ", index " + l.missing[0] + " missing");
}

struct Expect {
    std::set<std::string> before, after;  // the committed word sets
    std::vector<std::set<std::string>> between; // those of commits on the way
    std::string old_file;                 // the word file before ("" for none)
    std::string new_file;                 // the one the run writes ("" for none)
    const Scenario *sc;
    std::vector<std::string> input;       // the run's input, for a fresh load
};

// What the checks found in one state: "" when it passed, and an outcome.
struct Verdict {
    std::string failure;
    std::string outcome;
};

// The last commit finished before a crash: whether there was one (or a
// database before the run), and its words.
struct Floor {
    bool any = false;
    std::set<std::string> words;
};

// The full check of one materialized state, given the words that must be
// there at least.
Verdict check_state(const std::string &dir, const cf_files &files, const Expect &x, const Floor &least)
{
    const std::set<std::string> &floor = least.words;
    Verdict v;
    auto it = files.find("w");
    std::string wf = it == files.end() ? "" : it->second;
    std::string wf_is = it == files.end()                            ? "no word file"
                        : wf == x.old_file && !x.old_file.empty()   ? "the old word file"
                        : wf == x.new_file && !x.new_file.empty()   ? "the new word file"
                                                                    : "";
    if (it == files.end() && !x.old_file.empty()) {
        v.failure = "the word file is gone";
        return v;
    }
    if (wf_is.empty()) {
        v.failure = "the word file (" + std::to_string(wf.size()) + " bytes) is neither the old one (" +
                    std::to_string(x.old_file.size()) + ") nor the new one (" + std::to_string(x.new_file.size()) + ")";
        return v;
    }
    Look l = look_at(dir);
    if (!l.failure.empty()) {
        v.failure = l.failure;
        return v;
    }
    if (l.absent) {
        if (x.sc->existing) {
            v.failure = "the database is gone";
            return v;
        }
        if (least.any) {
            v.failure = "the database is gone after a commit of " + count_words(floor);
            return v;
        }
        // A database that never was complete: a fresh load makes it.
        ProcResult r = run_loader(dir, x.input);
        if (r.status != 0) {
            v.failure = "with no database, a fresh load ends with status " + std::to_string(r.status) + ":\n" + r.out;
            return v;
        }
        Look again = look_at(dir);
        if (!again.failure.empty() || again.absent || again.words != x.after || again.wordfile != "matches" ||
            again.check != 0) {
            v.failure = "after a fresh load: " + summary(again);
            return v;
        }
        v.outcome = "no database; a fresh load completes";
        return v;
    }
    std::string which = l.words == x.before ? "the words before" : l.words == x.after ? "the words after" : "";
    for (std::size_t k = 0; k < x.between.size() && which.empty(); k++)
        if (l.words == x.between[k])
            which = "the words of a commit on the way";
    if (which.empty()) {
        v.failure = "it holds " + count_words(l.words) + ", neither the " + count_words(x.before) + " before nor the " +
                    count_words(x.after) + " after";
        return v;
    }
    if (!std::includes(l.words.begin(), l.words.end(), floor.begin(), floor.end())) {
        v.failure = "it holds " + which + " (" + count_words(l.words) + "), fewer than the " + count_words(floor) +
                    " of the last finished commit";
        return v;
    }
    if (wf_is == "the new word file" && l.words != x.after) {
        v.failure = "the new word file is there, but the database holds " + which;
        return v;
    }
    if (!l.missing.empty() && (x.sc->existing || !l.words.empty())) {
        v.failure = "the index " + l.missing[0] + " is missing";
        return v;
    }
    // A database committed before its indexes were all made is checked
    // once the next run has made them.
    if (l.check != 0 && l.missing.empty()) {
        v.failure = "qvcheck finds problems (" + std::to_string(l.check) + "):\n" + l.out;
        return v;
    }
    ProcResult r = run_loader(dir, {"e.txt", "-i", "-fw"});
    if (r.status != 0) {
        v.failure = "the next run ends with status " + std::to_string(r.status) + ":\n" + r.out;
        return v;
    }
    Look again = look_at(dir);
    if (!again.failure.empty() || again.words != l.words || !again.missing.empty() || again.check != 0) {
        v.failure = "after the next run: " + summary(again);
        return v;
    }
    v.outcome = std::string(l.recovered ? "put back; " : "") + which + ", " + wf_is +
                (l.missing.empty() ? "" : ", an index to be made");
    return v;
}

// Commits finished by the run: the operation that syncs the journal after
// it was cut to nothing.
std::vector<std::size_t> commits(const std::vector<cf_op> &ops)
{
    std::map<int, std::int64_t> jnl; // journal files and their lengths
    std::vector<std::size_t> v;
    for (std::size_t i = 0; i < ops.size(); i++) {
        const cf_op &op = ops[i];
        bool is_jnl = op.path.size() > 4 && op.path.compare(op.path.size() - 4, 4, ".JNL") == 0;
        if ((op.kind == CF_CREATE || op.kind == CF_BIND) && is_jnl)
            jnl[op.file] = 0;
        if (!jnl.count(op.file))
            continue;
        if (op.kind == CF_WRITE)
            jnl[op.file] = std::max<std::int64_t>(jnl[op.file], op.off + static_cast<std::int64_t>(op.data.size()));
        else if (op.kind == CF_TRUNC)
            jnl[op.file] = op.off;
        else if (op.kind == CF_FSYNC && jnl[op.file] == 0)
            v.push_back(i);
    }
    return v;
}

std::uint64_t env_seed()
{
    const char *s = std::getenv("QV_CRASH_SEED");
    if (s && *s)
        return std::strtoull(s, nullptr, 10);
    return 20240611;
}

bool long_run()
{
    const char *s = std::getenv("QV_CRASH_LONG");
    return s && *s && std::strcmp(s, "0") != 0;
}

class Crash : public ::testing::TestWithParam<Scenario> {};

TEST_P(Crash, EveryStateIsACommittedOne)
{
    const Scenario &sc = GetParam();
    SmallBatches small(sc.batch ? sc.batch : batch_bytes);
    const bool full = long_run();
    const std::uint64_t seed = env_seed();
    const int randoms = full ? 8 : 4;
    auto started = std::chrono::steady_clock::now();

    TempDir run, keep;
    const std::string dir = run.path();
    const std::string old_text = make_text(7, 300);
    const std::string text = make_text(11, 300) + " " + old_text.substr(0, 300);
    Expect x;
    x.sc = &sc;
    x.input = {"in.txt", "-fw"};
    if (sc.existing) {
        write_file(run.at("in.txt"), old_text);
        ProcResult r = run_loader(dir, {"in.txt", "-fw"});
        ASSERT_EQ(r.status, 0) << r.out;
        WordSet ws = loader_words(old_text);
        x.before.insert(ws.begin(), ws.end());
        x.old_file = read_file(run.at("w"));
        ASSERT_EQ(x.old_file, word_file_bytes(ws));
    }
    write_file(run.at("in.txt"), text);
    write_file(run.at("e.txt"), "");
    const cf_files before = cf_snapshot(dir);

    // The run, recorded.
    const std::string recfile = keep.at("rec");
    std::vector<std::string> args = {"in.txt", "-fw"};
    if (sc.index_only)
        args.push_back("-i");
    ProcResult r = run_child(dir, [&] {
        cf_install();
        cf_save_at_exit(recfile);
        break_after = sc.break_at;
        if (sc.break_at) {
            cf_set_hook(break_hook);
            batch_bytes = 256; // batches of some twenty words, so that the break comes inside the input
        }
        if (sc.commit_every)
            commit_every = sc.commit_every;
        loader_main(args);
    });
    std::vector<cf_op> ops;
    ASSERT_TRUE(cf_load(recfile, ops)) << r.out;
    if (sc.break_at) {
        ASSERT_EQ(r.status, 8) << r.out;
        ASSERT_NE(r.out.find("QVF50  Control break hit"), std::string::npos) << r.out;
    } else {
        ASSERT_EQ(r.status, 0) << r.out;
    }

    // Replayed to its end, the recording gives the files the run left: no
    // change went past the file table.
    {
        cf_model m(before, dir, ops);
        m.advance(ops.size() - 1);
        std::mt19937_64 unused(0);
        cf_files host = cf_snapshot(dir);
        EXPECT_EQ(m.state(CF_ALL, unused).files, host) << "the recording misses a change the run made";
    }

    // The words after the run: all of the input's, or those up to the break
    // (the close after a break adds every word read so far).
    std::vector<std::string> order;
    if (sc.break_at) {
        std::set<std::string> seen(x.before.begin(), x.before.end());
        for (const std::string &w : loader_word_list(text))
            if (seen.insert(w).second)
                order.push_back(w);
    } else {
        order = add_order(text, x.before, !sc.existing);
    }
    {
        WordSet all = loader_words(text);
        std::set<std::string> from_order(x.before), want(all.begin(), all.end());
        from_order.insert(order.begin(), order.end());
        want.insert(x.before.begin(), x.before.end());
        ASSERT_EQ(from_order, want);
    }
    Look end = look_at(dir);
    ASSERT_EQ(end.failure, "") << end.out;
    x.after = x.before;
    if (sc.break_at) {
        std::size_t n = end.words.size() - x.before.size();
        ASSERT_GT(n, 0u);
        ASSERT_LT(n, order.size());
        x.after.insert(order.begin(), order.begin() + static_cast<long>(n));
    } else {
        x.after.insert(order.begin(), order.end());
    }
    ASSERT_EQ(end.words, x.after);
    ASSERT_EQ(end.check, 0) << end.out;
    WordSet after_ws(x.after.begin(), x.after.end());
    const bool rebuilds = !sc.index_only && !sc.break_at;
    if (rebuilds)
        x.new_file = word_file_bytes(after_ws);
    ASSERT_EQ(fs::exists(run.at("w")) ? read_file(run.at("w")) : "", rebuilds ? x.new_file : x.old_file);

    if (const char *t = std::getenv("QV_CRASH_TRACE"); t && *t)
        for (std::size_t i = 0; i < ops.size(); i++)
            std::printf("%s\n", cf_describe(ops, i, dir).c_str());

    // The words each commit made durable, from the files as the run had
    // them right after it.
    const std::vector<std::size_t> done = commits(ops);
    ASSERT_FALSE(done.empty());
    std::map<std::size_t, std::set<std::string>> committed;
    {
        cf_model m(before, dir, ops);
        std::mt19937_64 unused(0);
        for (std::size_t c : done) {
            m.advance(c);
            TempDir t;
            cf_materialize(m.state(CF_ALL, unused).files, t.path());
            Look l = look_at(t.path());
            ASSERT_EQ(l.failure, "") << cf_describe(ops, c, dir) << "\n" << l.out;
            ASSERT_FALSE(l.absent) << cf_describe(ops, c, dir);
            bool between = std::includes(l.words.begin(), l.words.end(), x.before.begin(), x.before.end()) &&
                           std::includes(x.after.begin(), x.after.end(), l.words.begin(), l.words.end());
            EXPECT_TRUE(l.words == x.before || l.words == x.after || (sc.commit_every && between))
                << "the commit at " << cf_describe(ops, c, dir) << " holds " << count_words(l.words);
            if (l.words != x.before && l.words != x.after)
                x.between.push_back(l.words);
            committed[c] = l.words;
        }
    }

    // The crash points: every change, or in the quick run every change but
    // a write, the write before each of those, and a sample of the rest.
    const std::vector<std::size_t> changes = cf_changes(ops);
    std::vector<std::size_t> points;
    if (full) {
        points = changes;
    } else {
        std::mt19937_64 pick(seed ^ 0x5eed);
        std::set<std::size_t> chosen;
        std::vector<std::size_t> writes;
        for (std::size_t k = 0; k < changes.size(); k++) {
            if (ops[changes[k]].kind != CF_WRITE) {
                chosen.insert(changes[k]);
                if (k > 0)
                    chosen.insert(changes[k - 1]);
            } else {
                writes.push_back(changes[k]);
            }
        }
        std::shuffle(writes.begin(), writes.end(), pick);
        for (std::size_t k = 0; k < writes.size() && k < 40; k++)
            chosen.insert(writes[k]);
        chosen.insert(changes.back());
        points.assign(chosen.begin(), chosen.end());
    }

    std::map<std::string, Verdict> seen; // by the state's files
    std::map<std::string, int> outcomes;
    int states = 0, checked = 0, failures = 0;
    cf_model m(before, dir, ops);
    for (std::size_t p : points) {
        m.advance(p);
        Floor floor{sc.existing, x.before};
        for (auto &[c, words] : committed)
            if (c <= p)
                floor = {true, words};
        for (int j = 0; j < 2 + randoms; j++) {
            std::uint64_t s = seed * 1000003u + p * 131u + static_cast<unsigned>(j);
            std::mt19937_64 rng(s);
            cf_state st = m.state(j == 0 ? CF_ALL : j == 1 ? CF_SYNCED : CF_RANDOM, rng);
            std::string key = serialize(st.files) + '\0' + (floor.any ? "c" : "n") + std::to_string(floor.words.size());
            auto hit = seen.find(key);
            if (hit == seen.end()) {
                TempDir t;
                cf_materialize(st.files, t.path());
                hit = seen.emplace(key, check_state(t.path(), st.files, x, floor)).first;
                states++;
            }
            const Verdict &v = hit->second;
            checked++;
            if (v.failure.empty()) {
                outcomes[v.outcome]++;
                continue;
            }
            outcomes["FAILS: " + v.failure.substr(0, v.failure.find('\n'))]++;
            if (++failures <= 12)
                ADD_FAILURE() << sc.name << ": crash after " << cf_describe(ops, p, dir) << " (" << ops.size()
                              << " operations); state " << st.how << " (seed " << s << ", QV_CRASH_SEED=" << seed
                              << "): " << v.failure;
        }
    }
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::printf("%s: %zu operations, %zu changes, %zu commits; %zu crash points, %d states checked, %d of them "
                "distinct and opened, %d failing (%s run, seed %llu, %.1f s)\n",
                sc.name, ops.size(), changes.size(), done.size(), points.size(), checked, states, failures,
                full ? "long" : "quick", static_cast<unsigned long long>(seed), secs);
    for (const auto &[what, k] : outcomes)
        std::printf("  %6d  %s\n", k, what.c_str());
    EXPECT_EQ(failures, 0);
}

INSTANTIATE_TEST_SUITE_P(Loader, Crash, ::testing::ValuesIn(scenarios),
                         [](const auto &p) { return std::string(p.param.name); });

} // namespace
