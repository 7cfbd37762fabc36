// means_test.cpp -- the real qvf's -m and -d over the meanings database
// as the system's package installs it.
#include "proc.h"
#include "tmpdir.h"
#include "tmuxscreen.h"
#include "wordfile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> v;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);)
        v.push_back(l);
    return v;
}

bool has(const std::vector<std::string> &v, const std::string &w)
{
    return std::find(v.begin(), v.end(), w) != v.end();
}

long index_of(const std::vector<std::string> &v, const std::string &w)
{
    auto it = std::find(v.begin(), v.end(), w);
    return it == v.end() ? -1 : it - v.begin();
}

class Means : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char *d = std::getenv("WNSEARCHDIR");
        std::string db = d && *d ? d : "/usr/share/wordnet";
        if (access((db + "/index.noun").c_str(), R_OK) != 0)
            GTEST_SKIP() << "the package wordnet-base is not installed";
    }
    ProcResult qvf(const std::vector<std::string> &args)
    {
        std::vector<std::string> argv = {QVF_BIN};
        argv.insert(argv.end(), args.begin(), args.end());
        return run_in(dir.path(), argv);
    }
    TempDir dir;
};

TEST_F(Means, RelatedWordsFilteredByPatterns)
{
    ProcResult r = qvf({"-m", "river", "????"});
    ASSERT_EQ(r.status, 0) << r.out;
    auto w = lines_of(r.out);
    for (const char *river : {"ARNO", "AVON", "NILE", "ODER"})
        EXPECT_TRUE(has(w, river)) << river << " in " << r.out;
    for (const auto &x : w)
        EXPECT_EQ(x.size(), 4u) << x;
    // Each word once; a plural clue is its singular.
    auto sorted = w;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end());
    EXPECT_EQ(qvf({"-m", "rivers", "????"}).out, r.out);

    EXPECT_TRUE(has(lines_of(qvf({"-m", "feline", "???"}).out), "CAT"));
    // Phrases that no word list holds are one run of letters.
    auto dessert = lines_of(qvf({"-m", "dessert", "-l", "8"}).out);
    EXPECT_TRUE(has(dessert, "TIRAMISU"));
    EXPECT_TRUE(has(dessert, "ICECREAM"));
    // -c counts; an anagram search filters as well.
    EXPECT_EQ(qvf({"-m", "river", "-c", "????"}).out, std::to_string(w.size()) + "\n");
    EXPECT_EQ(lines_of(qvf({"-m", "river", "-a", "LINE"}).out), std::vector<std::string>{"NILE"});
}

TEST_F(Means, SynonymsComeBeforeWordsAStepAway)
{
    // car: automobile is a synonym, a kind of car (a cab) one step away.
    ProcResult r = qvf({"--means", "car"});
    ASSERT_EQ(r.status, 0) << r.out;
    auto w = lines_of(r.out);
    long syn = index_of(w, "AUTOMOBILE"), step = index_of(w, "CAB");
    ASSERT_GE(syn, 0);
    ASSERT_GE(step, 0);
    EXPECT_LT(syn, step);
    EXPECT_FALSE(has(w, "CAR")); // the clue is no answer to itself

    // -v says how each is related, with a gloss.
    auto v = lines_of(qvf({"-m", "river", "-v", "NILE"}).out);
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(v[0].rfind("NILE (instance of river): ", 0), 0u) << v[0];
}

TEST_F(Means, ListOnlyKeepsToTheWordFile)
{
    write_file(dir.at("words"), word_file_list({"ARNO", "NILE", "CAT", "ICECREAM"}));
    ProcResult r = qvf({"-m", "river", "--list-only", "-w", "words"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(lines_of(r.out), (std::vector<std::string>{"ARNO", "NILE"}));
    EXPECT_EQ(qvf({"-m", "dessert", "--list-only", "-w", "words"}).out, "ICECREAM\n");
}

TEST_F(Means, DefineAndErrors)
{
    ProcResult d = qvf({"-d", "crane"});
    ASSERT_EQ(d.status, 0) << d.out;
    EXPECT_NE(d.out.find("crane, noun\n"), std::string::npos) << d.out;
    EXPECT_NE(d.out.find("wading bird"), std::string::npos) << d.out;
    EXPECT_NE(d.out.find("lifts and moves heavy objects"), std::string::npos) << d.out;
    EXPECT_NE(d.out.find("crane, verb\n"), std::string::npos) << d.out;
    EXPECT_NE(d.out.find("  1. "), std::string::npos) << d.out;

    for (auto args : {std::vector<std::string>{"-m", "xyzzyplugh"}, std::vector<std::string>{"-d", "xyzzyplugh"}}) {
        ProcResult u = qvf(args);
        EXPECT_EQ(u.status, 1) << u.out;
        EXPECT_NE(u.out.find("does not know 'xyzzyplugh'"), std::string::npos) << u.out;
    }
    // No database: a message that names the package, status 8.
    ProcResult m = run_in(dir.path(), {"/usr/bin/env", "WNSEARCHDIR=" + dir.path(), QVF_BIN, "-m", "river"});
    EXPECT_EQ(m.status, 8) << m.out;
    EXPECT_NE(m.out.find("wordnet-base"), std::string::npos) << m.out;
    // A damaged index: a message, status 8, never a crash.
    for (const char *f : {"index.noun", "data.noun", "index.verb", "data.verb", "index.adj", "data.adj", "index.adv",
                          "data.adv", "noun.exc", "verb.exc", "adj.exc", "adv.exc"})
        write_file(dir.at(f), "  1 header\nriver n 1 0 1 0 99999999  \n");
    ProcResult b = run_in(dir.path(), {"/usr/bin/env", "WNSEARCHDIR=" + dir.path(), QVF_BIN, "-m", "river"});
    EXPECT_EQ(b.status, 8) << b.out;
    EXPECT_NE(b.out.find("damaged"), std::string::npos) << b.out;
}

// The full-screen finder with a clue: Alt-M asks for it, the listings
// keep to its words, closest first, and an empty clue ends it.
TEST_F(Means, FullScreenClueKeepsTheListingToItsWords)
{
    write_file(dir.at("words"),
               word_file_list({"ARNO", "AUTO", "DOGS", "FISH", "HOOD", "JEEP", "NILE", "ROOF", "TAXI", "SHIP"}));
    Tmux t{dir, QVF_BIN};
    t.start();
    ASSERT_TRUE(t.wait_text("Press any key to continue...")) << t.screen();
    EXPECT_TRUE(t.wait_text("Alt-M            Keeps the words to a clue's meaning")) << t.screen();
    t.type("x");
    ASSERT_TRUE(t.wait_text("Enter word mask:")) << t.screen();
    // The result window's rows, the listing's words.
    auto listing = [&](const std::vector<std::string> &want) {
        return t.wait_for([&](const std::vector<std::string> &l) {
            std::vector<std::string> rows;
            for (int row = 4; row <= 22; row++) {
                std::string r = rtrim(at(l[static_cast<std::size_t>(row - 1)], 43, 26));
                if (!r.empty())
                    rows.push_back(r);
            }
            return rows == want;
        });
    };

    t.keys("M-m");
    ASSERT_TRUE(t.wait_text("Enter a clue (empty: none):")) << t.screen();
    t.type("xyzzyplugh");
    t.keys("Enter");
    ASSERT_TRUE(t.wait_row(25, "the meanings database does not know 'xyzzyplugh'")) << t.screen();
    t.keys("C-h C-h C-h C-h C-h C-h C-h C-h C-h C-h");
    t.type("car");
    t.keys("Enter");
    ASSERT_TRUE(t.wait_row(25, "Meaning: car")) << t.screen();
    t.type("****");
    t.keys("Enter");
    // The synonym, then kinds of car, then its parts.
    ASSERT_TRUE(listing({"AUTO", "TAXI", "JEEP", "HOOD", "ROOF"})) << t.screen();
    EXPECT_TRUE(t.wait_row(25, "Meaning: car")) << t.screen();

    // Another clue replaces it.
    t.keys("M-m");
    ASSERT_TRUE(t.wait_text("Enter a clue (empty: none):")) << t.screen();
    t.type("rivers");
    t.keys("Enter");
    ASSERT_TRUE(t.wait_row(25, "Meaning: rivers")) << t.screen();
    t.type("****");
    t.keys("Enter");
    ASSERT_TRUE(listing({"ARNO", "NILE"})) << t.screen();

    // An empty clue ends it: every word again, in the file's order.
    t.keys("M-m");
    ASSERT_TRUE(t.wait_text("Enter a clue (empty: none):")) << t.screen();
    t.keys("Enter");
    ASSERT_TRUE(t.wait_for([](const std::vector<std::string> &l) { return l[24].find("Meaning") == std::string::npos; }))
        << t.screen();
    t.type("****");
    t.keys("Enter");
    ASSERT_TRUE(listing({"ARNO", "AUTO", "DOGS", "FISH", "HOOD", "JEEP", "NILE", "ROOF", "SHIP", "TAXI"})) << t.screen();
    t.keys("M-x");
    EXPECT_EQ(t.exit_status(), 0);
}

} // namespace
