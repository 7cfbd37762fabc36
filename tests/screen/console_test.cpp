// console_test.cpp -- the in-memory screen: windows, text output, rectangles;
// and the renderer's choice of the plain rendering from the terminal's name.
#include "console.h"
#include "term.h"
#include "tmpdir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

class Console : public ::testing::Test {
protected:
    void SetUp() override { con_reset(); }

    static std::string row_text(int row, int from, int to)
    {
        std::string s;
        for (int col = from; col <= to; col++)
            s += static_cast<char>(con_char(col, row));
        return s;
    }
};

TEST_F(Console, ImpossibleWindowChangesNothing)
{
    con_window(10, 5, 20, 8);
    con_gotoxy(3, 2);
    const int bad[][4] = {{0, 0, -2, -2}, {0, 5, 20, 8}, {10, 5, 81, 8}, {10, 5, 20, 26},
                          {21, 5, 20, 8}, {10, 9, 20, 8}};
    for (const auto &w : bad) {
        con_window(w[0], w[1], w[2], w[3]);
        EXPECT_EQ(con_wherex(), 3);
        EXPECT_EQ(con_wherey(), 2);
    }
    con_putch('Q');
    EXPECT_EQ(con_char(12, 6), 'Q');
}

TEST_F(Console, ClearUsesAttributeAndHomesCursor)
{
    con_window(10, 5, 20, 8);
    con_textattr(0x1E);
    con_gotoxy(4, 3);
    con_clrscr();
    EXPECT_EQ(con_wherex(), 1);
    EXPECT_EQ(con_wherey(), 1);
    for (int row = 5; row <= 8; row++)
        for (int col = 10; col <= 20; col++) {
            EXPECT_EQ(con_char(col, row), ' ');
            EXPECT_EQ(con_attr(col, row), 0x1E);
        }
    EXPECT_EQ(con_attr(9, 5), 7);
    EXPECT_EQ(con_attr(21, 8), 7);
    EXPECT_EQ(con_attr(10, 9), 7);
}

TEST_F(Console, TextControlsAndScrollingStayInsideWindow)
{
    con_window(1, 1, 80, 25);
    con_cputs("outside");
    con_window(11, 6, 15, 8); // 5 wide, 3 high
    con_textattr(0x70);
    con_cputs("ab\rX\n");     // \r to column 1, \n straight down
    EXPECT_EQ(row_text(6, 11, 15), "Xb   ");
    EXPECT_EQ(con_wherex(), 2);
    EXPECT_EQ(con_wherey(), 2);
    con_cputs("\r\b\bc\r\nde"); // backspace stops at column 1
    EXPECT_EQ(row_text(7, 11, 15), "c    ");
    EXPECT_EQ(row_text(8, 11, 15), "de   ");
    // The next \r\n is at the bottom row: the interior scrolls up one row.
    con_cputs("\r\nfg");
    EXPECT_EQ(row_text(6, 11, 15), "c    ");
    EXPECT_EQ(row_text(7, 11, 15), "de   ");
    EXPECT_EQ(row_text(8, 11, 15), "fg   ");
    EXPECT_EQ(con_wherey(), 3);
    con_cputs("\r\n");
    EXPECT_EQ(row_text(8, 11, 15), "     ");
    EXPECT_EQ(con_attr(15, 8), 0x70);
    EXPECT_EQ(row_text(1, 1, 7), "outside");
    EXPECT_EQ(row_text(5, 11, 15), "     ");
    EXPECT_EQ(row_text(9, 11, 15), "     ");
}

TEST_F(Console, WrapsAtRightEdgeAndFormats)
{
    con_window(11, 6, 15, 7);
    EXPECT_EQ(con_cprintf("%s%d", "abcd", 42), 6);
    EXPECT_EQ(row_text(6, 11, 15), "abcd4");
    EXPECT_EQ(row_text(7, 11, 15), "2    ");
    EXPECT_EQ(con_wherex(), 2);
    EXPECT_EQ(con_wherey(), 2);
}

TEST_F(Console, CursorIsWindowRelative)
{
    con_window(11, 6, 15, 8);
    con_gotoxy(5, 3);
    EXPECT_EQ(con_wherex(), 5);
    EXPECT_EQ(con_wherey(), 3);
    EXPECT_EQ(con_cursor_col(), 15);
    EXPECT_EQ(con_cursor_row(), 8);
    con_gotoxy(6, 1); // beyond the window: ignored
    con_gotoxy(1, 4);
    con_gotoxy(0, 1);
    EXPECT_EQ(con_wherex(), 5);
    EXPECT_EQ(con_wherey(), 3);
}

TEST_F(Console, RectangleCopiesRoundTrip)
{
    for (int row = 1; row <= 25; row++)
        for (int col = 1; col <= 80; col++) {
            con_window(col, row, col, row);
            con_textattr((col * 7 + row) & 0xFF);
            con_putch('A' + (col + row) % 26);
        }
    std::vector<unsigned char> buf(3 * 2 * 2);
    ASSERT_EQ(con_gettext(79, 24, 80, 25, buf.data()), 1);
    EXPECT_EQ(buf[0], con_char(79, 24));
    EXPECT_EQ(buf[1], con_attr(79, 24));
    EXPECT_EQ(buf[6], con_char(80, 25));
    EXPECT_EQ(buf[7], con_attr(80, 25));
    ASSERT_EQ(con_puttext(1, 1, 2, 2, buf.data()), 1);
    EXPECT_EQ(con_char(1, 1), con_char(79, 24));
    EXPECT_EQ(con_attr(2, 2), con_attr(80, 25));

    unsigned char before[CON_ROWS * CON_COLS * 2];
    std::copy(con_screen, con_screen + sizeof before, before);
    const int bad[][4] = {{0, 1, 2, 2}, {79, 24, 81, 25}, {1, 25, 2, 26}, {3, 1, 2, 2}};
    for (const auto &r : bad) {
        EXPECT_EQ(con_gettext(r[0], r[1], r[2], r[3], buf.data()), 0);
        EXPECT_EQ(con_puttext(r[0], r[1], r[2], r[3], buf.data()), 0);
    }
    EXPECT_TRUE(std::equal(con_screen, con_screen + sizeof before, before));
}

// ---- Plain rendering for plain terminals -----------------------------------------

// Where the system keeps the compiled terminal descriptions, for the
// entries the tests read or copy; "" when it has none of this name.
std::string system_entry(const std::string &name)
{
    for (const char *dir : {"/etc/terminfo", "/lib/terminfo", "/usr/share/terminfo"}) {
        std::string path = std::string(dir) + "/" + name.substr(0, 1) + "/" + name;
        struct stat st;
        if (stat(path.c_str(), &st) == 0)
            return path;
    }
    return "";
}

// The environment variables the lookup reads, set for one test and put
// back afterwards.
class TermPlain : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char *v : {"TERMINFO", "TERMINFO_DIRS", "HOME"}) {
            const char *was = std::getenv(v);
            saved.push_back({v, was ? was : "", was != nullptr});
            unsetenv(v);
        }
        setenv("HOME", home.path().c_str(), 1); // an empty ~/.terminfo
    }
    void TearDown() override
    {
        for (const auto &s : saved)
            if (s.set)
                setenv(s.name.c_str(), s.value.c_str(), 1);
            else
                unsetenv(s.name.c_str());
    }
    // Put bytes as the entry `name` into a terminfo directory.
    static void entry(const std::string &dir, const std::string &sub, const std::string &name,
                      const std::string &bytes)
    {
        mkdir(dir.c_str(), 0755);
        mkdir((dir + "/" + sub).c_str(), 0755);
        write_file(dir + "/" + sub + "/" + name, bytes);
    }
    struct Saved {
        std::string name, value;
        bool set;
    };
    std::vector<Saved> saved;
    TempDir home;
};

// The system's own descriptions: colour and line drawing, or not.
TEST_F(TermPlain, SystemEntries)
{
    EXPECT_EQ(term_plain(nullptr), 1);
    EXPECT_EQ(term_plain(""), 1);
    EXPECT_EQ(term_plain("dumb"), 1); // by its name, entry or none
    EXPECT_EQ(term_plain("no-such-terminal"), 0);
    EXPECT_EQ(term_plain("../../etc/passwd"), 0);
    const struct {
        const char *name;
        int plain;
    } cases[] = {
        {"dumb", 1},  {"vt52", 1},           {"vt100", 1}, {"vt220", 1},  {"xterm-mono", 1},
        {"xterm", 0}, {"xterm-256color", 0}, {"linux", 0}, {"screen", 0}, {"tmux-256color", 0},
        {"ansi", 0},
    };
    int seen = 0;
    for (const auto &c : cases) {
        if (system_entry(c.name).empty())
            continue;
        seen++;
        EXPECT_EQ(term_plain(c.name), c.plain) << c.name;
    }
    if (seen == 0)
        GTEST_SKIP() << "no compiled terminal descriptions on this system";
}

// $TERMINFO, ~/.terminfo and $TERMINFO_DIRS come before the system's
// directories, under the first letter or its hex code; the first entry
// found decides, and one that cannot be read keeps the full rendering.
TEST_F(TermPlain, LookupOrderAndBrokenEntries)
{
    std::string vt100 = system_entry("vt100"), xterm = system_entry("xterm-256color");
    if (vt100.empty() || xterm.empty())
        GTEST_SKIP() << "needs the system's vt100 and xterm-256color entries";
    std::string mono = read_file(vt100), colour = read_file(xterm);
    TempDir d;
    std::string ti = d.at("ti"), first = d.at("a"), second = d.at("b");
    entry(ti, "v", "vt100", colour); // shadows the system's vt100
    entry(ti, "6d", "mine", mono);   // hex directory
    entry(ti, "c", "cut", mono.substr(0, mono.size() / 2));
    entry(ti, "j", "junk", std::string(200, '\x7f'));
    entry(ti, "x", "xterm-256color", mono.substr(0, 11)); // shorter than a header
    entry(home.at(".terminfo"), "h", "hometerm", mono);
    entry(second, "l", "listed", mono);
    entry(first, "l", "listed", colour.substr(0, 40));

    const struct {
        const char *name;
        bool terminfo, dirs;
        int plain;
    } cases[] = {
        {"vt100", true, false, 0},
        {"vt100", false, false, 1},
        {"mine", true, false, 1},
        {"cut", true, false, 0},
        {"junk", true, false, 0},
        {"xterm-256color", true, false, 0},
        {"hometerm", false, false, 1},
        {"listed", false, true, 0}, // the broken first one decides
    };
    for (const auto &c : cases) {
        if (c.terminfo)
            setenv("TERMINFO", ti.c_str(), 1);
        else
            unsetenv("TERMINFO");
        if (c.dirs)
            setenv("TERMINFO_DIRS", (first + ":" + second).c_str(), 1);
        else
            unsetenv("TERMINFO_DIRS");
        EXPECT_EQ(term_plain(c.name), c.plain) << c.name << (c.terminfo ? " with TERMINFO" : "");
    }
    setenv("TERMINFO_DIRS", (":" + second).c_str(), 1); // an empty part is skipped
    unsetenv("TERMINFO");
    EXPECT_EQ(term_plain("listed"), 1);
}

} // namespace
