// sweep_test.cpp -- the loader's whole run with every file call and every
// allocation failing in turn.
//
// Each fault point runs qvfl_main in a child process: the Nth call of one
// kind fails (once, and from there on), N counting up from 1 until a run no
// longer reaches its fault. Every run must end with status 0 or 8 and the
// message of the step that failed, followed by the record store's line; the
// word file must be the old one or the whole new one; and the database must
// afterwards open and pass the tree checker with every word it held before,
// or refuse to open with an error of its own. The outcome of every point is
// printed. Under the sanitizers the sweep is thinned (see below).
#include "cbt.h"
#include "child.h"
#include "faults.h"
#include "isam.h"
#include "isamint.h"
#include "loadfix.h"
#include "qvfl.h"
#include "tmpdir.h"
#include "wordfile.h"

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

// Words of 2 to 13 letters from a fixed generator, some of them twice.
std::string make_text(unsigned seed, int count)
{
    std::string text;
    for (int i = 0; i < count; i++) {
        seed = seed * 1103515245u + 12345u;
        int len = 2 + static_cast<int>((seed >> 16) % 12);
        for (int k = 0; k < len; k++) {
            seed = seed * 1103515245u + 12345u;
            text += static_cast<char>('a' + (seed >> 16) % 26);
        }
        text += (i % 7 == 0) ? "\n" : " ";
        if (i % 23 == 0)
            text += "Repeated ";
    }
    return text;
}

enum Kind { K_OPEN, K_READ, K_WRITE, K_SEEK, K_CLOSE, K_UNLINK, K_SHORT, K_HEAP };
const char *const kind_name[] = {"open", "read", "write", "seek", "close", "unlink", "short write", "allocation"};

struct Point {
    ChildResult run;
    bool hit = false;
};

// The run of the loader in a child, with one fault installed there.
Point run_point(const std::string &dir, Kind kind, long n, bool sticky)
{
    Point p;
    p.run = run_child(
        [&] {
            if (chdir(dir.c_str()) != 0)
                _exit(126);
            // Said last, after the store's own shutdown at exit has run.
            std::atexit([] {
                std::fflush(stdout);
                const char *m = (ff_hit() || hf_hit()) ? "\n@hit\n" : "\n@miss\n";
                if (write(1, m, std::strlen(m)) < 0)
                    _exit(99);
            });
            switch (kind) {
            case K_HEAP: hf_install(n, sticky); break;
            case K_SHORT: ff_install(FF_WRITE, n, sticky, FF_SHORT); break;
            default: ff_install(1u << kind, n, sticky); break;
            }
            char a0[] = "qvfl", a1[] = "in.txt", a2[] = "-fw";
            char *argv[] = {a0, a1, a2, nullptr};
            qvfl_main(3, argv);
        },
        60);
    std::size_t at = p.run.out.rfind("\n@");
    if (at != std::string::npos) {
        p.hit = p.run.out.compare(at, 6, "\n@hit\n") == 0;
        p.run.out.erase(at);
    }
    return p;
}

// What the database says for itself after a run, from a child with no
// faults: "ok", or the reason it cannot be opened, or what is wrong with it.
std::string db_state(const std::string &dir, const std::set<std::string> &must_hold)
{
    ChildResult r = run_child([&] {
        if (chdir(dir.c_str()) != 0)
            _exit(126);
        void *h = iopen_db("w");
        if (!h) {
            std::printf("fails to open: %s", isammsg(isam_errno));
            std::exit(0);
        }
        Db_Handle *db = static_cast<Db_Handle *>(h);
        void *ix = ihandle(h, "widx");
        if (!ix) {
            std::printf("fails to open: %s", isammsg(isam_errno));
            std::exit(0);
        }
        char msg[200];
        if (cbcheck(db->cattree, msg, sizeof msg) != 1) {
            std::printf("damaged: %s", msg);
            std::exit(0);
        }
        for (const std::string &w : must_hold) {
            char word[25], len[2] = {static_cast<char>(w.size() + 32), 0};
            std::strcpy(word, w.c_str());
            char *rec[] = {word, len, nullptr};
            if (ifindkey(h, ix, rec) != 2) {
                std::printf("lost %s", word);
                std::exit(0);
            }
        }
        std::printf("ok");
        std::exit(0);
    });
    return r.status == 0 ? r.out : "checking ended with status " + std::to_string(r.status) + ": " + r.out;
}

std::string last_line(const std::string &out)
{
    std::istringstream in(out);
    std::string line, prev, last;
    while (std::getline(in, line))
        if (!line.empty()) {
            prev = last;
            last = line;
        }
    return prev.empty() ? last : prev + " / " + last;
}

struct Scenario {
    const char *name;
    bool existing;  // load into a database that holds words already
};

class Sweep : public ::testing::TestWithParam<std::tuple<Scenario, Kind>> {};

TEST_P(Sweep, EveryFaultEndsCleanly)
{
    auto [sc, kind] = GetParam();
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
    WordSet old_words, all_words = loader_words(text);
    std::string old_file;
    std::map<std::string, std::string> before;
    if (sc.existing) {
        write_file(tmp.at("in.txt"), old_text);
        ChildResult r = run_child([&] {
            if (chdir(dir.c_str()) != 0)
                _exit(126);
            char a0[] = "qvfl", a1[] = "in.txt", a2[] = "-fw";
            char *argv[] = {a0, a1, a2, nullptr};
            qvfl_main(3, argv);
        });
        ASSERT_EQ(r.status, 0) << r.out;
        old_words = loader_words(old_text);
        for (const std::string &w : old_words)
            all_words.insert(w);
        old_file = read_file(tmp.at("w"));
        ASSERT_EQ(old_file, word_file_bytes(old_words));
        for (const char *f : {"W.DB", "W.IDX", "w"})
            before[f] = read_file(tmp.at(f));
    }
    write_file(tmp.at("in.txt"), text);
    const std::string new_file = word_file_bytes(all_words);
    std::set<std::string> must_hold(old_words.begin(), old_words.end());

    std::map<std::string, int> outcomes;
    int points = 0;
    for (long n = 1;; n += step) {
        bool reached = false;
        for (bool sticky : {false, true}) {
            // Back to the state before the run.
            for (const auto &e : fs::directory_iterator(dir))
                if (e.path().filename() != "in.txt")
                    fs::remove_all(e.path());
            for (const auto &[f, bytes] : before)
                write_file(tmp.at(f), bytes);

            Point p = run_point(dir, kind, n, sticky);
            std::string where = std::string(kind_name[kind]) + " #" + std::to_string(n) + (sticky ? " on" : " once");
            if (!sticky)
                reached = p.hit;
            if (!p.hit && sticky)
                continue; // the same run as the one before
            points++;
            ASSERT_FALSE(p.run.timed_out) << where << ": hangs\n" << p.run.out;
            ASSERT_TRUE(p.run.status == 0 || p.run.status == 8) << where << ": status " << p.run.status << "\n"
                                                                  << p.run.out;
            if (p.run.status == 8) {
                EXPECT_TRUE(reports_failure(p.run.out)) << where << ": no message of a failing step\n" << p.run.out;
            }
            // The word file is the old one (or none) or the whole new one.
            std::string wf = fs::exists(tmp.at("w")) ? read_file(tmp.at("w")) : "(none)";
            if (p.run.status == 0) {
                EXPECT_EQ(wf, new_file) << where << ": a run that succeeded wrote a wrong word file";
            } else {
                EXPECT_TRUE(wf == new_file || wf == (sc.existing ? old_file : "(none)"))
                    << where << ": word file of " << wf.size() << " bytes\n" << p.run.out;
            }
            EXPECT_FALSE(fs::exists(tmp.at("w.$$$"))) << where << ": the temporary word file is left";

            std::string state = fs::exists(tmp.at("W.DB")) || sc.existing ? db_state(dir, must_hold) : "no database";
            bool fine = state == "ok" || state == "no database" || state.rfind("fails to open: ", 0) == 0;
            if (p.run.status == 0) {
                EXPECT_EQ(state, "ok") << where;
            }
            EXPECT_TRUE(fine) << where << ": " << state << "\n" << p.run.out;
            std::string ended = p.run.status == 0 ? "completes" : "status 8, " + last_line(p.run.out);
            std::printf("%s: %s; database %s\n", where.c_str(), ended.c_str(), state.c_str());
            outcomes[(p.run.status == 0 ? "completes; database " : "status 8; database ") +
                     state]++;
        }
        if (!reached)
            break;
    }
    std::printf("%s, %s faults: %d points\n", sc.name, kind_name[kind], points);
    for (const auto &[what, k] : outcomes)
        std::printf("  %5d  %s\n", k, what.c_str());
    EXPECT_GT(points, 0);
}

const Scenario scenarios[] = {{"NewDatabase", false}, {"ExistingDatabase", true}};

INSTANTIATE_TEST_SUITE_P(Loader, Sweep,
                         ::testing::Combine(::testing::ValuesIn(scenarios),
                                            ::testing::Values(K_OPEN, K_READ, K_WRITE, K_SEEK, K_CLOSE, K_UNLINK,
                                                              K_SHORT, K_HEAP)),
                         [](const auto &info) {
                             std::string k = kind_name[std::get<1>(info.param)];
                             for (char &c : k)
                                 if (c == ' ')
                                     c = '_';
                             return std::string(std::get<0>(info.param).name) + "_" + k;
                         });

} // namespace
