// qvf_e2e_test.cpp -- the finder program in a real terminal.
//
// Each test starts build/bin/qvf in a detached tmux session (80 x 25, or
// the size it is about) on a server of its own (its socket in the test's directory), with its working directory in a fresh temporary
// directory, types with send-keys and reads the screen with capture-pane.
// A small script around the program records its exit status and the
// terminal's settings after it ended.
#include "tmpdir.h"
#include "wordfile.h"
#include "words.h"

#include <filesystem>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <functional>
#include <regex>
#include <fcntl.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

std::string quoted(const std::string &s)
{
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// Run a shell command, return its standard output.
std::string sh(const std::string &cmd)
{
    std::string out;
    FILE *p = popen((cmd + " 2>/dev/null").c_str(), "r");
    if (!p)
        return out;
    char buf[4096];
    std::size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    pclose(p);
    return out;
}

bool file_exists(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// One cell of a captured screen: its text (UTF-8) and SGR colours.
struct Cell {
    std::string ch;
    int fg = 39, bg = 49;
};

// Split UTF-8 text into characters.
std::vector<std::string> utf8_chars(const std::string &s)
{
    std::vector<std::string> out;
    for (std::size_t i = 0; i < s.size();) {
        unsigned char b = static_cast<unsigned char>(s[i]);
        std::size_t len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        out.push_back(s.substr(i, len));
        i += len;
    }
    return out;
}

class Tmux {
public:
    explicit Tmux(const TempDir &d) : dir(d)
    {
        write_file(dir.at("tmux.conf"), "set -g status off\n");
    }
    ~Tmux() { tmux("kill-server"); }

    std::string tmux(const std::string &args)
    {
        // The server's socket lives in the test's directory, so it goes
        // with the directory whatever becomes of the server.
        return sh("tmux -S " + quoted(dir.at("tmux.sock")) + " -f " + quoted(dir.at("tmux.conf")) + " " + args);
    }

    // Start the finder with these arguments, in a terminal of cols x rows;
    // env is put before the command (for instance "env TERM=dumb").
    void start(const std::string &args = "", const std::string &env = "", int cols = 80, int rows = 25)
    {
        start_command(env + " sh -c 'echo $$ > qvf.pid; exec \"$0\" \"$@\"' " + quoted(QVF_BIN) + " " + args, cols,
                      rows);
    }

    // Run a shell command line in the pane instead.
    void start_command(const std::string &command, int cols = 80, int rows = 25)
    {
        write_file(dir.at("run.sh"), "#!/bin/sh\n" + command +
                                         "\n"
                                         "echo \"EXIT:$?\" > exit.txt.tmp\n"
                                         "stty -a > stty.txt 2>&1\n"
                                         "mv exit.txt.tmp exit.txt\n"
                                         "exec sleep 600\n"); // keeps the pane and its text
        tmux("new-session -d -x " + std::to_string(cols) + " -y " + std::to_string(rows) + " -c " +
             quoted(dir.path()) + " 'sh ./run.sh'");
        ASSERT_EQ(tmux("display -p '#{pane_width}x#{pane_height}'"),
                  std::to_string(cols) + "x" + std::to_string(rows) + "\n");
    }

    void keys(const std::string &names) { tmux("send-keys " + names); }
    void type(const std::string &text) { tmux("send-keys -l " + quoted(text)); }

    std::vector<std::string> lines()
    {
        std::string s = tmux("capture-pane -p");
        std::vector<std::string> out;
        std::size_t at = 0;
        while (at < s.size()) {
            std::size_t nl = s.find('\n', at);
            if (nl == std::string::npos)
                nl = s.size();
            out.push_back(s.substr(at, nl - at));
            at = nl + 1;
        }
        out.resize(25);
        return out;
    }

    // The screen with colours: rows of 80 cells.
    std::vector<std::vector<Cell>> cells()
    {
        std::string s = tmux("capture-pane -e -p");
        std::vector<std::vector<Cell>> rows(1);
        Cell cur;
        for (std::size_t i = 0; i < s.size();) {
            if (s[i] == '\n') {
                rows.emplace_back();
                i++;
                continue;
            }
            if (s[i] == '\x1b' && i + 1 < s.size() && s[i + 1] == '[') {
                std::size_t end = s.find_first_of("ABCDEFGHJKSTfmhl", i + 2);
                if (end == std::string::npos)
                    break;
                if (s[end] == 'm') {
                    std::string params = s.substr(i + 2, end - i - 2);
                    if (params.empty())
                        params = "0";
                    std::size_t p = 0;
                    while (p <= params.size()) {
                        std::size_t q = params.find(';', p);
                        if (q == std::string::npos)
                            q = params.size();
                        int v = std::atoi(params.substr(p, q - p).c_str());
                        if (v == 0)
                            cur.fg = 39, cur.bg = 49;
                        else if ((v >= 30 && v <= 39) || (v >= 90 && v <= 97))
                            cur.fg = v;
                        else if ((v >= 40 && v <= 49) || (v >= 100 && v <= 107))
                            cur.bg = v;
                        p = q + 1;
                    }
                }
                i = end + 1;
                continue;
            }
            unsigned char b = static_cast<unsigned char>(s[i]);
            std::size_t len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
            Cell c = cur;
            c.ch = s.substr(i, len);
            rows.back().push_back(c);
            i += len;
        }
        rows.resize(25);
        for (auto &r : rows)
            r.resize(80, Cell{" ", 39, 49});
        return rows;
    }

    // Poll the screen until pred holds; false after the timeout.
    bool wait_for(const std::function<bool(const std::vector<std::string> &)> &pred, int ms = 10000)
    {
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            last = lines();
            if (pred(last))
                return true;
            if (std::chrono::steady_clock::now() > until)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
        }
    }

    // Poll until the screen, colours included, stays the same for a while:
    // a screen is drawn in one write, but the terminal may take it in parts.
    void settle()
    {
        std::string prev = tmux("capture-pane -e -p");
        for (int i = 0; i < 100; i++) {
            std::this_thread::sleep_for(std::chrono::milliseconds(60));
            std::string now = tmux("capture-pane -e -p");
            if (now == prev)
                break;
            prev = now;
        }
        last = lines();
    }

    bool wait_text(const std::string &text, int ms = 10000)
    {
        return wait_for(
            [&](const std::vector<std::string> &l) {
                return std::any_of(l.begin(), l.end(),
                                   [&](const std::string &s) { return s.find(text) != std::string::npos; });
            },
            ms);
    }

    bool wait_row(int row, const std::string &prefix, int ms = 10000)
    {
        return wait_for([&](const std::vector<std::string> &l) { return l[row - 1].rfind(prefix, 0) == 0; }, ms);
    }

    // The exit status, once the program has ended; -1 after the timeout.
    int exit_status(int ms = 10000)
    {
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (!file_exists(dir.at("exit.txt"))) {
            if (std::chrono::steady_clock::now() > until)
                return -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
        }
        std::string s = read_file(dir.at("exit.txt"));
        return s.rfind("EXIT:", 0) == 0 ? std::atoi(s.c_str() + 5) : -1;
    }

    // The cursor as "column,row", both counted from 0.
    std::string cursor() { return tmux("display -p '#{cursor_x},#{cursor_y}'"); }

    void resize(int cols, int rows)
    {
        tmux("resize-window -x " + std::to_string(cols) + " -y " + std::to_string(rows));
    }

    // Wait until the program has read everything typed so far: the
    // terminal's input queue is empty. False after the timeout.
    bool input_taken(int ms = 10000)
    {
        std::string tty = tmux("display -p '#{pane_tty}'");
        while (!tty.empty() && tty.back() == '\n')
            tty.pop_back();
        int fd = open(tty.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
        if (fd < 0)
            return false;
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        int queued = -1;
        while ((ioctl(fd, FIONREAD, &queued) != 0 || queued > 0) && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        close(fd);
        return queued == 0;
    }

    pid_t qvf_pid()
    {
        for (int i = 0; i < 300 && !file_exists(dir.at("qvf.pid")); i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return static_cast<pid_t>(std::atoi(read_file(dir.at("qvf.pid")).c_str()));
    }

    std::string screen() const
    {
        std::string s;
        for (const auto &l : last)
            s += l + "\n";
        return s;
    }

    const TempDir &dir;
    std::vector<std::string> last;
};

// Characters from column `col` (1-based) of a captured line.
std::string at(const std::string &line, int col, int n)
{
    std::vector<std::string> ch = utf8_chars(line);
    std::string s;
    for (int i = col - 1; i < col - 1 + n && i < static_cast<int>(ch.size()); i++)
        s += ch[static_cast<std::size_t>(i)];
    return s;
}

std::string rtrim(std::string s)
{
    while (!s.empty() && s.back() == ' ')
        s.pop_back();
    return s;
}

std::string repeat(const std::string &s, int n)
{
    std::string r;
    for (int i = 0; i < n; i++)
        r += s;
    return r;
}

const std::string SHADE = "\xe2\x96\x91";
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

TEST(FinderTerminal, SearchPagePrintHelpAndLeave)
{
    TempDir d;
    std::vector<std::string> words = word_list();
    write_file(d.at("words"), word_file_list(words));
    Tmux t(d);
    t.start();

    // Start-up: the help window over the background, nothing else yet.
    ASSERT_TRUE(t.wait_text("Press any key to continue...")) << t.screen();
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
    t.type("*a*");
    t.keys("Enter");
    std::vector<std::string> lines(want.begin(), want.begin() + 17);
    lines.push_back("Press any key for more");
    ASSERT_TRUE(t.wait_for([](const std::vector<std::string> &l) {
        return result_rows(l)[17] == "Press any key for more";
    })) << t.screen();
    EXPECT_EQ(result_rows(t.last), window_after(lines));
    EXPECT_EQ(at(t.last[3], 9, 9), "SEARCHING");

    // The next page: the word whose turn it was and 16 more.
    t.type(" ");
    lines.insert(lines.end(), want.begin() + 17, want.begin() + 34);
    lines.push_back("Press any key for more");
    ASSERT_TRUE(t.wait_for([&](const std::vector<std::string> &l) { return result_rows(l) == window_after(lines); }))
        << t.screen();
    t.keys("Escape"); // ends the listing
    ASSERT_TRUE(t.wait_text("Enter word mask:")) << t.screen();
    EXPECT_EQ(result_rows(t.last), std::vector<std::string>(19));
    EXPECT_EQ(t.last[24], repeat(SHADE, 80));

    // Status line messages.
    t.type("a");
    t.keys("Enter");
    ASSERT_TRUE(t.wait_row(25, "QV50 One letter words are not allowed")) << t.screen();
    t.type(std::string(25, '*'));
    t.keys("Enter");
    ASSERT_TRUE(t.wait_row(25, "QV21 Length of word too long")) << t.screen();
    t.type("zzzz");
    t.keys("Enter");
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
    t.type("c*t");
    t.keys("Enter");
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
    t.type("t");
    t.keys("Enter");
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

TEST(FinderTerminal, ChangeToMissingFileThenSearchEnds)
{
    TempDir d;
    write_file(d.at("words"), word_file_list(word_list()));
    Tmux t(d);
    t.start();
    ASSERT_TRUE(t.wait_text("Press any key to continue...")) << t.screen();
    t.keys("Enter");
    ASSERT_TRUE(t.wait_text("Enter word mask:")) << t.screen();
    t.keys("M-f");
    ASSERT_TRUE(t.wait_text("Enter new filename:")) << t.screen();
    EXPECT_EQ(at(t.last[14], 2, 3), "╔══");
    t.keys("M-h M-p"); // no hot keys here
    t.type("nosuch");
    t.keys("Enter");
    ASSERT_TRUE(t.wait_row(25, "QV02 Cannot open cross word file. Valid file must be open to continue."))
        << t.screen();
    EXPECT_EQ(rtrim(at(t.last[16], 3, 30)), ""); // asked again, entry empty
    t.keys("Escape");
    ASSERT_TRUE(t.wait_for([](const std::vector<std::string> &l) {
        return l[24] == repeat(SHADE, 80) && l[15].find("Enter new filename:") == std::string::npos;
    })) << t.screen();
    t.type("**");
    t.keys("Enter");
    ASSERT_EQ(t.exit_status(), 8) << t.screen();
    ASSERT_TRUE(t.wait_text("QV22 seek for word failed, file not open or invalid")) << t.screen();
    EXPECT_EQ(t.last[0], "QV22 seek for word failed, file not open or invalid");
}

TEST(FinderTerminal, MissingWordFileEndsAfterHelp)
{
    TempDir d;
    Tmux t(d);
    t.start();
    ASSERT_TRUE(t.wait_text("Press any key to continue...")) << t.screen();
    t.type("q");
    ASSERT_EQ(t.exit_status(), 8) << t.screen();
    ASSERT_TRUE(t.wait_text("QV02")) << t.screen();
    EXPECT_EQ(t.last[0], "QV02 Cannot open words file. review install");
}

// A FIFO is not waited for (the keys would go unread meanwhile).
TEST(FinderTerminal, BadWordFilesEndWithTheirMessages)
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
        TempDir d;
        if (c.bytes == "dir")
            mkdir(d.at("words").c_str(), 0755);
        else if (c.bytes == "fifo")
            mkfifo(d.at("words").c_str(), 0600);
        else
            write_file(d.at("words"), c.bytes);
        Tmux t(d);
        t.start();
        ASSERT_TRUE(t.wait_text("Press any key to continue...")) << t.screen();
        t.keys("Enter");
        ASSERT_EQ(t.exit_status(), 8) << c.what << "\n" << t.screen();
        ASSERT_TRUE(t.wait_text(c.message)) << c.what << "\n" << t.screen();
    }
}

TEST(FinderTerminal, CompatibilityRenderingAndCtrlC)
{
    TempDir d;
    write_file(d.at("words"), word_file_list(word_list()));
    Tmux t(d);
    t.start("-Ndv -pprinted.txt");
    ASSERT_TRUE(t.wait_text("Press any key to continue...")) << t.screen();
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
    t.type("cu*");
    t.keys("Enter");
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

TEST(FinderTerminal, SmallTerminalAndResize)
{
    TempDir d;
    write_file(d.at("words"), word_file_list(word_list()));
    Tmux t(d);
    t.start();
    ASSERT_TRUE(t.wait_text("Press any key to continue...")) << t.screen();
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
TEST(FinderTerminal, TwentyFourRows)
{
    TempDir d;
    std::vector<std::string> words = word_list();
    write_file(d.at("words"), word_file_list(words));
    Tmux t(d);
    t.start("", "", 80, 24);
    ASSERT_TRUE(t.wait_text("Press any key to continue...")) << t.screen();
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
    t.type("*a*");
    t.keys("Enter");
    std::vector<std::string> lines(want.begin(), want.begin() + 17);
    lines.push_back("Press any key for more");
    ASSERT_TRUE(t.wait_for([&](const std::vector<std::string> &l) { return result_rows(l) == window_after(lines); }))
        << t.screen();
    EXPECT_EQ(at(t.last[22], 42, 2), "╚═");
    t.type(" ");
    lines.insert(lines.end(), want.begin() + 17, want.begin() + 34);
    lines.push_back("Press any key for more");
    ASSERT_TRUE(t.wait_for([&](const std::vector<std::string> &l) { return result_rows(l) == window_after(lines); }))
        << t.screen();
    // Alt-P at the page prompt: the notice on the last row.
    t.keys("M-p");
    ASSERT_TRUE(t.wait_row(24, "QV27 Print active, be sure your printer is on and ready")) << t.screen();
    t.keys("M-p");
    ASSERT_TRUE(t.wait_for([](const std::vector<std::string> &l) { return l[23] == repeat(SHADE, 80); }))
        << t.screen();
    t.keys("Escape");
    ASSERT_TRUE(t.wait_text("Enter word mask:")) << t.screen();
    t.type("zzzz");
    t.keys("Enter");
    ASSERT_TRUE(t.wait_row(24, "QV05 No matching word found")) << t.screen();

    // Alt-F: the file name window and its message.
    t.keys("M-f");
    ASSERT_TRUE(t.wait_text("Enter new filename:")) << t.screen();
    EXPECT_EQ(at(t.last[14], 2, 3), "╔══");
    EXPECT_EQ(at(t.last[15], 3, 19), "Enter new filename:");
    t.type("nosuch");
    t.keys("Enter");
    ASSERT_TRUE(t.wait_row(24, "QV02 Cannot open cross word file. Valid file must be open to continue."))
        << t.screen();
    t.type("words");
    t.keys("Enter");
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
    t.type("t");
    t.keys("Enter");
    ASSERT_TRUE(t.wait_for([](const std::vector<std::string> &l) { return result_rows(l)[0] == "CUT"; }))
        << t.screen();
    t.keys("Escape");
    ASSERT_EQ(t.exit_status(), 0) << t.screen();
}

// Below 80 x 24 a notice says what works; letters and hot keys typed at
// the hidden screen are dropped, ESC and Ctrl-C act as ever.
TEST(FinderTerminal, HiddenScreenTakesOnlyEscAndCtrlC)
{
    TempDir d;
    write_file(d.at("words"), word_file_list(word_list()));
    {
        Tmux t(d);
        t.start("", "", 80, 24);
        ASSERT_TRUE(t.wait_text("Press any key to continue...")) << t.screen();
        t.type("x");
        ASSERT_TRUE(t.wait_text("Enter word mask:")) << t.screen();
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
    }
    TempDir d2;
    write_file(d2.at("words"), word_file_list(word_list()));
    Tmux t(d2);
    t.start("", "", 70, 20);
    ASSERT_TRUE(t.wait_text("qvf needs a terminal of at least 80 x 24;")) << t.screen();
    t.keys("C-c"); // in the help window, unseen
    ASSERT_EQ(t.exit_status(), 0) << t.screen();
}

// ESC and then a letter is Alt-letter when the letter comes within
// ESCDELAY milliseconds.
TEST(FinderTerminal, EscDelay)
{
    const struct {
        const char *escdelay;
        const char *gap; // seconds between ESC and h
        bool alt;        // Alt-H (help), else ESC (the end) and h
    } cases[] = {{"400", "0.15", true}, {"40", "0.3", false}};
    for (const auto &c : cases) {
        TempDir d;
        write_file(d.at("words"), word_file_list(word_list()));
        Tmux t(d);
        t.start("", std::string("env ESCDELAY=") + c.escdelay);
        ASSERT_TRUE(t.wait_text("Press any key to continue...")) << t.screen();
        t.type("x");
        ASSERT_TRUE(t.wait_text("Enter word mask:")) << t.screen();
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
TEST(FinderTerminal, PlainTerminalsGetThePlainRendering)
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
        TempDir d;
        write_file(d.at("words"), word_file_list(word_list()));
        Tmux t(d);
        t.start("", c.env);
        ASSERT_TRUE(t.wait_text("Press any key to continue...")) << c.env << "\n" << t.screen();
        t.type("x");
        ASSERT_TRUE(t.wait_text("Enter word mask:")) << c.env << "\n" << t.screen();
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
TEST(FinderTerminal, RunScriptPassesFinderOptions)
{
    TempDir d;
    write_file(d.at("list.txt"), "cat cot cut\ncoat\n");
    const std::string bin_dir = std::filesystem::path(QVF_BIN).parent_path().string();
    Tmux t(d);
    t.start_command("env QVF_HOME=" + quoted(d.at("h")) + " QVF_BIN_DIR=" + quoted(bin_dir) + " " +
                    quoted(std::string(QV_SOURCE_DIR) + "/run") + " list.txt -- -ndv");
    ASSERT_TRUE(t.wait_text("Press any key to continue...")) << t.screen();
    t.settle();
    EXPECT_EQ(t.last[0], std::string(80, '#')) << t.screen();
    t.type("x");
    ASSERT_TRUE(t.wait_text("Enter word mask:")) << t.screen();
    t.type("c*t");
    t.keys("Enter");
    ASSERT_TRUE(t.wait_for([](const std::vector<std::string> &l) {
        return result_rows(l)[0] == "CAT" && result_rows(l)[1] == "COT" && result_rows(l)[2] == "CUT";
    })) << t.screen();
    t.keys("Escape");
    ASSERT_EQ(t.exit_status(), 0) << t.screen();
}

TEST(FinderTerminal, TerminationRestoresTheTerminal)
{
    TempDir d;
    write_file(d.at("words"), word_file_list(word_list()));
    Tmux t(d);
    t.start();
    ASSERT_TRUE(t.wait_text("Press any key to continue...")) << t.screen();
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
TEST(FinderTerminal, SearchesTheWordFileTheLoaderWrote)
{
    const std::string list = "/usr/share/dict/american-english";
    if (!file_exists(list))
        GTEST_SKIP() << list << " is not installed";
    TempDir d;
    std::string cmd = "cd " + quoted(d.path()) + " && " + quoted(QVFL_BIN) + " " + quoted(list) + " -fwords >/dev/null; echo $?";
    ASSERT_EQ(sh(cmd), "0\n");
    WordSet all = loader_words(read_file(list));
    std::vector<std::string> words(all.begin(), all.end());
    const std::string mask = "*IZZ*";
    std::vector<std::string> want = matches(words, mask);
    ASSERT_GE(want.size(), 2u);
    ASSERT_LE(want.size(), 17u);

    Tmux t(d);
    t.start();
    ASSERT_TRUE(t.wait_text("Press any key to continue...")) << t.screen();
    t.type("x");
    ASSERT_TRUE(t.wait_text("Enter word mask:")) << t.screen();
    t.type(mask);
    t.keys("Enter");
    ASSERT_TRUE(t.wait_for([&](const std::vector<std::string> &l) {
        std::vector<std::string> rows = result_rows(l);
        return std::equal(want.begin(), want.end(), rows.begin());
    })) << t.screen();
    t.keys("Escape");
    EXPECT_EQ(t.exit_status(), 0);
}

} // namespace
