// run_test.cpp -- the ./run script without a terminal: which word lists it
// loads into the database, and what it passes on to the finder.
//
// ./run is given the programs under test through QVF_BIN_DIR (so it builds
// nothing) and a database directory of its own through QVF_HOME.
#include "proc.h"
#include "tmpdir.h"
#include "wordfile.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

struct Stamp {
    ino_t ino = 0;
    off_t size = -1;
    long mtime_ns = 0;
    bool operator==(const Stamp &o) const { return ino == o.ino && size == o.size && mtime_ns == o.mtime_ns; }
};

Stamp stamp(const std::string &path)
{
    struct stat st;
    Stamp s;
    if (stat(path.c_str(), &st) == 0) {
        s.ino = st.st_ino;
        s.size = st.st_size;
        s.mtime_ns = st.st_mtim.tv_sec * 1000000000L + st.st_mtim.tv_nsec;
    }
    return s;
}

bool contains(const std::string &s, const std::string &part)
{
    return s.find(part) != std::string::npos;
}

class RunScript : public ::testing::Test {
protected:
    // ./run with these arguments, standard input /dev/null.
    ProcResult run(const std::vector<std::string> &args, const std::string &bin_dir = std::filesystem::path(QVF_BIN).parent_path().string())
    {
        std::vector<std::string> argv = {"/usr/bin/env", "QVF_HOME=" + home(), "QVF_BIN_DIR=" + bin_dir,
                                         std::string(QV_SOURCE_DIR) + "/run"};
        argv.insert(argv.end(), args.begin(), args.end());
        return run_in(lists.path(), argv);
    }
    std::string home() const { return db.at("h"); }
    std::string list(const std::string &name, const std::string &text)
    {
        write_file(lists.at(name), text);
        return lists.at(name);
    }
    std::string word_file() { return read_file(db.at("h/words")); }

    TempDir lists, db;
};

const std::string FIRST = "Apple banana\ncherry, damson\n";
const std::string SECOND = "elder fig grape\nbanana\n";

TEST_F(RunScript, LoadsEachListOnceAndAgainWhenItChanged)
{
    std::string first = list("first.txt", FIRST), second = list("second list.txt", SECOND);

    ProcResult r = run({first});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(contains(r.out, "Loading " + first)) << r.out;
    EXPECT_TRUE(contains(r.out, "The finder needs a terminal")) << r.out;
    EXPECT_EQ(word_file(), word_file_bytes(loader_words(FIRST)));

    // A second list, although the word file is newer than it.
    r = run({second});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(contains(r.out, "Loading " + second)) << r.out;
    EXPECT_EQ(word_file(), word_file_bytes(loader_words(FIRST + SECOND)));
    // The database agrees: its check compares the word file with a rebuild.
    ProcResult check = run_in(home(), {QVFL_BIN, "-c", "-fwords"});
    EXPECT_EQ(check.status, 0) << check.out;

    // The first again: nothing is loaded, nothing written.
    Stamp words = stamp(db.at("h/words")), data = stamp(db.at("h/WORDS.DB")), index = stamp(db.at("h/WORDS.IDX"));
    r = run({first});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_FALSE(contains(r.out, "Loading")) << r.out;
    EXPECT_TRUE(contains(r.out, first + " is in the word database")) << r.out;
    EXPECT_TRUE(stamp(db.at("h/words")) == words);
    EXPECT_TRUE(stamp(db.at("h/WORDS.DB")) == data);
    EXPECT_TRUE(stamp(db.at("h/WORDS.IDX")) == index);

    // The first list changes: loaded again; the second stays remembered.
    list("first.txt", FIRST + "quince\n");
    r = run({first});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(contains(r.out, "Loading " + first)) << r.out;
    EXPECT_EQ(word_file(), word_file_bytes(loader_words(FIRST + SECOND + "quince\n")));
    r = run({second});
    EXPECT_FALSE(contains(r.out, "Loading")) << r.out;

    // A database that is gone holds nothing: the list goes in again.
    for (const char *f : {"h/words", "h/WORDS.DB", "h/WORDS.IDX"})
        ASSERT_EQ(unlink(db.at(f).c_str()), 0) << f;
    r = run({second});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(contains(r.out, "Loading " + second)) << r.out;
    EXPECT_EQ(word_file(), word_file_bytes(loader_words(SECOND)));
}

// A load that fails is not remembered: the next run tries it again.
TEST_F(RunScript, FailedLoadIsTriedAgain)
{
    std::string first = list("first.txt", FIRST);
    TempDir bad;
    write_file(bad.at("qvfl"), "#!/bin/sh\necho 'the loader fails'\nexit 8\n");
    ASSERT_EQ(chmod(bad.at("qvfl").c_str(), 0755), 0);
    ASSERT_EQ(symlink(QVF_BIN, bad.at("qvf").c_str()), 0);
    ProcResult r = run({first}, bad.path());
    EXPECT_EQ(r.status, 8) << r.out;
    EXPECT_TRUE(contains(r.out, "the loader fails")) << r.out;
    r = run({first});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(contains(r.out, "Loading " + first)) << r.out;
    EXPECT_EQ(word_file(), word_file_bytes(loader_words(FIRST)));
}

TEST_F(RunScript, ArgumentsListAndFinderOptions)
{
    std::string first = list("first.txt", FIRST);
    const std::string hint = "The finder needs a terminal; run it there: cd " + home() + " && " + QVF_BIN;
    const struct {
        std::vector<std::string> args;
        int status;
        std::string says;
    } cases[] = {
        {{first, "--", "-ndv", "-pout file.prn"}, 0, hint + " -ndv -pout\\ file.prn\n"},
        {{"-ndv", first}, 0, hint + " -ndv\n"},
        {{first}, 0, hint + "\n"},
        {{"first.txt"}, 0, hint + "\n"}, // relative to where ./run starts
        {{first, "second"}, 2, "./run takes one word list; " + first + " and second were given"},
        {{lists.at("nosuch.txt")}, 1, "Cannot read the word list " + lists.at("nosuch.txt")},
        {{"--help"}, 0, "usage: ./run [word-list] [-- finder-options]"},
    };
    for (const auto &c : cases) {
        ProcResult r = run(c.args);
        EXPECT_EQ(r.status, c.status) << testing::PrintToString(c.args) << "\n" << r.out;
        EXPECT_TRUE(contains(r.out, c.says)) << testing::PrintToString(c.args) << "\n" << r.out;
    }
}

} // namespace
