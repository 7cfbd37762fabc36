// qvf_e2e_test.cpp -- the finder program in a real terminal.
//
// Each test starts build/bin/qvf in a terminal of its own (tmuxscreen.h:
// 80 x 25, or the size it is about), with its working directory in a fresh
// temporary directory, types with send-keys and reads the screen with
// capture-pane.
#include "tmpdir.h"
#include "tmuxscreen.h"
#include "wordfile.h"
#include "words.h"

#include <filesystem>
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <functional>
#include <regex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

const std::string SHADE = "\xe2\x96\x91";
const std::string MORE = "Press any key for more";
const std::string HOTKEY_BAR = "   ALT_H: Help      ESC: Exit     ALT_F: File    ALT_P: Print On/Off";

// ---- Word lists ---------------------------------------------------------------

// A few hundred distinct words of 2 to 6 letters from the seeded
// generator, and a block of three-letter words with A in the middle.
std::vector<std::string> word_list()
{
    std::vector<std::string> w = seeded_words(400, 12345, {2, 6, "AEIOUBCDLMNRST"});
    // Enough three-letter words with A in the middle for three pages.
    for (char first : std::string("BCDFGHLMNPRST"))
        for (char last : std::string("BDGT")) {
            std::string s = {first, 'A', last};
            if (std::find(w.begin(), w.end(), s) == w.end())
                w.push_back(s);
        }
    for (const char *extra : {"COT", "CUT"})
        if (std::find(w.begin(), w.end(), extra) == w.end())
            w.push_back(extra);
    std::sort(w.begin(), w.end(), [](const std::string &a, const std::string &b) {
        return a.size() != b.size() ? a.size() < b.size() : a < b;
    });
    return w;
}

std::vector<std::string> matches(const std::vector<std::string> &words, const std::string &mask)
{
    std::vector<std::string> m;
    for (const std::string &w : words) {
        if (w.size() != mask.size())
            continue;
        bool ok = true;
        for (std::size_t i = 0; i < w.size(); i++)
            if (mask[i] != '*' && mask[i] != w[i])
                ok = false;
        if (ok)
            m.push_back(w);
    }
    return m;
}

// The result window's 19 rows after `lines` have each been written with a
// line feed after them.
std::vector<std::string> window_after(const std::vector<std::string> &lines)
{
    std::vector<std::string> rows;
    std::size_t first = lines.size() >= 19 ? lines.size() - 18 : 0;
    for (std::size_t i = first; i < lines.size(); i++)
        rows.push_back(lines[i]);
    rows.resize(19);
    return rows;
}

std::vector<std::string> result_rows(const std::vector<std::string> &screen)
{
    std::vector<std::string> rows;
    for (int row = 4; row <= 22; row++)
        rows.push_back(rtrim(at(screen[static_cast<std::size_t>(row - 1)], 43, 26)));
    return rows;
}

// ---- The tests --------------------------------------------------------------------

// Each test has a directory and a terminal of its own; a table of cases
// starts afresh (restart) for each case.
class FinderTerminal : public ::testing::Test {
protected:
    // The word file of word_list() in the test's directory.
    void put_words() { write_file(d.at("words"), word_file_list(word_list())); }

    // Start the finder; true once its help window shows.
    bool at_help(const std::string &args = "", const std::string &env = "", int cols = 80, int rows = 25)
    {
        t.start(args, env, cols, rows);
        return t.wait_text("Press any key to continue...");
    }

    // Start it and put the help window away with a key: true once the mask
    // entry shows.
    bool at_mask(const std::string &args = "", const std::string &env = "", int cols = 80, int rows = 25)
    {
        if (!at_help(args, env, cols, rows))
            return false;
        t.type("x");
        return t.wait_text("Enter word mask:");
    }

    // Type text into the entry that has the cursor, and Enter.
    void enter(const std::string &text)
    {
        t.type(text);
        t.keys("Enter");
    }

    // The listing's page of want from word `from` on (17 words and the
    // prompt for more), after the lines shown before it: true once the
    // result window shows the last 18 of them.
    bool page_shows(std::vector<std::string> &shown, const std::vector<std::string> &want, std::size_t from)
    {
        shown.insert(shown.end(), want.begin() + static_cast<long>(from), want.begin() + static_cast<long>(from) + 17);
        shown.push_back("Press any key for more");
        return t.wait_for([&](const std::vector<std::string> &l) { return result_rows(l) == window_after(shown); });
    }

    // The whole listing of want, a page at a time (a key for each next
    // page): true once each page, the last one too, shows as it should.
    bool lists(const std::vector<std::string> &want)
    {
        std::vector<std::string> shown;
        for (std::size_t from = 0;; from += 17) {
            std::size_t to = std::min(from + 17, want.size());
            shown.insert(shown.end(), want.begin() + static_cast<long>(from), want.begin() + static_cast<long>(to));
            bool more = to < want.size();
            if (more)
                shown.push_back(MORE);
            if (!t.wait_for([&](const std::vector<std::string> &l) { return result_rows(l) == window_after(shown); }))
                return false;
            if (!more)
                return true;
            t.type(" ");
        }
    }

    TempDir d;
    Tmux t{d, QVF_BIN};
};

// The terminal sizes the finder is made for: the whole screen, and the
// screen without its row 24, the status line then on the last row.
const struct {
    int cols, rows;
} SIZES[] = {{80, 25}, {80, 24}};

// The words that fit a mask, by a regular expression of the test's own.
std::vector<std::string> fitting(const std::vector<std::string> &words, const std::string &mask)
{
    std::regex re = mask_regex(mask);
    std::vector<std::string> out;
    for (const std::string &w : words)
        if (std::regex_match(w, re))
            out.push_back(w);
    return out;
}

TEST_F(FinderTerminal, SearchPagePrintHelpAndLeave)
{
    std::vector<std::string> words = word_list();
    write_file(d.at("words"), word_file_list(words));

    // Start-up: the help window over the background, nothing else yet.
    ASSERT_TRUE(at_help()) << t.screen();
    t.settle();
    std::vector<std::string> s = t.last;
    EXPECT_EQ(s[0], repeat(SHADE, 80));
    EXPECT_EQ(at(s[2], 7, 19), "Tavora  Version 1.2");
    EXPECT_EQ(at(s[4], 3, 35), "Enter a word mask to find a word.  ");
    EXPECT_EQ(at(s[6], 3, 32), "\"a\" in the middle, enter:   *a* ");
    EXPECT_EQ(at(s[10], 3, 9), "Hot keys:");
    EXPECT_EQ(at(s[16], 12, 53), "ESC              Leaves the current window or program");
    EXPECT_EQ(at(s[20], 3, 28), "Press any key to continue...");
    EXPECT_EQ(at(s[1], 1, 3), SHADE + "╔═");
    EXPECT_EQ(at(s[1], 73, 3), "═╗" + SHADE);
    EXPECT_EQ(at(s[2], 2, 1), "║");
    EXPECT_EQ(at(s[21], 1, 3), SHADE + "╚═");
    EXPECT_EQ(at(s[21], 74, 2), "╝" + SHADE);
    auto c = t.cells();
    EXPECT_EQ(c[1][74].ch, SHADE); // (75, 2) keeps the background
    EXPECT_EQ(c[1][74].bg, 47);
    for (int row = 3; row <= 23; row++) { // shadow column 75
        EXPECT_EQ(c[row - 1][74].ch, SHADE) << row;
        EXPECT_EQ(c[row - 1][74].fg, 37) << row;
        EXPECT_EQ(c[row - 1][74].bg, 40) << row;
    }
    for (int col = 3; col <= 75; col++) { // shadow row 23
        EXPECT_EQ(c[22][col - 1].ch, SHADE) << col;
        EXPECT_EQ(c[22][col - 1].bg, 40) << col;
    }
    EXPECT_EQ(c[22][1].bg, 47); // (2, 23) keeps the background
    EXPECT_EQ(c[0][0].fg, 30);
    EXPECT_EQ(c[0][0].bg, 47);
    EXPECT_EQ(c[5][10].fg, 37); // help text: light grey on black
    EXPECT_EQ(c[5][10].bg, 40);

    // A key: the hot-key bar, the mask window and the result window.
    t.type("x");
    ASSERT_TRUE(t.wait_text("Enter word mask:")) << t.screen();
    t.settle();
    s = t.last;
    EXPECT_EQ(rtrim(s[0]), HOTKEY_BAR);
    EXPECT_EQ(at(s[2], 8, 3), "╔══");
    EXPECT_EQ(at(s[3], 9, 16), "Enter word mask:");
    EXPECT_EQ(at(s[2], 42, 3), "╔══");
    EXPECT_EQ(at(s[22], 42, 28), "╚" + repeat("═", 26) + "╝");
    c = t.cells();
    EXPECT_EQ(c[0][3].fg, 97); // "ALT_H:" in white
    EXPECT_EQ(c[0][10].fg, 37);

    // A mask in lower case, against the words computed here.
    std::vector<std::string> want = matches(words, "*A*");
    ASSERT_GT(want.size(), 34u) << "the word list must fill three pages";
    enter("*a*");
    std::vector<std::string> shown;
    ASSERT_TRUE(page_shows(shown, want, 0)) << t.screen();
    EXPECT_EQ(at(t.last[3], 9, 9), "SEARCHING");

    // The next page: the word whose turn it was and 16 more.
    t.type(" ");
    ASSERT_TRUE(page_shows(shown, want, 17)) << t.screen();
    t.keys("Escape"); // ends the listing
    ASSERT_TRUE(t.wait_text("Enter word mask:")) << t.screen();
    EXPECT_EQ(result_rows(t.last), std::vector<std::string>(19));
    EXPECT_EQ(t.last[24], repeat(SHADE, 80));

    // Status line messages.
    enter("a");
    ASSERT_TRUE(t.wait_row(25, "QV50 One letter words are not allowed")) << t.screen();
    enter(std::string(25, '*'));
    ASSERT_TRUE(t.wait_row(25, "QV21 Length of word too long")) << t.screen();
    enter("zzzz");
    ASSERT_TRUE(t.wait_row(25, "QV05 No matching word found")) << t.screen();

    // Alt-P twice: the notice, then a clear status line.
    t.keys("M-p");
    ASSERT_TRUE(t.wait_row(25, "QV27 Print active, be sure your printer is on and ready")) << t.screen();
    t.keys("M-p");
    ASSERT_TRUE(t.wait_for([](const std::vector<std::string> &l) { return l[24] == repeat(SHADE, 80); }))
        << t.screen();
    // Printing on for one search.
    t.keys("M-p");
    ASSERT_TRUE(t.wait_row(25, "QV27")) << t.screen();
    std::vector<std::string> cuts = matches(words, "C*T");
    enter("c*t");
    ASSERT_TRUE(t.wait_text("Enter word mask:")) << t.screen();
    ASSERT_TRUE(t.wait_for([&](const std::vector<std::string> &l) { return result_rows(l)[0] == cuts[0]; }))
        << t.screen();
    t.keys("M-p");
    ASSERT_TRUE(t.wait_for([](const std::vector<std::string> &l) { return l[24] == repeat(SHADE, 80); }));
    std::string printed = "\nWords found with mask: C*T\n";
    for (const std::string &w : cuts)
        printed += w + "\n";
    EXPECT_EQ(read_file(d.at("qvf.prn")), printed);

    // Alt-H in the middle of a mask keeps what was typed.
    t.type("cu");
    ASSERT_TRUE(t.wait_for([](const std::vector<std::string> &l) { return at(l[4], 9, 2) == "cu"; }));
    t.keys("M-h");
    ASSERT_TRUE(t.wait_text("Press any key to continue...")) << t.screen();
    t.keys("Escape");
    ASSERT_TRUE(t.wait_for([](const std::vector<std::string> &l) {
        return l[20].find("Press any key to continue") == std::string::npos;
    })) << t.screen();
    EXPECT_EQ(rtrim(t.last[0]), HOTKEY_BAR);
    EXPECT_EQ(at(t.last[4], 9, 3), "cu ");
    enter("t");
    ASSERT_TRUE(t.wait_for([](const std::vector<std::string> &l) { return result_rows(l)[0] == "CUT"; }))
        << t.screen();

    // ESC at the prompt: status 0, banner and usage in the user's screen.
    t.keys("Escape");
    ASSERT_EQ(t.exit_status(), 0) << t.screen();
    ASSERT_TRUE(t.wait_text("command usage:")) << t.screen();
    s = t.last;
    EXPECT_TRUE(std::regex_match(s[0], std::regex("Module QVF compiled on [A-Z][a-z]{2} [0-9]{2} [0-9]{4}, "
                                                  "[0-9]{2}:[0-9]{2}:[0-9]{2}")))
        << s[0];
    EXPECT_EQ(s[1], "command usage:");
    EXPECT_EQ(s[2], "");
    EXPECT_EQ(s[3], " QVF [-ndv]");
    EXPECT_EQ(s[4], "");
    EXPECT_EQ(rtrim(s[5]), "    -ndv :   if your video is not compatible");
    EXPECT_EQ(t.tmux("display -p '#{alternate_on}'"), "0\n");
    std::string stty = read_file(d.at("stty.txt"));
    EXPECT_NE(stty.find(" icanon"), std::string::npos) << stty;
    EXPECT_NE(stty.find(" echo "), std::string::npos) << stty;
}

// The mask entry takes what the shell's masks take, accented letters
// folded as the loader folds them; a run (%) lists every length it fits.
TEST_F(FinderTerminal, MaskLanguageOnBothSizes)
{
    std::vector<std::string> words = word_list();
    for (const char *extra : {"CAFE", "NAIVE", "STRASSE"})
        words.push_back(extra);
    std::sort(words.begin(), words.end(), [](const std::string &a, const std::string &b) {
        return a.size() != b.size() ? a.size() < b.size() : a < b;
    });
    const struct {
        const char *typed;
        const char *mask; // as the test's own expression reads it
    } cases[] = {
        {"?at", "?AT"},
        {"c[aeo]#", "C[AEO]#"},
        {"[^aeiou]@#@", "[^AEIOU]@#@"},
        {"_[!a-m]%", "_[!A-M]%"},
        {"%@d", "%@D"},
        {"b%e%", "B%E%"},
        {"caf\xc3\xa9", "CAFE"},
        {"na\xc3\xafve", "NAIVE"},
        {"stra\xc3\x9f" "e", "STRASSE"},
    };
    for (const auto &size : SIZES) {
        t.restart();
        write_file(d.at("words"), word_file_list(words));
        ASSERT_TRUE(at_mask("", "", size.cols, size.rows)) << t.screen();
        for (const auto &c : cases) {
            std::vector<std::string> want = fitting(words, c.mask);
            ASSERT_FALSE(want.empty()) << c.mask;
            enter(c.typed);
            ASSERT_TRUE(lists(want)) << c.typed << " at " << size.rows << " rows\n" << t.screen();
            ASSERT_TRUE(t.wait_text("Enter word mask:")) << t.screen();
            EXPECT_EQ(t.last[static_cast<std::size_t>(size.rows - 1)], repeat(SHADE, 80)) << c.typed;
        }
        // A mask that does not compile says why; digits and "-" outside a
        // class are not taken into the mask at all.
        enter("c1-[a");
        ASSERT_TRUE(t.wait_row(size.rows, "bad mask 'C[A': a class [ without its ]")) << t.screen();
        t.keys("Escape");
        ASSERT_EQ(t.exit_status(), 0) << t.screen();
    }
}

// A file change that fails keeps the file in use: a name that is not
// there, a file of random bytes, a word file cut short. The name is asked
// for again after each, and after ESC the old file is searched.
TEST_F(FinderTerminal, FailedFileChangeKeepsTheFileOnBothSizes)
{
    std::vector<std::string> words = word_list();
    std::string good = word_file_list({"DOG", "OX"});
    std::string junk;
    for (int i = 0; i < 4000; i++)
        junk += static_cast<char>((i * 7919 + 13) % 251);
    for (const auto &size : SIZES) {
        t.restart();
        write_file(d.at("words"), word_file_list(words));
        write_file(d.at("junk"), junk);
        write_file(d.at("cut"), good.substr(0, good.size() - 3));
        write_file(d.at("other"), good);
        const std::size_t status = static_cast<std::size_t>(size.rows - 1);
        ASSERT_TRUE(at_mask("", "", size.cols, size.rows)) << t.screen();
        t.keys("M-f");
        ASSERT_TRUE(t.wait_text("Enter new filename:")) << t.screen();
        const struct {
            const char *name;
            const char *message;
        } refused[] = {
            {"nosuch", "QV02 Cannot open cross word file. Valid file must be open to continue."},
            {"junk", "not a word file: its table has words of fewer than 2 letters"},
            {"cut", "not a word file: its table has words of fewer than 2 letters"},
        };
        for (const auto &r : refused) {
            enter(r.name);
            ASSERT_TRUE(t.wait_row(size.rows, r.message)) << r.name << "\n" << t.screen();
            EXPECT_EQ(rtrim(at(t.last[16], 3, 30)), "") << r.name; // asked again, entry empty
            EXPECT_NE(t.last[15].find("Enter new filename:"), std::string::npos);
        }
        t.keys("Escape");
        ASSERT_TRUE(t.wait_for([&](const std::vector<std::string> &l) {
            return l[status] == repeat(SHADE, 80) && l[15].find("Enter new filename:") == std::string::npos;
        })) << t.screen();
        enter("c*t");
        ASSERT_TRUE(lists(matches(words, "C*T"))) << t.screen();

        // A sound file is taken.
        t.keys("M-f");
        ASSERT_TRUE(t.wait_text("Enter new filename:")) << t.screen();
        enter("other");
        ASSERT_TRUE(t.wait_for([](const std::vector<std::string> &l) {
            return l[15].find("Enter new filename:") == std::string::npos;
        })) << t.screen();
        enter("***");
        ASSERT_TRUE(lists({"DOG"})) << t.screen();
        t.keys("Escape");
        ASSERT_EQ(t.exit_status(), 0) << t.screen();
    }
}

// The word file is looked for where the shell searches look: ./words,
// then $QVF_HOME/words, then ~/.qvf/words; the help window comes first.
TEST_F(FinderTerminal, WordFileFoundWhereTheShellFindsItOnBothSizes)
{
    const struct {
        bool here, qvf_home, dot_qvf;
        const char *found;
    } cases[] = {
        {true, true, true, "CAT"},
        {false, true, true, "COT"},
        {false, false, true, "CUT"},
    };
    for (const auto &size : SIZES)
        for (const auto &c : cases) {
            t.restart();
            if (c.here)
                write_file(d.at("words"), word_file_list({"CAT"}));
            mkdir(d.at("h").c_str(), 0755);
            if (c.qvf_home)
                write_file(d.at("h/words"), word_file_list({"COT"}));
            mkdir(d.at("home").c_str(), 0755);
            mkdir(d.at("home/.qvf").c_str(), 0755);
            if (c.dot_qvf)
                write_file(d.at("home/.qvf/words"), word_file_list({"CUT"}));
            std::string env = "env HOME=" + quoted(d.at("home")) + " QVF_HOME=" + quoted(d.at("h"));
            ASSERT_TRUE(at_help("", env, size.cols, size.rows)) << c.found << "\n" << t.screen();
            t.type("x");
            ASSERT_TRUE(t.wait_text("Enter word mask:")) << t.screen();
            enter("c*t");
            ASSERT_TRUE(lists({c.found})) << c.found << " at " << size.rows << " rows\n" << t.screen();
            t.keys("Escape");
            ASSERT_EQ(t.exit_status(), 0) << t.screen();
        }
}

// Ctrl-Z suspends the finder with the terminal given back to the shell,
// and fg brings the screen back as it was, with the mask half typed; a
// stop sent from outside does the same.
TEST_F(FinderTerminal, CtrlZAndFgOnBothSizes)
{
    std::vector<std::string> words = word_list();
    for (const auto &size : SIZES) {
        t.restart();
        write_file(d.at("words"), word_file_list(words));
        t.start_command("env PS1='$ ' bash --norc --noprofile -i", size.cols, size.rows);
        ASSERT_TRUE(t.wait_row(1, "$")) << t.screen();
        t.type("sh -c 'echo $$ > qvf.pid; exec \"$0\"' " + quoted(QVF_BIN));
        t.keys("Enter");
        ASSERT_TRUE(t.wait_text("Press any key to continue...")) << t.screen();
        t.type("x");
        ASSERT_TRUE(t.wait_text("Enter word mask:")) << t.screen();
        enter("c*t");
        ASSERT_TRUE(lists(matches(words, "C*T"))) << t.screen();
        t.type("cu");
        ASSERT_TRUE(t.wait_for([](const std::vector<std::string> &l) { return at(l[4], 9, 2) == "cu"; }));
        t.settle();
        const std::vector<std::string> before = t.last;
        const std::string cells_before = t.tmux("capture-pane -e -p");
        const std::string cursor_before = t.cursor();
        pid_t pid = t.qvf_pid();
        ASSERT_GT(pid, 0);

        for (int way = 0; way < 2; way++) {
            if (way == 0)
                t.keys("C-z");
            else
                ASSERT_EQ(kill(pid, SIGTSTP), 0);
            ASSERT_TRUE(t.wait_text("Stopped")) << way << "\n" << t.screen();
            EXPECT_EQ(t.tmux("display -p '#{alternate_on}'"), "0\n");
            std::remove(d.at("stty.txt").c_str());
            t.type("stty -a > stty.txt; clear");
            t.keys("Enter");
            ASSERT_TRUE(t.wait_for([&](const std::vector<std::string> &) {
                return read_file(d.at("stty.txt")).find("speed") != std::string::npos;
            })) << t.screen();
            std::string stty = read_file(d.at("stty.txt"));
            EXPECT_NE(stty.find(" icanon"), std::string::npos) << stty;
            EXPECT_NE(stty.find(" echo "), std::string::npos) << stty;
            t.type("fg");
            t.keys("Enter");
            ASSERT_TRUE(t.wait_for([&](const std::vector<std::string> &l) { return l == before; })) << way << "\n"
                                                                                                    << t.screen();
            t.settle();
            EXPECT_EQ(t.tmux("capture-pane -e -p"), cells_before) << way;
            EXPECT_EQ(t.cursor(), cursor_before) << way;
            EXPECT_EQ(t.tmux("display -p '#{alternate_on}'"), "1\n");
        }
        // fg went to the shell, not into the mask: the mask goes on as typed.
        enter("t");
        ASSERT_TRUE(lists({"CUT"})) << t.screen();
        t.keys("Escape");
        ASSERT_TRUE(t.wait_text("command usage:")) << t.screen();
        t.type("exit");
        t.keys("Enter");
        ASSERT_EQ(t.exit_status(), 0) << t.screen();
    }
}

TEST_F(FinderTerminal, MissingWordFileEndsAfterHelp)
{
    ASSERT_TRUE(at_help()) << t.screen();
    t.type("q");
    ASSERT_EQ(t.exit_status(), 8) << t.screen();
    ASSERT_TRUE(t.wait_text("QV02")) << t.screen();
    EXPECT_EQ(t.last[0], "QV02 Cannot open words file. review install");
}

// A FIFO is not waited for (the keys would go unread meanwhile).
TEST_F(FinderTerminal, BadWordFilesEndWithTheirMessages)
{
    const struct {
        const char *what;
        std::string bytes; // "dir": a directory, "fifo": a FIFO
        const char *message;
    } cases[] = {
        {"99 bytes", std::string(99, 'A'), "QV20 initail seek for cross word file failed"},
        {"directory", "dir", "QV02 Cannot open words file. review install"},
        {"FIFO", "fifo", "QV02 Cannot open words file. review install"},
    };
    for (const auto &c : cases) {
        t.restart();
        if (c.bytes == "dir")
            mkdir(d.at("words").c_str(), 0755);
        else if (c.bytes == "fifo")
            mkfifo(d.at("words").c_str(), 0600);
        else
            write_file(d.at("words"), c.bytes);
        ASSERT_TRUE(at_help()) << t.screen();
        t.keys("Enter");
        ASSERT_EQ(t.exit_status(), 8) << c.what << "\n" << t.screen();
        ASSERT_TRUE(t.wait_text(c.message)) << c.what << "\n" << t.screen();
    }
}

TEST_F(FinderTerminal, CompatibilityRenderingAndCtrlC)
{
    put_words();
    ASSERT_TRUE(at_help("-Ndv -pprinted.txt")) << t.screen();
    t.settle();
    std::vector<std::string> s = t.last;
    EXPECT_EQ(s[0], std::string(80, '#'));
    EXPECT_EQ(s[1].substr(0, 4), "#+--");
    EXPECT_EQ(s[2].substr(0, 3), "#| ");
    EXPECT_EQ(s[21].substr(72, 4), "-+##");
    for (const std::string &l : s)
        for (char ch : l)
            EXPECT_LT(static_cast<unsigned char>(ch), 0x80) << l;
    t.keys("Enter");
    ASSERT_TRUE(t.wait_text("Enter word mask:")) << t.screen();
    // Printing goes to the file named with -p.
    t.keys("M-p");
    ASSERT_TRUE(t.wait_row(25, "QV27")) << t.screen();
    enter("cu*");
    ASSERT_TRUE(t.wait_for([](const std::vector<std::string> &l) { return l[3].find("CUT") != std::string::npos; }))
        << t.screen();
    std::string printed = "\nWords found with mask: CU*\n";
    for (const std::string &w : matches(word_list(), "CU*"))
        printed += w + "\n";
    EXPECT_EQ(read_file(d.at("printed.txt")), printed);
    EXPECT_FALSE(file_exists(d.at("qvf.prn")));
    t.keys("C-c"); // ends the program as Alt-X does
    ASSERT_EQ(t.exit_status(), 0) << t.screen();
    ASSERT_TRUE(t.wait_text("command usage:")) << t.screen();
}

TEST_F(FinderTerminal, SmallTerminalAndResize)
{
    put_words();
    ASSERT_TRUE(at_help()) << t.screen();
    t.resize(60, 20);
    ASSERT_TRUE(t.wait_text("qvf needs a terminal of at least 80 x 24")) << t.screen();
    t.resize(80, 25);
    ASSERT_TRUE(t.wait_text("Press any key to continue...")) << t.screen();
    EXPECT_EQ(t.last[0], repeat(SHADE, 80));
    t.keys("M-x"); // Alt-X in the help window ends at once
    ASSERT_EQ(t.exit_status(), 0) << t.screen();
}

// 80 x 24: the whole finder without the screen's row 24, which holds only
// the background and the result window's bottom shadow; the status line
// is the terminal's last row.
TEST_F(FinderTerminal, TwentyFourRows)
{
    std::vector<std::string> words = word_list();
    write_file(d.at("words"), word_file_list(words));
    ASSERT_TRUE(at_help("", "", 80, 24)) << t.screen();
    t.settle();
    std::vector<std::string> s = t.last;
    EXPECT_EQ(s[0], repeat(SHADE, 80));
    EXPECT_EQ(at(s[2], 7, 19), "Tavora  Version 1.2");
    EXPECT_EQ(at(s[16], 12, 53), "ESC              Leaves the current window or program");
    EXPECT_EQ(at(s[20], 3, 28), "Press any key to continue...");
    EXPECT_EQ(at(s[21], 1, 3), SHADE + "╚═");
    EXPECT_EQ(s[22], repeat(SHADE, 80)); // the help window's shadow row
    EXPECT_EQ(s[23], repeat(SHADE, 80)); // the status line
    EXPECT_EQ(s[24], "");                // no 25th row

    t.type("x");
    ASSERT_TRUE(t.wait_text("Enter word mask:")) << t.screen();
    t.settle();
    s = t.last;
    EXPECT_EQ(rtrim(s[0]), HOTKEY_BAR);
    EXPECT_EQ(at(s[22], 42, 28), "╚" + repeat("═", 26) + "╝");
    EXPECT_EQ(s[23], repeat(SHADE, 80));
    auto c = t.cells();
    for (int col : {1, 43, 60, 71, 80}) { // the status line, not the shadow row
        EXPECT_EQ(c[23][col - 1].bg, 47) << col;
        EXPECT_EQ(c[23][col - 1].fg, 30) << col;
    }
    EXPECT_EQ(c[22][69].bg, 40); // the window's side shadow on row 23
    EXPECT_EQ(t.cursor(), "8,4\n"); // in the mask entry

    // A search and its pages.
    std::vector<std::string> want = matches(words, "*A*");
    ASSERT_GT(want.size(), 34u);
    enter("*a*");
    std::vector<std::string> shown;
    ASSERT_TRUE(page_shows(shown, want, 0)) << t.screen();
    EXPECT_EQ(at(t.last[22], 42, 2), "╚═");
    t.type(" ");
    ASSERT_TRUE(page_shows(shown, want, 17)) << t.screen();
    // Alt-P at the page prompt: the notice on the last row.
    t.keys("M-p");
    ASSERT_TRUE(t.wait_row(24, "QV27 Print active, be sure your printer is on and ready")) << t.screen();
    t.keys("M-p");
    ASSERT_TRUE(t.wait_for([](const std::vector<std::string> &l) { return l[23] == repeat(SHADE, 80); }))
        << t.screen();
    t.keys("Escape");
    ASSERT_TRUE(t.wait_text("Enter word mask:")) << t.screen();
    enter("zzzz");
    ASSERT_TRUE(t.wait_row(24, "QV05 No matching word found")) << t.screen();

    // Alt-F: the file name window and its message.
    t.keys("M-f");
    ASSERT_TRUE(t.wait_text("Enter new filename:")) << t.screen();
    EXPECT_EQ(at(t.last[14], 2, 3), "╔══");
    EXPECT_EQ(at(t.last[15], 3, 19), "Enter new filename:");
    enter("nosuch");
    ASSERT_TRUE(t.wait_row(24, "QV02 Cannot open cross word file. Valid file must be open to continue."))
        << t.screen();
    enter("words");
    ASSERT_TRUE(t.wait_for([](const std::vector<std::string> &l) {
        return l[15].find("Enter new filename:") == std::string::npos;
    })) << t.screen();

    // Alt-H over a mask half typed, then the mask finished.
    t.type("cu");
    ASSERT_TRUE(t.wait_for([](const std::vector<std::string> &l) { return at(l[4], 9, 2) == "cu"; }));
    t.keys("M-h");
    ASSERT_TRUE(t.wait_text("Press any key to continue...")) << t.screen();
    t.keys("Enter");
    ASSERT_TRUE(t.wait_for([](const std::vector<std::string> &l) {
        return l[20].find("Press any key to continue") == std::string::npos;
    })) << t.screen();
    EXPECT_EQ(t.cursor(), "10,4\n");
    enter("t");
    ASSERT_TRUE(t.wait_for([](const std::vector<std::string> &l) { return result_rows(l)[0] == "CUT"; }))
        << t.screen();
    t.keys("Escape");
    ASSERT_EQ(t.exit_status(), 0) << t.screen();
}

// Below 80 x 24 a notice says what works; letters and hot keys typed at
// the hidden screen are dropped, ESC and Ctrl-C act as ever.
TEST_F(FinderTerminal, HiddenScreenTakesOnlyEscAndCtrlC)
{
    put_words();
    ASSERT_TRUE(at_mask("", "", 80, 24)) << t.screen();
    t.type("ab");
    ASSERT_TRUE(t.wait_for([](const std::vector<std::string> &l) { return at(l[4], 9, 2) == "ab"; }));
    t.resize(70, 20);
    ASSERT_TRUE(t.wait_text("qvf needs a terminal of at least 80 x 24;")) << t.screen();
    std::vector<std::string> s = t.last;
    EXPECT_EQ(rtrim(s[1]), "this one is 70 x 20. Please make it larger.");
    EXPECT_EQ(rtrim(s[3]), "Ctrl-C quits. ESC quits from the word mask;");
    EXPECT_EQ(rtrim(s[4]), "in a window or a listing it closes that first.");
    EXPECT_EQ(rtrim(s[5]), "Other keys are ignored while this shows.");
    t.type("cd");
    t.keys("M-h Enter BSpace M-f");
    ASSERT_TRUE(t.input_taken());
    t.resize(80, 24);
    ASSERT_TRUE(t.wait_text("Enter word mask:")) << t.screen();
    t.settle();
    EXPECT_EQ(at(t.last[4], 9, 3), "ab ") << t.screen();
    EXPECT_EQ(t.screen().find("Press any key"), std::string::npos) << t.screen();
    EXPECT_EQ(t.screen().find("Enter new filename"), std::string::npos) << t.screen();
    EXPECT_EQ(t.cursor(), "10,4\n");
    t.resize(70, 20);
    ASSERT_TRUE(t.wait_text("qvf needs a terminal")) << t.screen();
    t.keys("Escape"); // at the mask entry: the end
    ASSERT_EQ(t.exit_status(), 0) << t.screen();
    ASSERT_TRUE(t.wait_text("command usage:")) << t.screen();

    // Started too small: the help window is unseen, and Ctrl-C ends it.
    t.restart();
    put_words();
    t.start("", "", 70, 20);
    ASSERT_TRUE(t.wait_text("qvf needs a terminal of at least 80 x 24;")) << t.screen();
    t.keys("C-c"); // in the help window, unseen
    ASSERT_EQ(t.exit_status(), 0) << t.screen();
}

// ESC and then a letter is Alt-letter when the letter comes within
// ESCDELAY milliseconds.
TEST_F(FinderTerminal, EscDelay)
{
    const struct {
        const char *escdelay;
        const char *gap; // seconds between ESC and h
        bool alt;        // Alt-H (help), else ESC (the end) and h
    } cases[] = {{"400", "0.15", true}, {"40", "0.3", false}};
    for (const auto &c : cases) {
        t.restart();
        put_words();
        ASSERT_TRUE(at_mask("", std::string("env ESCDELAY=") + c.escdelay)) << t.screen();
        ASSERT_TRUE(t.wait_for([](const std::vector<std::string> &l) {
            return l[20].find("Press any key") == std::string::npos;
        }));
        // The pause is taken inside the tmux server, between the two keys.
        t.tmux(std::string("send-keys Escape \\; run-shell 'sleep ") + c.gap + "' \\; send-keys h");
        if (c.alt) {
            ASSERT_TRUE(t.wait_text("Press any key to continue...")) << c.escdelay << "\n" << t.screen();
            t.keys("Enter");
            ASSERT_TRUE(t.wait_for([](const std::vector<std::string> &l) {
                return l[20].find("Press any key") == std::string::npos && l[3].find("Enter word mask:") != std::string::npos;
            })) << t.screen();
            EXPECT_FALSE(file_exists(d.at("exit.txt")));
            t.keys("Escape");
        }
        ASSERT_EQ(t.exit_status(), 0) << c.escdelay << "\n" << t.screen();
    }
}

// Terminals without colour or line drawing get the plain rendering by
// themselves; a terminal with no description keeps the full one.
TEST_F(FinderTerminal, PlainTerminalsGetThePlainRendering)
{
    bool have_vt100 = file_exists("/lib/terminfo/v/vt100") || file_exists("/usr/share/terminfo/v/vt100");
    const struct {
        std::string env;
        bool plain;
    } cases[] = {
        {"env TERM=dumb", true},
        {"env -u TERM", true},
        {"env TERM=vt100", true},
        {"env TERM=no-such-terminal", false},
    };
    for (const auto &c : cases) {
        if (c.env == "env TERM=vt100" && !have_vt100)
            continue;
        t.restart();
        put_words();
        ASSERT_TRUE(at_mask("", c.env)) << c.env << "\n" << t.screen();
        t.settle();
        std::string screen = t.screen();
        bool ascii = std::all_of(screen.begin(), screen.end(), [](char ch) { return static_cast<unsigned char>(ch) < 0x80; });
        EXPECT_EQ(ascii, c.plain) << c.env << "\n" << screen;
        if (c.plain) {
            EXPECT_EQ(t.last[2].substr(7, 4), "+---") << c.env << "\n" << screen;
            EXPECT_EQ(t.last[24], std::string(80, '#')) << c.env << "\n" << screen;
            auto cells = t.cells();
            EXPECT_EQ(cells[0][3].fg, 39) << c.env; // no colour
        } else {
            EXPECT_EQ(at(t.last[2], 8, 3), "╔══") << c.env << "\n" << screen;
        }
        t.keys("Escape");
        ASSERT_EQ(t.exit_status(), 0) << c.env << "\n" << t.screen();
    }
}

// ./run in a terminal: it loads the list and starts the finder with the
// options given after "--".
TEST_F(FinderTerminal, RunScriptPassesFinderOptions)
{
    write_file(d.at("list.txt"), "cat cot cut\ncoat\n");
    const std::string bin_dir = std::filesystem::path(QVF_BIN).parent_path().string();
    t.start_command("env QVF_HOME=" + quoted(d.at("h")) + " QVF_BIN_DIR=" + quoted(bin_dir) + " " +
                    quoted(std::string(QV_SOURCE_DIR) + "/run") + " list.txt -- -ndv");
    ASSERT_TRUE(t.wait_text("Press any key to continue...")) << t.screen();
    t.settle();
    EXPECT_EQ(t.last[0], std::string(80, '#')) << t.screen();
    t.type("x");
    ASSERT_TRUE(t.wait_text("Enter word mask:")) << t.screen();
    enter("c*t");
    ASSERT_TRUE(t.wait_for([](const std::vector<std::string> &l) {
        return result_rows(l)[0] == "CAT" && result_rows(l)[1] == "COT" && result_rows(l)[2] == "CUT";
    })) << t.screen();
    t.keys("Escape");
    ASSERT_EQ(t.exit_status(), 0) << t.screen();
}

TEST_F(FinderTerminal, TerminationRestoresTheTerminal)
{
    put_words();
    ASSERT_TRUE(at_help()) << t.screen();
    pid_t pid = t.qvf_pid();
    ASSERT_GT(pid, 0);
    ASSERT_EQ(kill(pid, SIGTERM), 0);
    ASSERT_EQ(t.exit_status(), 128 + SIGTERM);
    EXPECT_EQ(t.tmux("display -p '#{alternate_on}'"), "0\n");
    std::string stty = read_file(d.at("stty.txt"));
    EXPECT_NE(stty.find(" icanon"), std::string::npos) << stty;
    EXPECT_NE(stty.find(" echo "), std::string::npos) << stty;
}

} // namespace

namespace {

// The loader's word file from the system's word list, searched with the
// finder: the listing is what the test computes from the list itself.
TEST_F(FinderTerminal, SearchesTheWordFileTheLoaderWrote)
{
    const std::string list = "/usr/share/dict/american-english";
    if (!file_exists(list))
        GTEST_SKIP() << list << " is not installed";
    std::string cmd = "cd " + quoted(d.path()) + " && " + quoted(QVFL_BIN) + " " + quoted(list) + " -fwords >/dev/null; echo $?";
    ASSERT_EQ(sh(cmd), "0\n");
    WordSet all = loader_words(read_file(list));
    std::vector<std::string> words(all.begin(), all.end());
    const std::string mask = "*IZZ*";
    std::vector<std::string> want = matches(words, mask);
    ASSERT_GE(want.size(), 2u);
    ASSERT_LE(want.size(), 17u);

    ASSERT_TRUE(at_mask()) << t.screen();
    enter(mask);
    ASSERT_TRUE(t.wait_for([&](const std::vector<std::string> &l) {
        std::vector<std::string> rows = result_rows(l);
        return std::equal(want.begin(), want.end(), rows.begin());
    })) << t.screen();
    t.keys("Escape");
    EXPECT_EQ(t.exit_status(), 0);
}

} // namespace
