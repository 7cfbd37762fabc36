// shell_test.cpp -- the real qvf program searching from the shell.
//
// Runs build/bin/qvf with its standard output and standard error apart, in
// a short temporary directory, and compares what it prints with what the
// test computes itself: over small word files written here, and over the
// system's word list loaded with the real qvfl. The words searched are
// those of the word file the loader wrote, split at their NULs here (how
// the loader cuts and folds a list is the loader tests' business); what
// fits a search is computed with std::regex and sorted letters, never with
// the finder's code.
#include "proc.h"
#include "tmpdir.h"
#include "wordfile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <poll.h>
#include <regex>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace {

struct Ran {
    int status = -1;     // exit status, or 128 + signal number
    std::string out;     // standard output
    std::string err;     // standard error
    double seconds = 0;  // from start to end
};

// Ran argv in dir. The environment is ours without HOME and QVF_HOME, plus
// `env` ("NAME=value"). Standard input is in_fd (-1: /dev/null); standard
// output goes to out_fd when given, else into Ran::out. The descriptors in
// `closed` (of 0 to 2) are closed when the program starts.
Ran run(const std::string &dir, const std::vector<std::string> &argv, const std::vector<std::string> &env = {},
        int in_fd = -1, int out_fd = -1, const std::vector<int> &closed = {})
{
    std::vector<std::string> envs;
    for (char **e = environ; *e; e++)
        if (std::strncmp(*e, "HOME=", 5) != 0 && std::strncmp(*e, "QVF_HOME=", 9) != 0)
            envs.emplace_back(*e);
    envs.insert(envs.end(), env.begin(), env.end());
    std::vector<char *> cargv, cenv;
    for (const std::string &a : argv)
        cargv.push_back(const_cast<char *>(a.c_str()));
    cargv.push_back(nullptr);
    for (const std::string &e : envs)
        cenv.push_back(const_cast<char *>(e.c_str()));
    cenv.push_back(nullptr);

    int po[2], pe[2];
    if (pipe2(po, O_CLOEXEC) != 0 || pipe2(pe, O_CLOEXEC) != 0)
        return {};
    auto start = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        int in = in_fd >= 0 ? in_fd : open("/dev/null", O_RDONLY | O_CLOEXEC);
        dup2(in, 0);
        dup2(out_fd >= 0 ? out_fd : po[1], 1);
        dup2(pe[1], 2);
        for (int fd : closed)
            close(fd);
        if (chdir(dir.c_str()) != 0)
            _exit(127);
        execve(cargv[0], cargv.data(), cenv.data());
        _exit(127);
    }
    close(po[1]);
    close(pe[1]);
    Ran r;
    struct pollfd fds[2] = {{po[0], POLLIN, 0}, {pe[0], POLLIN, 0}};
    std::string *into[2] = {&r.out, &r.err};
    int open_fds = 2;
    while (open_fds > 0) {
        if (poll(fds, 2, 30000) <= 0)
            break;
        for (int i = 0; i < 2; i++) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP)))
                continue;
            char buf[65536];
            ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                into[i]->append(buf, static_cast<std::size_t>(n));
            } else {
                close(fds[i].fd);
                fds[i].fd = -1;
                open_fds--;
            }
        }
    }
    int st = 0;
    waitpid(pid, &st, 0);
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    for (int fd : {po[0], pe[0]})
        if (fd >= 0)
            close(fd);
    return r;
}

// ---- What the searches should find, computed here -----------------------------------

std::vector<std::string> filter(const WordSet &words, const std::function<bool(const std::string &)> &fits)
{
    std::vector<std::string> out;
    for (const std::string &w : words) // WordSet is in the word file's order
        if (fits(w))
            out.push_back(w);
    return out;
}

std::vector<std::string> by_mask(const WordSet &words, const std::string &mask)
{
    std::regex re = mask_regex(mask);
    return filter(words, [&](const std::string &w) { return std::regex_match(w, re); });
}

std::string sorted(std::string s)
{
    for (char &c : s)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    std::sort(s.begin(), s.end());
    return s;
}

// The word's letters that the tiles' letters do not cover (as multisets).
std::size_t uncovered(const std::string &word, const std::string &tiles)
{
    std::string w = sorted(word), t = sorted(tiles), miss;
    std::set_difference(w.begin(), w.end(), t.begin(), t.end(), std::back_inserter(miss));
    return miss.size();
}

std::size_t blanks(const std::string &tiles)
{
    return static_cast<std::size_t>(std::count_if(tiles.begin(), tiles.end(), [](char c) {
        return c == '*' || c == '?' || c == '.' || c == '_';
    }));
}

std::vector<std::string> anagrams(const WordSet &words, const std::string &tiles)
{
    return filter(words, [&](const std::string &w) {
        return w.size() == tiles.size() && uncovered(w, tiles) <= blanks(tiles);
    });
}

std::vector<std::string> spelled(const WordSet &words, const std::string &tiles, std::size_t lo, std::size_t hi)
{
    return filter(words, [&](const std::string &w) {
        return w.size() >= lo && w.size() <= hi && w.size() <= tiles.size() && uncovered(w, tiles) <= blanks(tiles);
    });
}

std::vector<std::string> by_regex(const WordSet &words, const std::string &pattern)
{
    std::regex re(pattern, std::regex::ECMAScript | std::regex::icase);
    return filter(words, [&](const std::string &w) { return std::regex_match(w, re); });
}

// qvf run on a terminal of `cols` columns (0: one that does not say its
// width), with COLUMNS set to `columns` (nullptr: unset); its standard
// output and error, one after the other.
ProcResult on_terminal(const std::string &dir, const std::vector<std::string> &args, unsigned short cols,
                       const char *columns = nullptr)
{
    ProcSetup how(dir);
    how.pty = true;
    how.pty_cols = cols;
    std::vector<std::string> argv = {QVF_BIN};
    argv.insert(argv.end(), args.begin(), args.end());
    Running r = start_program(how, argv, [&] {
        if (columns)
            setenv("COLUMNS", columns, 1);
        else
            unsetenv("COLUMNS");
    });
    return finish(r, 30);
}

// ---- The system's word list, loaded once by the real loader ---------------------------

class RealList : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        const std::string list = "/usr/share/dict/american-english";
        if (access(list.c_str(), R_OK) != 0)
            return;
        dir = new TempDir;
        Ran r = run(dir->path(), {QVFL_BIN, list, "-fwords"});
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        std::vector<std::string> in_file = word_file_words(read_file(dir->at("words")));
        words = new WordSet(in_file.begin(), in_file.end());
        ASSERT_GT(words->size(), 50000u);
    }
    static void TearDownTestSuite()
    {
        delete dir;
        delete words;
        dir = nullptr;
        words = nullptr;
    }
    void SetUp() override
    {
        if (!words)
            GTEST_SKIP() << "/usr/share/dict/american-english is not installed";
    }
    Ran qvf(const std::vector<std::string> &args)
    {
        std::vector<std::string> argv = {QVF_BIN};
        argv.insert(argv.end(), args.begin(), args.end());
        return run(dir->path(), argv);
    }
    // Several searches in one run print their words one after the other.
    void expect_words(const std::vector<std::string> &args, const std::vector<std::vector<std::string>> &want)
    {
        std::vector<std::string> all;
        for (const auto &w : want) {
            EXPECT_FALSE(w.empty()) << "a search that finds nothing shows nothing here";
            all.insert(all.end(), w.begin(), w.end());
        }
        Ran r = qvf(args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, lines(all)) << args.back();
    }

    static TempDir *dir;
    static WordSet *words;
};

TempDir *RealList::dir = nullptr;
WordSet *RealList::words = nullptr;

TEST_F(RealList, MasksOfEveryElement)
{
    const WordSet &w = *words;
    const std::vector<std::string> masks = {"C*T", "c?t", "B.._", "[BCD]@#E", "[a-c]*[x-z]", "[^AEIOU][!AEIOU]*NG",
                                            "#@#@#@#", "Q@@*", "*****************"};
    std::vector<std::vector<std::string>> want;
    for (const std::string &m : masks)
        want.push_back(by_mask(w, m));
    std::vector<std::string> args = masks;
    expect_words(args, want);
    // Runs of letters: over every length they fit, in the file's order,
    // and only the lengths -l gives.
    const std::vector<std::string> runs = {"CAT%", "%ING", "%Q%Z%", "@%#%@", "%[XZ]%[!AEIOU]", "%%ABL@%"};
    want.clear();
    for (const std::string &m : runs)
        want.push_back(by_mask(w, m));
    expect_words(runs, want);
    std::vector<std::string> short_cats;
    for (const std::string &s : by_mask(w, "CAT%"))
        if (s.size() >= 4 && s.size() <= 5)
            short_cats.push_back(s);
    expect_words({"-l", "4-5", "CAT%"}, {short_cats});
    // Accented letters in a pattern are their base letters, as in the list
    // the loader read: café is stored as CAFE.
    expect_words({"caf\xc3\xa9", "-e", "\xc3\xa9t.*"}, {by_mask(w, "CAFE"), by_regex(w, "ET.*")});
}

TEST_F(RealList, AnagramsAndSpelledFrom)
{
    const WordSet &w = *words;
    expect_words({"-a", "listen"}, {anagrams(w, "LISTEN")});
    expect_words({"-a", "AE**"}, {anagrams(w, "AE**")});
    expect_words({"-a", "PLAYER?", "-a", "._"}, {anagrams(w, "PLAYER?"), anagrams(w, "._")});
    expect_words({"-s", "QUIZ"}, {spelled(w, "QUIZ", 2, 24)});
    expect_words({"-l", "6-7", "-s", "RETAIN*"}, {spelled(w, "RETAIN*", 6, 7)});
    expect_words({"-s", "EAT_", "-l3"}, {spelled(w, "EAT_", 3, 3)});
}

TEST_F(RealList, RegularExpressions)
{
    const WordSet &w = *words;
    // A back-reference, case-blind letters, and lengths narrowed.
    expect_words({"-e", "(.)(.)\\2\\1"}, {by_regex(w, "(.)(.)\\2\\1")});
    expect_words({"-e", "([a-z])\\1.*ing"}, {by_regex(w, "([a-z])\\1.*ing")});
    expect_words({"-e", "xo.*|.*zz"}, {by_regex(w, "xo.*|.*zz")});
    std::vector<std::string> long_q = by_regex(w, "Q[^U].*");
    long_q.erase(std::remove_if(long_q.begin(), long_q.end(), [](const std::string &s) { return s.size() < 5; }),
                 long_q.end());
    expect_words({"-l", "5-24", "-e", "Q[^U].*"}, {long_q});
}

TEST_F(RealList, CountsAndMixedSearches)
{
    const WordSet &w = *words;
    Ran r = qvf({"-c", "C*T", "-a", "LISTEN", "-s", "ABC*", "-e", "(.)\\1\\1.*", "ZZZZZQ"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, std::to_string(by_mask(w, "C*T").size()) + "\n" + std::to_string(anagrams(w, "LISTEN").size()) +
                         "\n" + std::to_string(spelled(w, "ABC*", 2, 24).size()) + "\n" +
                         std::to_string(by_regex(w, "(.)\\1\\1.*").size()) + "\n0\n");
    // Words and the search options in one run, in the order given.
    expect_words({"C*T", "-a", "LISTEN", "Q@@*"}, {by_mask(w, "C*T"), anagrams(w, "LISTEN"), by_mask(w, "Q@@*")});
}

// An expression that backtracks without end on long words (62 seconds on
// this list once, for "match limit exceeded") is refused in a moment,
// before any word of any search is printed, naming the expression; the
// same expression on short words only is no harder than any other.
TEST_F(RealList, ExpressionsThatBacktrackWithoutEndAreRefusedAtOnce)
{
    for (const std::vector<std::string> &args : std::vector<std::vector<std::string>>{
             {"-c", "-e", "(.|.|.)*[0-9]"}, {"C*T", "-e", "(.+)+[0-9]"}, {"-e", "(.|.|.)*S"}}) {
        const std::string &pattern = args.back();
        Ran r = qvf(args);
        EXPECT_EQ(r.status, 8) << pattern;
        EXPECT_EQ(r.out, "") << pattern;
        EXPECT_EQ(r.err.rfind("qvf: the regular expression '" + pattern + "' backtracks too much; it was stopped "
                              "on the word ",
                              0),
                  0u)
            << r.err;
        EXPECT_LT(r.seconds, 3.0) << pattern;
    }
    Ran r = qvf({"-c", "-l", "2-12", "-e", "(.+)+[0-9]"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.out, "0\n");
}

TEST_F(RealList, NothingFoundIsStatusOne)
{
    for (const std::vector<std::string> &args : std::vector<std::vector<std::string>>{
             {"QQQQ"}, {"-a", "QQQQ"}, {"-e", "[0-9]+"}, {"-l", "2", "C*T"}, {"X"}, {"-c", "QQQQ"}}) {
        Ran r = qvf(args);
        EXPECT_EQ(r.status, 1) << args.back();
        EXPECT_EQ(r.out, args[0] == "-c" ? "0\n" : "") << args.back();
        EXPECT_EQ(r.err, "");
    }
}

// Many words in columns on a terminal: read down each column and then
// across, they are the words the pipe gets, and no line is wider than the
// terminal.
TEST_F(RealList, ManyWordsInColumns)
{
    std::vector<std::string> want = by_regex(*words, "[A-Z]{2,7}");
    ASSERT_GT(want.size(), 10000u);
    ProcResult r = on_terminal(dir->path(), {"-l", "2-7", "-e", ".*"}, 100);
    ASSERT_EQ(r.status, 0) << r.out.substr(0, 200);
    std::vector<std::vector<std::string>> rows;
    std::size_t at = 0, nl;
    while ((nl = r.out.find('\n', at)) != std::string::npos) {
        std::string line = r.out.substr(at, nl - at);
        EXPECT_LE(line.size(), 100u);
        rows.emplace_back();
        for (std::size_t col = 0; col < line.size(); col += 9) // seven letters and two blanks
            rows.back().push_back(line.substr(col, line.find(' ', col) - col));
        at = nl + 1;
    }
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows[0].size(), 11u); // (100 + 2) / 9
    std::vector<std::string> got;
    for (std::size_t c = 0; c < rows[0].size(); c++)
        for (const auto &row : rows)
            if (c < row.size())
                got.push_back(row[c]);
    EXPECT_EQ(got.size(), want.size());
    EXPECT_TRUE(got == want);
}

// ---- Small word files ------------------------------------------------------------------

class Shell : public ::testing::Test {
protected:
    Ran qvf(const std::vector<std::string> &args, const std::vector<std::string> &env = {})
    {
        std::vector<std::string> argv = {QVF_BIN};
        argv.insert(argv.end(), args.begin(), args.end());
        return run(tmp.path(), argv, env);
    }
    TempDir tmp;
};

// Each error: status 8, nothing on standard output, a message naming it.
TEST_F(Shell, ErrorsEndWithStatusEight)
{
    write_file(tmp.at("words"), word_file_bytes({"AT", "CAT"}));
    std::string damaged = word_file_bytes({"AT", "CAT"});
    damaged[damaged.size() - 100 + 12] = 9; // entry 3 past the words
    write_file(tmp.at("damaged"), damaged);
    std::string badbyte = word_file_bytes({"AT", "CAT"});
    badbyte[4] = 'a';
    write_file(tmp.at("badbyte"), badbyte);
    write_file(tmp.at("short"), std::string(50, '\0'));
    ASSERT_EQ(mkfifo(tmp.at("fifo").c_str(), 0600), 0);
    struct {
        std::vector<std::string> args;
        const char *says;
    } cases[] = {
        {{"C$T"}, "bad mask 'C$T'"},
        {{"C\xe2\x82\xacT"}, "bad mask 'C\xe2\x82\xacT': it holds a character that is no letter"},
        {{"[A-"}, "bad mask '[A-'"},
        {{"CAT", "[]"}, "bad mask '[]'"},
        {{"-a", "A1"}, "bad letters 'A1' for -a"},
        {{"-s", ""}, "bad letters '' for -s"},
        {{"-e", "(CAT"}, "bad regular expression '(CAT'"},
        {{"-l", "5-3", "CAT"}, "bad lengths '5-3'"},
        {{"-l", "x", "CAT"}, "bad lengths 'x'"},
        {{"CAT", "-e"}, "-e needs a value"},
        {{"-x", "CAT"}, "unknown option -x"},
        {{"--counts", "CAT"}, "unknown option --counts"},
        {{"CAT", "--regex"}, "--regex needs a value"},
        {{"--count=yes", "CAT"}, "the option --count takes no value"},
        // Lengths no word has, and options given twice or together that
        // cannot both be had, would answer something else than was asked.
        {{"-l", "25", "CAT"}, "bad lengths '25' for -l: words have 2 to 24 letters"},
        {{"-l", "0", "CAT"}, "bad lengths '0' for -l: words have 2 to 24 letters"},
        {{"--length=1-3", "CAT"}, "bad lengths '1-3' for -l: words have 2 to 24 letters"},
        {{"-l", "3", "CAT", "-l4"}, "the lengths are given twice, as -l 3 and as -l 4"},
        {{"--length", "3", "-l", "3", "CAT"}, "the lengths are given twice"},
        {{"-w", "words", "--words=other", "CAT"}, "two word files are given, -w words and -w other"},
        {{"-cH", "CAT"}, "-c and -H do not go together"},
        {{"-ndv", "CAT"}, "-ndv is an option of the full-screen finder"},
        {{"-c"}, "no search given"},
        {{"-w", "missing", "CAT"}, "cannot open the word file missing: No such file"},
        {{"-w", ".", "CAT"}, "cannot read the word file .: it is a directory"},
        {{"-w", "fifo", "CAT"}, "cannot read the word file fifo: it is a FIFO, not a regular file"},
        {{"-w", "/dev/null", "CAT"}, "cannot read the word file /dev/null: it is a device, not a regular file"},
        {{"-w", "damaged", "CAT"}, "damaged: damaged word file"},
        {{"-w", "short", "CAT"}, "short: damaged word file: shorter than its table"},
        {{"-w", "badbyte", "C*T"}, "badbyte: damaged word file: its words of 3 letters"},
        // Found before the first search prints its words.
        {{"-w", "badbyte", "A*", "-e", ".*"}, "badbyte: damaged word file: its words of 3 letters"},
    };
    for (const auto &c : cases) {
        Ran r = qvf(c.args);
        EXPECT_EQ(r.status, 8) << c.says;
        EXPECT_EQ(r.out, "") << c.says;
        EXPECT_EQ(r.err.rfind("qvf: ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    }
    // A damaged group the search does not need is not looked at.
    Ran r = qvf({"-w", "badbyte", "A*"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "AT\n");
}

// Started with standard input, output or error closed, the program puts
// /dev/null there before it opens the word file, which would otherwise take
// the number of standard output: writing the words there failed.
TEST_F(Shell, ClosedStandardDescriptorsAreOpenedOnDevNull)
{
    write_file(tmp.at("words"), word_file_bytes({"AT", "CAT"}));
    const std::vector<std::vector<int>> cases = {{1}, {0, 1}, {1, 2}, {0, 1, 2}, {0}, {2}, {0, 2}};
    for (const std::vector<int> &closed : cases) {
        std::string name;
        for (int fd : closed)
            name += std::to_string(fd) + " ";
        Ran r = run(tmp.path(), {QVF_BIN, "C*T"}, {}, -1, -1, closed);
        EXPECT_EQ(r.status, 0) << "closed " << name << r.err;
        EXPECT_EQ(r.err, "") << "closed " << name;
        bool out_closed = std::find(closed.begin(), closed.end(), 1) != closed.end();
        EXPECT_EQ(r.out, out_closed ? "" : "CAT\n") << "closed " << name;
    }
}

TEST_F(Shell, OutputThatCannotBeWrittenIsAnError)
{
    write_file(tmp.at("words"), word_file_bytes({"AT", "CAT"}));
    int full = open("/dev/full", O_WRONLY);
    if (full < 0)
        GTEST_SKIP() << "no /dev/full";
    Ran r = run(tmp.path(), {QVF_BIN, "C*T"}, {}, -1, full);
    close(full);
    EXPECT_EQ(r.status, 8);
    EXPECT_NE(r.err.find("cannot write"), std::string::npos) << r.err;
}

// Without -w: ./words, else $QVF_HOME/words, else ~/.qvf/words.
TEST_F(Shell, DefaultWordFilePlaces)
{
    namespace fs = std::filesystem;
    fs::create_directories(tmp.at("work"));
    fs::create_directories(tmp.at("qhome"));
    fs::create_directories(tmp.at("home/.qvf"));
    write_file(tmp.at("work/words"), word_file_bytes({"HERE"}));
    write_file(tmp.at("qhome/words"), word_file_bytes({"QVFHOME"}));
    write_file(tmp.at("home/.qvf/words"), word_file_bytes({"TILDE"}));
    const std::vector<std::string> env = {"HOME=" + tmp.at("home"), "QVF_HOME=" + tmp.at("qhome")};
    auto found = [&](const std::vector<std::string> &e) {
        Ran r = run(tmp.at("work"), {QVF_BIN, "-e", ".*"}, e);
        return r.status == 0 ? r.out : "status " + std::to_string(r.status) + ": " + r.err;
    };
    EXPECT_EQ(found(env), "HERE\n");
    fs::remove(tmp.at("work/words"));
    EXPECT_EQ(found(env), "QVFHOME\n");
    fs::remove(tmp.at("qhome/words"));
    EXPECT_EQ(found(env), "TILDE\n");
    EXPECT_EQ(found({"HOME=" + tmp.at("home")}), "TILDE\n");
    fs::remove(tmp.at("home/.qvf/words"));
    std::string none = found(env);
    EXPECT_EQ(none.rfind("status 8: qvf: no word file", 0), 0u) << none;
    // -w names the file whatever lies in the default places.
    write_file(tmp.at("work/words"), word_file_bytes({"HERE"}));
    write_file(tmp.at("other"), word_file_bytes({"OTHER"}));
    Ran r = run(tmp.at("work"), {QVF_BIN, "-w", tmp.at("other"), "-e", ".*"}, env);
    EXPECT_EQ(r.out, "OTHER\n");
}

TEST_F(Shell, HelpAndVersion)
{
    for (const char *h : {"-h", "--help"}) {
        Ran r = qvf({h, "CAT"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        // Both ways the finder runs, and every option by both its names.
        EXPECT_NE(r.out.find("qvf [-ndv] [-p<path>]"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("qvf [OPTION]... SEARCH..."), std::string::npos) << r.out;
        for (const char *opt : {"MASK", "-a, --anagram LETTERS", "-s, --spell LETTERS", "-e, --regex REGEX",
                                "-l, --length N|MIN-MAX", "-c, --count", "-w, --words FILE", "-H, --headers",
                                "-1, --one", "-h, --help", "--version"})
            EXPECT_NE(r.out.find(opt), std::string::npos) << opt;
        std::size_t at = 0, next;
        for (; (next = r.out.find('\n', at)) != std::string::npos; at = next + 1)
            EXPECT_LE(next - at, 80u) << r.out.substr(at, next - at);
    }
    // The version of the help window of the full-screen finder.
    Ran r = qvf({"--version"});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(std::regex_match(r.out, std::regex("qvf 1\\.2, .*\\(built [A-Z][a-z]{2} [0-9]{2} [0-9]{4}, "
                                                   "[0-9]{2}:[0-9]{2}:[0-9]{2}\\)\n")))
        << r.out;
}

// Each long option does what its short one does, with its value after
// "=" or as the next argument.
TEST_F(Shell, LongOptionsAreTheShortOnes)
{
    write_file(tmp.at("words"), word_file_bytes({"AT", "ACT", "CAT", "COT", "TACO", "COAT"}));
    write_file(tmp.at("other"), word_file_bytes({"CUT"}));
    struct {
        std::vector<std::string> longer, shorter;
        const char *out;
    } cases[] = {
        {{"--anagram=TAC"}, {"-a", "TAC"}, "ACT\nCAT\n"},
        {{"--anagram", "TAC"}, {"-aTAC"}, "ACT\nCAT\n"},
        {{"--spell=TACO", "--length", "3"}, {"-s", "TACO", "-l3"}, "ACT\nCAT\nCOT\n"},
        {{"--regex", "C.*T", "--length=2-3"}, {"-l", "2-3", "-e", "C.*T"}, "CAT\nCOT\n"},
        {{"--count", "C*T", "--regex=.*A.*"}, {"-c", "C*T", "-e", ".*A.*"}, "2\n5\n"},
        {{"--words=other", "C*T"}, {"-w", "other", "C*T"}, "CUT\n"},
        {{"--words", "other", "--headers", "C*T"}, {"-Hwother", "C*T"}, "C*T:\nCUT\n"},
        {{"--one", "C*T"}, {"-1", "C*T"}, "CAT\nCOT\n"},
    };
    for (const auto &c : cases) {
        Ran l = qvf(c.longer), s = qvf(c.shorter);
        EXPECT_EQ(l.status, 0) << c.longer[0] << ": " << l.err;
        EXPECT_EQ(l.out, c.out) << c.longer[0];
        EXPECT_EQ(s.out, c.out) << c.shorter[0];
    }
}

// ---- On a terminal ---------------------------------------------------------------------

// On a terminal the words come in columns, down and then across, each as
// wide as the widest word and two blanks, as many as the width takes.
TEST_F(Shell, ColumnsOnATerminal)
{
    write_file(tmp.at("words"), word_file_bytes({"AT", "BE", "CAT", "DOG", "EMU", "FIGS", "GOAT", "HORSE"}));
    const std::string four = "AT     CAT    EMU    GOAT\n"
                             "BE     DOG    FIGS   HORSE\n";
    const std::string three = "AT     DOG    GOAT\n"
                              "BE     EMU    HORSE\n"
                              "CAT    FIGS\n";
    const std::string one_row = "AT     BE     CAT    DOG    EMU    FIGS   GOAT   HORSE\n";
    const std::string one_a_line = "AT\nBE\nCAT\nDOG\nEMU\nFIGS\nGOAT\nHORSE\n";
    struct {
        unsigned short cols;
        const char *columns;
        std::vector<std::string> args;
        std::string out;
    } cases[] = {
        {30, nullptr, {}, four},
        {26, nullptr, {}, four}, // four columns just fit
        {25, nullptr, {}, three},
        {3, nullptr, {}, one_a_line}, // narrower than one word
        {30, "200", {}, four},        // the terminal's own width comes first
        {0, "25", {}, three},         // else COLUMNS
        {0, nullptr, {}, one_row},    // else 80
        {0, "25x", {}, one_row},
        {30, nullptr, {"-1"}, one_a_line},
        {30, nullptr, {"--one"}, one_a_line},
        {30, nullptr, {"-c"}, "8\n"},
        {30, nullptr, {"-l", "4-5"}, "FIGS   GOAT   HORSE\n"},
    };
    for (const auto &c : cases) {
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"-e", ".*"});
        ProcResult r = on_terminal(tmp.path(), args, c.cols, c.columns);
        EXPECT_EQ(r.status, 0) << c.cols << " columns: " << r.out;
        EXPECT_EQ(r.out, c.out) << c.cols << " columns, COLUMNS " << (c.columns ? c.columns : "unset");
    }
    // Into a pipe, one a line as always.
    Ran r = qvf({"-e", ".*"}, {"COLUMNS=30"});
    EXPECT_EQ(r.out, one_a_line);
}

// Several searches on a terminal each come under a header line (the
// search as given, long options as their short ones), with a blank line
// between; -H gives them anywhere, even for one search.
TEST_F(Shell, HeadersOnATerminalAndWithH)
{
    write_file(tmp.at("words"), word_file_bytes({"AT", "ACT", "CAT", "COT", "CUT"}));
    const std::vector<std::string> two = {"C*T", "--anagram=TAC"};
    struct {
        bool terminal;
        std::vector<std::string> args;
        std::string out;
    } cases[] = {
        {true, two, "C*T:\nCAT  COT  CUT\n\n-a TAC:\nACT  CAT\n"},
        {true, {"C*T"}, "CAT  COT  CUT\n"},
        {true, {"-H", "C*T"}, "C*T:\nCAT  COT  CUT\n"},
        {true, {"-1", "C*T", "QQ", "-a", "TAC"}, "C*T:\nCAT\nCOT\nCUT\n\nQQ:\n\n-a TAC:\nACT\nCAT\n"},
        {true, {"-c", "C*T", "-a", "TAC"}, "3\n2\n"},
        {false, two, "CAT\nCOT\nCUT\nACT\nCAT\n"},
        {false, {"-H", "C*T", "-a", "TAC"}, "C*T:\nCAT\nCOT\nCUT\n\n-a TAC:\nACT\nCAT\n"},
    };
    for (const auto &c : cases) {
        std::string out = c.terminal ? on_terminal(tmp.path(), c.args, 80).out : qvf(c.args).out;
        EXPECT_EQ(out, c.out) << (c.terminal ? "terminal: " : "pipe: ") << c.args[0];
    }
}

// The full-screen finder without a terminal on either side ends at once,
// with status 8 and a word on the shell searches, even with no word file.
TEST_F(Shell, FullScreenWithoutATerminalEndsAtOnce)
{
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    int pty = open(ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(pty, 0);
    int file = open(tmp.at("out.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(file, 0);
    struct {
        const char *name;
        int in, out;
        std::vector<std::string> args;
    } cases[] = {
        {"qvf < /dev/null", -1, pty, {}},
        {"qvf > file", pty, file, {}},
        {"qvf -ndv > file", pty, file, {"-ndv"}},
        {"qvf < /dev/null | cat", -1, -1, {}},
    };
    for (const auto &c : cases) {
        std::vector<std::string> args = c.args;
        args.insert(args.begin(), QVF_BIN);
        Ran r = run(tmp.path(), args, {}, c.in, c.out);
        EXPECT_EQ(r.status, 8) << c.name;
        EXPECT_LT(r.seconds, 1.0) << c.name;
        EXPECT_NE(r.err.find("needs a terminal"), std::string::npos) << c.name << ": " << r.err;
        EXPECT_NE(r.err.find("qvf 'C*T'"), std::string::npos) << c.name << ": " << r.err;
        EXPECT_EQ(r.out, "") << c.name;
    }
    close(file);
    close(pty);
    close(master);
    EXPECT_EQ(read_file(tmp.at("out.txt")), "");
}

} // namespace
