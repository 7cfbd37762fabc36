// loader_test.cpp -- the real qvfl program on word lists.
#include "dirtest.h"
#include "proc.h"
#include "tmpdir.h"
#include "wordfile.h"

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <regex>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

const std::string qvfl = QVFL_BIN;

class Loader : public DirTest {
protected:
    ProcResult load(std::vector<std::string> args) { return run(qvfl, std::move(args)); }
};

TEST_F(Loader, WithoutArgumentsPrintsTheUsageAndFails)
{
    ProcResult r = load({});
    EXPECT_EQ(r.status, 8);
    std::string want_tail =
        "Tavora file loader\nAdds words to crossword file\n\n"
        "Specify filename containing new words to add\n\n"
        "usage:   QVFL filename.ext  [-i] [-ffilename] \n\n"
        "-i: update isam file only, do not rebuild wordfile\n"
        "-f: specify altername filename, default is qvterms\n";
    ASSERT_GE(r.out.size(), want_tail.size());
    EXPECT_EQ(r.out.substr(r.out.size() - want_tail.size()), want_tail);
    EXPECT_EQ(r.out.substr(0, 26), "Press CNTL-BREAK to exit\n\n");
    EXPECT_NE(r.out.find("Module QVFL compiled on "), std::string::npos);
}

TEST_F(Loader, BannerShowsTheBuildDateWithATwoDigitDay)
{
    ProcResult r = load({});
    std::size_t p = r.out.find("Module QVFL compiled on ");
    ASSERT_NE(p, std::string::npos);
    std::string stamp = r.out.substr(p + 24, r.out.find('\n', p) - p - 24);
    // "Jul 27 1991, 08:07:18"
    ASSERT_EQ(stamp.size(), 21u) << stamp;
    EXPECT_NE(stamp[4], ' ');
    EXPECT_EQ(stamp.substr(11, 2), ", ");
}

TEST_F(Loader, InputThatCannotBeReadEndsWithItsMessage)
{
    fs::create_directory(tmp.at("adir"));
    for (const char *input : {"missing.txt", "adir"}) {
        ProcResult r = load({input});
        EXPECT_EQ(r.status, 8) << input;
        EXPECT_NE(r.out.find("Error opening input file\n"), std::string::npos) << r.out;
        EXPECT_FALSE(has("QVTERMS.DB"));
    }
}

// A base name that is empty, that makes the word file one of the
// database's own files, or that names a directory (which would make the
// database's files hidden ones, there or in /) is refused before any file
// is made.
TEST_F(Loader, ANameThatWouldOverwriteTheDatabaseIsRefused)
{
    put("in.txt", "cat\n");
    fs::create_directory(tmp.at("sub"));
    const bool root_db = fs::exists("/.DB");
    for (const char *f : {"-f", "-fx.db", "-fY.Idx", "-fz.jnl", "-fsub/q.DB", "-fw.x.db", "-f.", "-f..", "-f/",
                          "-fsub/", "-fsub\\", "-fsub/.", "-fsub/..", "-fC:", "-fC:\\"}) {
        ProcResult r = load({"in.txt", f});
        EXPECT_EQ(r.status, 8) << f;
        EXPECT_NE(r.out.find("Database name after -f "), std::string::npos) << f << "\n" << r.out;
        int files = 0;
        for (const auto &e : fs::recursive_directory_iterator(tmp.path()))
            files += e.path().filename() != "in.txt" && e.path().filename() != "sub";
        EXPECT_EQ(files, 0) << f;
        EXPECT_EQ(fs::exists("/.DB"), root_db) << f;
    }
}

// The next run removes what a run killed during its rebuild left of the
// new word file.
TEST_F(Loader, AStaleTemporaryWordFileIsRemoved)
{
    put("in.txt", "cat dog\n");
    ASSERT_EQ(load({"in.txt", "-fw"}).status, 0);
    put("w.$$$", "half a word file");
    ASSERT_EQ(load({"in.txt", "-fw", "-i"}).status, 0);
    EXPECT_FALSE(has("w.$$$"));
}

// Two loaders that both find no database: one makes it, the other waits
// or is refused as "in use"; the database is always one the next run can
// use, with every word of the runs that ended well.
TEST_F(Loader, TwoRunsMakingOneNewDatabase)
{
    std::string a = "alpha bravo charlie delta echo\n", b = "foxtrot golf hotel india juliet\n";
    for (int i = 0; i < 200; i++) {
        a += "word" + std::string(1, static_cast<char>('a' + i % 26)) + std::string(1, static_cast<char>('a' + i / 26)) + " ";
        b += "term" + std::string(1, static_cast<char>('a' + i % 26)) + std::string(1, static_cast<char>('a' + i / 26)) + " ";
    }
    put("a.txt", a);
    put("b.txt", b);
    int both = 0, refused = 0;
    for (int round = 0; round < 30; round++) {
        for (const char *f : {"W.DB", "W.IDX", "W.JNL", "w"})
            fs::remove(tmp.at(f));
        ProcResult ra, rb;
        std::thread ta([&] { ra = load({"a.txt", "-fw"}); });
        std::thread tb([&] { rb = load({"b.txt", "-fw"}); });
        ta.join();
        tb.join();
        for (ProcResult *r : {&ra, &rb}) {
            EXPECT_TRUE(r->status == 0 ||
                        (r->status == 8 && r->out.find("Database in use; cannot perform operation\n") != std::string::npos))
                << "round " << round << ": " << r->out;
            refused += r->status == 8;
        }
        both += ra.status == 0 && rb.status == 0;
        ASSERT_TRUE(ra.status == 0 || rb.status == 0) << "round " << round;
        ProcResult c = load({"-c", "-fw"});
        EXPECT_EQ(c.status, 0) << "round " << round << ": " << c.out;
        ProcResult again = load({"a.txt", "-fw", "-i"});
        EXPECT_EQ(again.status, 0) << "round " << round << ": " << again.out;
    }
    std::printf("30 rounds: %d with both runs complete, %d runs refused as in use\n", both, refused);
}

// A reader of the output that goes away early (a pipe into head) stops
// nothing: the run ends as it would have, and the database is whole.
TEST_F(Loader, AClosedOutputDoesNotStopTheLoad)
{
    std::string text;
    for (int i = 0; i < 3000; i++)
        text += "w" + std::to_string(i * 7919) + "x ";
    for (char &c : text)
        if (c >= '0' && c <= '9')
            c = static_cast<char>('a' + (c - '0'));
    put("in.txt", text);
    ProcResult r = run_in(tmp.path(), {"/bin/sh", "-c", "'" + qvfl + "' in.txt -fw | head -c 1 >/dev/null; echo ${PIPESTATUS:-$?}"});
    EXPECT_EQ(r.status, 0) << r.out;
    ProcResult c = load({"-c", "-fw"});
    EXPECT_EQ(c.status, 0) << c.out;
    EXPECT_NE(c.out.find("3000 records"), std::string::npos) << c.out;
    EXPECT_TRUE(has("w"));
}

TEST_F(Loader, TooLongANameAfterDashFIsRefused)
{
    put("in.txt", "cat\n");
    ProcResult r = load({"in.txt", "-f" + std::string(64, 'x')});
    EXPECT_EQ(r.status, 8);
    EXPECT_NE(r.out.find("longer than 63 characters"), std::string::npos) << r.out;
    r = load({"in.txt", "-f" + std::string(63, 'x')}); // fits, but no 8.3 name
    EXPECT_EQ(r.status, 8);
    EXPECT_NE(r.out.find("File creation failed\nCannot construct name of file\n"), std::string::npos) << r.out;
}

TEST_F(Loader, AtBeCatGiveTheHundredAndTenByteFile)
{
    put("in.txt", "at be\ncat Cat a\n");
    ProcResult r = load({"in.txt", "-fwords"});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(has("WORDS.DB"));
    EXPECT_TRUE(has("WORDS.IDX"));
    std::string want("AT\0BE\0CAT\0", 10);
    want += std::string(8, '\0') + std::string("\0\0\0\0\x06\0\0\0", 8) + std::string(84, '\0');
    EXPECT_EQ(file("words"), want);
    EXPECT_EQ(r.out.find("Adding"), std::string::npos); // no terminal: no progress line
    EXPECT_NE(r.out.find("Reading input and building isam file...\n\n"), std::string::npos);
    EXPECT_NE(r.out.find("\nBuilding cross word file...\n\n"), std::string::npos);
    EXPECT_EQ(r.out.substr(r.out.size() - 2), "\n\n");

    // Stored words are not added again, in any case.
    std::string db = file("WORDS.DB");
    put("again.txt", "CAT cat at");
    r = load({"again.txt", "-fwords"});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(file("WORDS.DB"), db);
    EXPECT_EQ(file("words"), want);
}

TEST_F(Loader, WordsOfOneLengthAndLongRuns)
{
    put("five.txt", "alpha bravo delta gamma");
    ASSERT_EQ(load({"five.txt", "-ffive"}).status, 0);
    std::string f = file("five");
    EXPECT_EQ(f, std::string("ALPHA\0BRAVO\0DELTA\0GAMMA\0", 24) + std::string(100, '\0'));

    // A run longer than the longest word is no word, nor are its pieces.
    put("long.txt", "antidisestablishmentarianism FLOCCINAUCINIHILIPILIFICATION " + std::string(30, 'z') + "\n" +
                        std::string(24, 'y') + " ok");
    ASSERT_EQ(load({"long.txt", "-flong"}).status, 0);
    WordSet want = {std::string(24, 'Y'), "OK"};
    EXPECT_EQ(file("long"), word_file_bytes(want));
}

// -h, --help and --version as the first argument say so and end with
// status 0, making nothing; a word list of such a name is given as ./-h.
TEST_F(Loader, HelpAndVersion)
{
    put("-h", "cat dog");
    for (const char *h : {"-h", "--help"}) {
        ProcResult r = load({h, "-fwords"});
        EXPECT_EQ(r.status, 0) << h;
        EXPECT_EQ(r.out.rfind("Tavora file loader\nAdds words to crossword file\n", 0), 0u) << r.out;
        for (const char *line : {"\nusage:   QVFL filename.ext  [-i] [-ffilename] \n", "\n         QVFL -c [-ffilename]\n",
                                 "\n-i: update isam file only", "\n-c: check the database", "--version"})
            EXPECT_NE(r.out.find(line), std::string::npos) << line;
        EXPECT_EQ(r.out.find("Press CNTL-BREAK"), std::string::npos);
    }
    ProcResult r = load({"--version"});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(std::regex_match(r.out, std::regex("qvfl 1\\.2, .*\\(built [A-Z][a-z]{2} [0-9]{2} [0-9]{4}, "
                                                   "[0-9]{2}:[0-9]{2}:[0-9]{2}\\)\n")))
        << r.out;
    EXPECT_FALSE(has("WORDS.DB"));
    EXPECT_FALSE(has("words"));
    r = load({"./-h", "-fwords"});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(file("words"), word_file_bytes({"CAT", "DOG"}));
}

TEST_F(Loader, EmptyInputIntoANewDatabaseStopsAtTheRebuild)
{
    put("empty.txt", "");
    ProcResult r = load({"empty.txt"});
    EXPECT_EQ(r.status, 8);
    EXPECT_NE(r.out.find("Error after ifindhead\nNo Isam error\n"), std::string::npos) << r.out;
    EXPECT_TRUE(has("QVTERMS.DB"));
    // The rebuild never got as far as a word file, and left nothing behind.
    EXPECT_FALSE(has("qvterms"));
    EXPECT_FALSE(has("qvterms.$$$"));
}

TEST_F(Loader, AFailedRebuildKeepsThePreviousWordFile)
{
    put("none.txt", "");
    ASSERT_EQ(load({"none.txt", "-fw", "-i"}).status, 0); // an empty database
    const std::string previous = word_file_bytes({"OLD", "WORDS"});
    put("w", previous);
    ProcResult r = load({"none.txt", "-fw"});
    EXPECT_EQ(r.status, 8);
    EXPECT_NE(r.out.find("Error after ifindhead\nNo Isam error\n"), std::string::npos) << r.out;
    EXPECT_EQ(file("w"), previous);
    EXPECT_FALSE(has("w.$$$"));

    // The finished file replaces the old one under its existing name.
    put("one.txt", "dog");
    ASSERT_EQ(load({"one.txt", "-fw"}).status, 0);
    EXPECT_EQ(file("w"), word_file_bytes({"DOG"}));
    EXPECT_FALSE(has("w.$$$"));

    // A word file that cannot be replaced (here a directory by its name)
    // ends the run before the database is made, and leaves the directory
    // and no temporary file.
    fs::create_directory(tmp.at("d"));
    put("d/keep", "x");
    r = load({"one.txt", "-fd"});
    EXPECT_EQ(r.status, 8);
    EXPECT_NE(r.out.find("File d is not a word file; nothing was changed\n"), std::string::npos) << r.out;
    EXPECT_EQ(file("d/keep"), "x");
    EXPECT_FALSE(has("d.$$$"));
    EXPECT_FALSE(has("D.DB"));
}

TEST_F(Loader, ASecondLoaderOnAnOpenDatabaseTouchesNothing)
{
    // The first loader reads from a pipe and so keeps the database open.
    put("one.txt", "dog");
    ASSERT_EQ(load({"one.txt", "-fw"}).status, 0);
    std::string db = file("W.DB"), idx = file("W.IDX"), w = file("w");
    FILE *in;
    Running run = start_on_pipe(qvfl, {"pipe", "-fw"}, &in);
    ASSERT_NE(in, nullptr);
    fputs("cat ", in);
    fflush(in);
    // Wait until the first one has the database open and is changing it:
    // its first word has begun a transaction, whose journal is there.
    for (int i = 0; i < 200 && !std::filesystem::exists(tmp.at("W.JNL")); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(std::filesystem::exists(tmp.at("W.JNL")));
    std::string db1 = file("W.DB"), idx1 = file("W.IDX"), jnl1 = file("W.JNL");

    put("two.txt", "emu");
    ProcResult r = load({"two.txt", "-fw"});
    EXPECT_EQ(r.status, 8);
    EXPECT_NE(r.out.find("File creation failed\nDatabase in use; cannot perform operation\n"), std::string::npos)
        << r.out;
    EXPECT_EQ(file("W.DB"), db1);
    EXPECT_EQ(file("W.IDX"), idx1);
    EXPECT_EQ(file("W.JNL"), jnl1);
    EXPECT_EQ(file("w"), w);

    fclose(in);
    ProcResult first = finish(run, 60);
    EXPECT_EQ(first.status, 0) << first.out;
    EXPECT_EQ(file("w"), word_file_bytes({"CAT", "DOG"}));
}

TEST_F(Loader, DashIKeepsTheWordFileAndALaterRunRebuildsIt)
{
    put("one.txt", "dog");
    ASSERT_EQ(load({"one.txt", "-fw"}).status, 0);
    std::string before = file("w");
    put("two.txt", "cat bird");
    ASSERT_EQ(load({"two.txt", "-fw", "-i"}).status, 0);
    EXPECT_EQ(file("w"), before);
    put("none.txt", "");
    ASSERT_EQ(load({"none.txt", "-fw"}).status, 0);
    EXPECT_EQ(file("w"), word_file_bytes({"CAT", "DOG", "BIRD"}));

    // -I is no option: ignored, so the file is rebuilt; a later -f wins.
    put("three.txt", "emu");
    ASSERT_EQ(load({"three.txt", "-fx", "-I", "-fw"}).status, 0);
    EXPECT_EQ(file("w"), word_file_bytes({"CAT", "DOG", "EMU", "BIRD"}));
    EXPECT_FALSE(has("X.DB"));
}

TEST_F(Loader, ControlBreakEndsTheRunWithItsMessage)
{
    FILE *w;
    Running run = start_on_pipe(qvfl, {"pipe", "-fbrk"}, &w);
    ASSERT_NE(w, nullptr);
    fputs("alpha bravo ", w);
    fflush(w);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    kill(run.pid, SIGINT);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    fputs("charlie delta\n", w);
    fclose(w);
    ProcResult r = finish(run, 60);
    ASSERT_TRUE(r.status >= 0 && r.status < 128) << r.out;
    EXPECT_EQ(r.status, 8);
    EXPECT_NE(r.out.find("\nQVF50  Control break hit\nNo Isam error\n"), std::string::npos) << r.out;
    EXPECT_FALSE(has("brk")); // stopped before the rebuild

    // The database was closed properly: the next run finds the words.
    put("more.txt", "");
    ASSERT_EQ(load({"more.txt", "-fbrk"}).status, 0);
    std::string words = file("brk");
    EXPECT_NE(words.find("ALPHA"), std::string::npos);
    EXPECT_NE(words.find("BRAVO"), std::string::npos);
    EXPECT_EQ(words.find("DELTA"), std::string::npos);
}

// The system's word list, installed by ./test: the word file must be what
// the test computes from the list itself, and stay so over further runs.
TEST_F(Loader, RealWordListGivesTheComputedWordFile)
{
    const std::string list = "/usr/share/dict/american-english";
    if (!fs::exists(list))
        GTEST_SKIP() << list << " is not installed";
    ProcResult r = load({list, "-fwords"});
    ASSERT_EQ(r.status, 0) << r.out;
    bool ok = false;
    WordSet want = folded_words(list, &ok); // the list has accented words
    ASSERT_TRUE(ok) << "python3 did not compute the words";
    std::string bytes = file("words");
    EXPECT_EQ(bytes.size(), word_file_bytes(want).size());
    EXPECT_TRUE(bytes == word_file_bytes(want));

    std::string db = file("WORDS.DB");
    r = load({list, "-fwords"});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(file("WORDS.DB"), db);
    EXPECT_TRUE(file("words") == bytes);

    std::string extra = "Zyzzyvas quokkas xylophonists qwerty zzz aa\nAardvark";
    put("extra.txt", extra);
    r = load({"extra.txt", "-fwords"});
    ASSERT_EQ(r.status, 0) << r.out;
    WordSet both = want;
    for (const std::string &w : loader_words(extra))
        both.insert(w);
    EXPECT_TRUE(file("words") == word_file_bytes(both));
}

} // namespace
