// finder_test.cpp -- the finder on the headless screen: windows, status
// line, page prompt, entry, mask comparison and the word file.
#include "bytes.h"
#include "qvf.h"

#include "console.h"
#include "faults.h"
#include "keyboard.h"
#include "printer.h"
#include "tmpdir.h"
#include "wordfile.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// finish and quit end the process. Inside a test that would look like a
// pass; this hook turns such an exit into a failure.
bool in_test = false;
// Registered with atexit by the fixture, so it runs during exit() while in_test is still set if a
// test ended the process. It calls _exit because calling exit again from an exit handler is
// undefined; the nonzero status 99 then replaces the one the finder asked for.
void exit_guard()
{
    if (in_test)
        _exit(99);
}

// Both ends are included and columns and rows count from 1. The cast to char lets the drawing
// characters compare equal to literals such as '\xB0'.
std::string row_text(int row, int from, int to)
{
    std::string s;
    for (int col = from; col <= to; col++)
        s += static_cast<char>(con_char(col, row));
    return s;
}

std::string trimmed(std::string s)
{
    while (!s.empty() && s.back() == ' ')
        s.pop_back();
    return s;
}

// The result window's interior, row by row, trailing blanks dropped.
std::vector<std::string> result_rows()
{
    std::vector<std::string> rows;
    // Window 1 is opened with corners 42,3 and 70,24, of which the last column and row are shadow.
    // That leaves the frame at columns 42 to 69 and rows 3 to 23, and an interior of 26 columns by
    // 19 rows.
    for (int row = 4; row <= 22; row++)
        rows.push_back(trimmed(row_text(row, 43, 68)));
    // Only empty rows at the end go. One between two words stays as an empty string, so a gap in
    // the listing still fails a comparison.
    while (!rows.empty() && rows.back().empty())
        rows.pop_back();
    return rows;
}

// A cleared status line does not come back empty: it holds the background character 0xB0, not
// blanks, so tests for "no message" compare with 80 of those.
std::string status_line()
{
    return trimmed(row_text(25, 1, 80));
}

// Runs each test in its own temporary directory with finder, console and keyboard state reset,
// since all three are global. Tests feed keys first, call a finder function, then read the screen
// back; the files it opens by bare name are the ones written through dir.
class Finder : public ::testing::Test {
protected:
    // Runs once for the suite, so the handler is registered a single time; in_test decides whether
    // it acts when the process ends.
    static void SetUpTestSuite() { std::atexit(exit_guard); }
    void SetUp() override
    {
        qvf_reset();
        con_reset();
        kb_flush();
        kb_set_fd(-1); // a key nobody fed reads as Alt-X, and the guard fails the test
        // Set only after the resets, and cleared first in TearDown, so that the normal end of the
        // test program passes the guard.
        in_test = true;
        in.reset(new InDir(dir.path()));
    }
    void TearDown() override
    {
        in_test = false;
        in.reset();
        qvf_reset();
        kb_flush();
    }

    // The screen as the finder leaves it after start-up, without the help.
    void frame()
    {
        // Order matters: the background goes first because the windows are drawn over it, and
        // window 1 is opened last so that it is the selected one when a test starts.
        wnfill(1, 1, 80, 25, static_cast<char>(0xB0), 0x70);
        wnopen(0, 8, 3, 37, 7, ' ', 7);
        wnopen(1, 42, 3, 70, 24, ' ', 7);
    }

    // Replaces the named file in the temporary directory and opens it by its bare name. A file
    // that openfile rejects ends the process, so bad files are only loaded inside EXPECT_EXIT.
    void load(const std::string &bytes, const char *name = "words")
    {
        write_file(dir.at(name), bytes);
        std::strcpy(filename, name);
        openfile();
    }

    std::vector<std::string> search(const char *mask)
    {
        // getwords gets a writable copy, not the literal. The buffer holds masks of up to 29
        // characters, enough for the 25 stars used to pass the length limit.
        char m[30];
        std::strcpy(m, mask);
        getwords(m);
        return result_rows();
    }

    // Keys are queued before the call that reads them. Whatever that call leaves unread stays
    // queued for the next one until kb_flush.
    void keys(const std::string &k) { kb_feed(k.data(), static_cast<int>(k.size())); }

    // Declared before in, so that it is destroyed after it: the directory must outlive the object
    // that works inside it.
    TempDir dir;
    std::unique_ptr<InDir> in;
};

// ---- Windows --------------------------------------------------------------------

TEST(Revattr, SwapsColoursDropsBlinkAndIntensity)
{
    // The three colour bits of each half change places, and bits 0x80 and 0x08 are lost. 0x1E is
    // background 1 and foreground 6 with intensity, which gives 0x61; 0x87 loses its blink bit and
    // becomes 0x70 just as 0x07 does.
    const int cases[][2] = {{0x70, 0x07}, {0x07, 0x70}, {0x0F, 0x70}, {0x87, 0x70}, {0x1E, 0x61}, {0xFF, 0x77}};
    for (const auto &c : cases) {
        char a = static_cast<char>(c[0]);
        revattr(&a);
        EXPECT_EQ(static_cast<unsigned char>(a), c[1]) << std::hex << c[0];
    }
}

TEST_F(Finder, WindowFrameShadowAndInterior)
{
    // The background attribute 0x70 differs from the shadow's 0x07 although both show the
    // character 0xB0, so the checks below can tell shaded cells from untouched ones.
    wnfill(1, 1, 80, 25, static_cast<char>(0xB0), 0x70);
    // The right and bottom arguments include the shadow, so the frame ends one column and one row
    // before 37 and 7.
    wnopen(0, 8, 3, 37, 7, ' ', 7);
    // Frame: columns 8 to 36, rows 3 to 6.
    EXPECT_EQ(con_char(8, 3), 0xC9);
    EXPECT_EQ(con_char(36, 3), 0xBB);
    EXPECT_EQ(con_char(8, 6), 0xC8);
    EXPECT_EQ(con_char(36, 6), 0xBC);
    for (int col = 9; col <= 35; col++) {
        EXPECT_EQ(con_char(col, 3), 0xCD);
        EXPECT_EQ(con_char(col, 6), 0xCD);
        EXPECT_EQ(con_attr(col, 3), 7);
    }
    for (int row = 4; row <= 5; row++) {
        EXPECT_EQ(con_char(8, row), 0xBA);
        EXPECT_EQ(con_char(36, row), 0xBA);
        for (int col = 9; col <= 35; col++) {
            EXPECT_EQ(con_char(col, row), ' ');
            EXPECT_EQ(con_attr(col, row), 7);
        }
    }
    // Shadow: column 37 from row 4, row 7 from column 9, shade on black.
    for (int row = 4; row <= 7; row++) {
        EXPECT_EQ(con_char(37, row), 0xB0);
        EXPECT_EQ(con_attr(37, row), 0x07) << row;
    }
    for (int col = 9; col <= 37; col++) {
        EXPECT_EQ(con_char(col, 7), 0xB0);
        EXPECT_EQ(con_attr(col, 7), 0x07) << col;
    }
    // The two corners outside frame and shadow keep the background.
    EXPECT_EQ(con_attr(37, 3), 0x70);
    EXPECT_EQ(con_attr(8, 7), 0x70);
    EXPECT_EQ(con_attr(38, 4), 0x70);
    EXPECT_EQ(con_attr(9, 8), 0x70);
    // The interior is the console window now.
    EXPECT_EQ(wnum, 0);
    // Console output is now relative to the interior: position 1,1 is screen cell 9,4, and column
    // 27, the last one, is screen column 35.
    con_cputs("ab");
    EXPECT_EQ(con_char(9, 4), 'a');
    con_gotoxy(27, 1);
    con_putch('z');
    EXPECT_EQ(con_char(35, 4), 'z');
}

TEST_F(Finder, OpenThenCloseRestoresEveryCell)
{
    // Character and attribute are stored as a pair for each cell. Stepping them by 7 and 13 makes
    // neighbouring cells differ, so a restore shifted by a cell or with the two bytes swapped
    // would show up in the memcmp.
    for (int i = 0; i < CON_ROWS * CON_COLS; i++) {
        con_screen[i * 2] = static_cast<unsigned char>(i * 7);
        con_screen[i * 2 + 1] = static_cast<unsigned char>(i * 13 + 1);
    }
    unsigned char before[sizeof con_screen];
    std::memcpy(before, con_screen, sizeof before);
    wnopen(1, 42, 3, 70, 24, ' ', 7);
    wnopen(2, 2, 2, 75, 23, ' ', 7);
    wnopen(3, 1, 1, 80, 25, '.', 0x1F);
    // Closed in the reverse order of opening. The windows overlap, so what was under window 3
    // includes parts of 2 and 1, and another order would bring back cells of a window already
    // closed.
    wnclose(3);
    wnclose(2);
    wnclose(1);
    EXPECT_EQ(std::memcmp(before, con_screen, sizeof before), 0);
}

TEST_F(Finder, SelectingAnUnopenedWindowChangesNoConsoleWindow)
{
    frame();
    // Window 5 was never opened: wnum takes the number, but the console window stays that of
    // window 1 while the text attribute becomes 0. Selecting window 0 afterwards brings back both
    // position and attribute 7.
    wnsel(5);
    EXPECT_EQ(wnum, 5);
    con_cputs("x"); // still in the result window
    EXPECT_EQ(con_char(43, 4), 'x');
    EXPECT_EQ(con_attr(43, 4), 0);
    wnsel(0);
    con_cputs("y");
    EXPECT_EQ(con_char(9, 4), 'y');
    EXPECT_EQ(con_attr(9, 4), 7);
}

TEST_F(Finder, StatusLineMessagePaddedAndCut)
{
    frame();
    emsg("QV05 No matching word found");
    // The message has 27 characters, so 53 blanks fill the line to 80 and cover the background or
    // an older, longer message.
    EXPECT_EQ(row_text(25, 1, 80), std::string("QV05 No matching word found") + std::string(53, ' '));
    for (int col = 1; col <= 80; col++)
        EXPECT_EQ(con_attr(col, 25), 7);
    std::string longer;
    for (int i = 0; i < 90; i++)
        longer += static_cast<char>('a' + i % 26);
    emsg(longer.c_str());
    EXPECT_EQ(row_text(25, 1, 80), longer.substr(0, 80));
    // Row 24 must still be background: a text of 90 characters neither wraps nor scrolls the
    // screen, even though it fills the last cell of the last row.
    EXPECT_EQ(row_text(24, 1, 5), "\xB0\xB0\xB0\xB0\xB0");
    clearstatus();
    EXPECT_EQ(row_text(25, 1, 80), std::string(80, '\xB0'));
    EXPECT_EQ(con_attr(80, 25), 0x70);
}

TEST_F(Finder, WindowNumberOutsideRangeEndsTheProgram)
{
    // One number below zero and one just past 9, the nearest values that must be refused.
    for (int n : {-1, 10}) {
        // EXPECT_EXIT runs its block in a child process, so clearing in_test there leaves the
        // parent's guard armed. The finder's messages go to stdout, which the macro does not
        // match, hence the redirection to a file that the parent reads afterwards.
        EXPECT_EXIT(
            {
                in_test = false;
                std::freopen("out", "w", stdout);
                ckwnum(n);
            },
            ::testing::ExitedWithCode(8), "");
        EXPECT_EQ(read_file(dir.at("out")), "QV15 Window number invalid\n");
    }
}

// Every failure of the window layer ends the program with its message.
TEST_F(Finder, WindowLayerFailuresEndTheProgram)
{
    // failing_alloc counts allocations from the start of the block, so 1 and 2 on the same wnopen
    // call hit its first and second request and give different messages.
    const struct {
        long failing_alloc; // 0: none
        int which;
        const char *message;
    } cases[] = {
        {1, 0, "QV13 malloc failed in wnopen"},
        {2, 0, "QV16 malloc failed in wnopen for wnbox"},
        {0, 1, "QV14 gettext failed in wnopen"},
        {1, 2, "QV12 Memory not available for wnfill"},
        {1, 3, "QV18 malloc failed in emsg"},
    };
    // The exit(0) at the end of the block is reached only if no failure was reported; status 0
    // then fails the test instead of passing unnoticed.
    for (const auto &c : cases) {
        EXPECT_EXIT(
            {
                in_test = false;
                std::freopen("out", "w", stdout);
                HeapFaults h(c.failing_alloc);
                switch (c.which) {
                case 0: wnopen(2, 2, 2, 75, 23, ' ', 7); break;
                // No allocation fails here; the right edge 81 lies beyond the 80 columns, so
                // reading the screen under the window is what fails.
                case 1: wnopen(2, 2, 2, 81, 23, ' ', 7); break;
                // Clearing the status line goes through wnfill, which is why the message expected
                // names wnfill.
                case 2: clearstatus(); break;
                case 3: emsg("QV05 No matching word found"); break;
                }
                std::exit(0);
            },
            ::testing::ExitedWithCode(8), "")
            << c.message;
        EXPECT_EQ(read_file(dir.at("out")), std::string(c.message) + "\n");
    }
}

// ---- Page prompt ----------------------------------------------------------------

std::vector<std::string> numbered(int n, const char *prefix)
{
    std::vector<std::string> w;
    // The suffix counts AA, AB to AZ, then BA for i = 26, so the list is already in alphabetical
    // order and can be compared directly with the listing. It works for up to 676 words.
    for (int i = 0; i < n; i++)
        w.push_back(std::string(prefix) + static_cast<char>('A' + i / 26) + static_cast<char>('A' + i % 26));
    return w;
}

// The upper edge of one page. No key is fed, so a prompt appearing here would read Alt-X, end the
// process and trip the guard.
TEST_F(Finder, SeventeenMatchesNeedNoPrompt)
{
    frame();
    load(word_file_list(numbered(17, "QQ")));
    std::vector<std::string> rows = search("QQ**");
    EXPECT_EQ(rows, numbered(17, "QQ"));
    EXPECT_EQ(status_line(), std::string(80, '\xB0'));
}

TEST_F(Finder, EighteenMatchesPromptAfterTheSeventeenth)
{
    frame();
    std::vector<std::string> words = numbered(18, "QQ");
    load(word_file_list(words));
    emsg("QV05 No matching word found"); // taken away by the search
    keys("x");
    std::vector<std::string> rows = search("QQ**");
    // 19 lines fill the 19 rows; the line feed after the last one scrolls
    // the first word out.
    std::vector<std::string> want(words.begin() + 1, words.begin() + 17);
    want.push_back("Press any key for more");
    want.push_back(words[17]);
    EXPECT_EQ(rows, want);
    EXPECT_EQ(status_line(), std::string(80, '\xB0'));
}

TEST_F(Finder, PromptHotKeysAndEscEndTheListing)
{
    frame();
    std::vector<std::string> words = numbered(40, "QQ");
    load(word_file_list(words));
    // Alt-F is refused, Alt-P switches printing on and the next page is
    // printed; ESC at the second prompt ends the listing without a "not
    // found" message and clears the window.
    keys("\x1b" "f" "\x1bp" "x" "\x1b");
    std::vector<std::string> rows = search("QQ**");
    EXPECT_TRUE(rows.empty());
    EXPECT_EQ(status_line(), std::string(80, '\xB0'));
    EXPECT_EQ(swtch.printflag, 1u);
    std::string printed = "\nPrint started during search\n";
    // Words 0 to 16 were on the screen before printing was switched on and are not printed. The
    // second page, words 17 to 33, is; ESC at the next prompt keeps 34 to 39 from being listed or
    // printed.
    for (int i = 17; i < 34; i++)
        printed += words[static_cast<std::size_t>(i)] + "\n";
    EXPECT_EQ(read_file(dir.at("qvf.prn")), printed);
}

TEST_F(Finder, HelpAtThePromptThenTheListingGoesOn)
{
    frame();
    std::vector<std::string> words = numbered(20, "QQ");
    load(word_file_list(words));
    // Three keys for three reads: the key that closes the help is used up by it, so the prompt
    // still waits for one of its own.
    keys("\x1bh"); // help over the listing
    keys("x");      // closes it
    keys("y");      // the next page
    std::vector<std::string> rows = search("QQ**");
    // 21 lines written into 19 rows: the first three scrolled out.
    std::vector<std::string> want(words.begin() + 3, words.begin() + 17);
    want.push_back("Press any key for more");
    want.insert(want.end(), words.begin() + 17, words.end());
    EXPECT_EQ(rows, want);
    // Cell 2,2 is where the help window has its top left corner, so background there shows that it
    // was closed and the screen beneath put back.
    EXPECT_EQ(con_char(2, 2), 0xB0); // the help window is gone
    EXPECT_EQ(con_attr(2, 2), 0x70);
    EXPECT_EQ(con_char(42, 3), 0xC9);
    EXPECT_EQ(con_char(9, 4), ' ');
}

// ---- Entry ----------------------------------------------------------------------

TEST_F(Finder, MaskEntryAcceptsLettersAndStar)
{
    frame();
    wnsel(0);
    char buf[100];
    // The first byte gives the size of the entry area, the second receives the count and the text
    // starts at the third. With 28 the entry ends at 26 characters, two fewer than the size.
    buf[0] = 28;
    // The digit and the hyphen are refused, leaving "aB*"; the two backspaces take away the star
    // and the B, and z makes "az". Case is kept as typed.
    keys("a1B*-\x08\x08z\r");
    conword(buf);
    EXPECT_EQ(buf[1], 2);
    EXPECT_STREQ(buf + 2, "az");
    EXPECT_EQ(trimmed(row_text(4, 9, 35)), "az");

    // Of the 30 letters the entry takes 26 and returns without waiting for Enter. The other four
    // would run into the next entry if they were not flushed.
    keys(std::string(30, 'q'));
    buf[0] = 28;
    conword(buf); // ends by itself at 26
    EXPECT_EQ(buf[1], 26);
    EXPECT_EQ(std::string(buf + 2), std::string(26, 'q'));
    kb_flush();

    keys("\x08\x08\r");
    conword(buf); // Backspace with nothing typed is ignored
    EXPECT_EQ(buf[1], 0);
    EXPECT_STREQ(buf + 2, "");
}

// The mask language of the shell searches: wildcards and "@ # % [" outside
// a class; "]", "-" and a leading "^" or "!" inside one; accented letters
// as the keyboard gives them (é is PC character 0x82). Everything else is
// dropped, "-", "^" and "!" outside a class too.
TEST_F(Finder, MaskEntryTakesTheMaskLanguage)
{
    frame();
    wnsel(0);
    char buf[100];
    buf[0] = 28;
    keys("?-^[^a-c!]x]1 .\xc3\xa9_@#%!\r");
    conword(buf);
    EXPECT_STREQ(buf + 2, "?[^a-c]x.\x82_@#%");
    EXPECT_EQ(buf[1], 14);
    EXPECT_EQ(con_char(18, 4), 0x82); // echoed as typed
}

TEST_F(Finder, FileNameEntryTakesAnyAsciiAndNoHotKeys)
{
    frame();
    wnsel(0);
    char buf[100];
    buf[0] = 50;
    // Alt-H, Alt-P and Alt-F leave nothing in the name, and the two bytes of the accented letter
    // are dropped, so "a/1.-x" remains. The print flag checked below shows that Alt-P had no
    // effect either.
    keys("a/1.\x1bh\x1bp\x1b" "f-\xc3\xa9x\r");
    EXPECT_EQ(conwordcold(buf), 0);
    EXPECT_STREQ(buf + 2, "a/1.-x");
    EXPECT_EQ(swtch.printflag, 0u);
    keys("ab\x1b");
    // The return value tells the two endings apart: 27 for ESC, 0 for Enter or a full buffer. The
    // caller needs it, since text may already have been typed when ESC comes.
    EXPECT_EQ(conwordcold(buf), 27);
    keys(std::string(60, 'n'));
    EXPECT_EQ(conwordcold(buf), 0);
    EXPECT_EQ(std::string(buf + 2), std::string(48, 'n'));
}

// ---- Mask comparison and records --------------------------------------------------

TEST(Qvtermcmp, Table)
{
    // The result is the difference at the first position that is neither a star nor equal, mask
    // minus word: CAT against CAB gives 84 - 66 = 18. Since comparison stops with the mask, a
    // longer word can give 0, so callers have to choose words of the right length first.
    const struct {
        const char *mask, *word;
        int want;
    } cases[] = {
        {"*A*", "CAT", 0},
        {"***", "XYZ", 0},
        {"CAT", "CAT", 0},
        {"", "CAT", 0},
        {"C*T", "COT", 0},
        {"CAT", "CAB", 'T' - 'B'},
        {"*A*", "COT", 'A' - 'O'},
        {"B**", "CAT", 'B' - 'C'},
        {"AB", "ABCD", 0},              // the word beyond the mask is not looked at
        {"A\xC9", "AB", -55 - 'B'},     // signed characters
    };
    for (const auto &c : cases)
        EXPECT_EQ(qvtermcmp(c.mask, c.word), c.want) << c.mask << " " << c.word;
}

TEST_F(Finder, GetwordStopsAtTheTableAndAt25Bytes)
{
    load(word_file_list({"AT", "BE", "CAT"}));
    // The words take 10 bytes, with CAT at offset 6 and the table right behind it. Reading on
    // after CAT therefore meets a zero byte of the table, which comes back as an empty record with
    // result 0, not as end of file.
    ASSERT_EQ(std::fseek(qvterms, ptrs[3], SEEK_SET), 0);
    char rec[30];
    EXPECT_EQ(getword(rec), 0);
    EXPECT_STREQ(rec, "CAT");
    EXPECT_EQ(getword(rec), 0); // the low byte of entry 0
    EXPECT_STREQ(rec, "");
    // The last byte of the file is a zero and still makes an empty record; only the read after it
    // reports -1, with rec set to an empty string.
    ASSERT_EQ(std::fseek(qvterms, -1, SEEK_END), 0);
    EXPECT_EQ(getword(rec), 0);
    EXPECT_EQ(getword(rec), -1);
    EXPECT_STREQ(rec, "");

    // A record without a terminator is cut after 25 bytes and closed with a zero, so 26 bytes are
    // written at most and rec with its 30 is large enough.
    load(std::string(40, 'K') + std::string(100, '\0'), "long");
    ASSERT_EQ(std::fseek(qvterms, 0, SEEK_SET), 0);
    EXPECT_EQ(getword(rec), 0);
    EXPECT_EQ(std::string(rec), std::string(25, 'K'));
}

// ---- The word file --------------------------------------------------------------

TEST_F(Finder, WorkedExampleReadsBack)
{
    // The words are given unsorted on purpose: the file orders them by length and then by
    // alphabet, each ended by a zero byte.
    std::string bytes = word_file_list({"CAT", "BE", "AT"});
    std::string want("AT\0BE\0CAT\0", 10);
    // The table has 25 entries of 4 bytes, low byte first. Twelve zero bytes cover entries 0 to 2,
    // entry 3 holds 6, the offset of CAT, and 84 bytes cover entries 4 to 24: 10 + 100 = 110 bytes
    // in all.
    want += std::string(12, '\0');
    want += std::string("\x06\0\0\0", 4);
    want += std::string(84, '\0');
    ASSERT_EQ(bytes, want);
    ASSERT_EQ(bytes.size(), 110u);

    frame();
    load(bytes);
    for (int k = 0; k < 25; k++)
        EXPECT_EQ(ptrs[k], k == 3 ? 6 : 0) << k;
    EXPECT_EQ(search("**"), (std::vector<std::string>{"AT", "BE"}));
    EXPECT_EQ(search("*A*"), (std::vector<std::string>{"CAT"}));
    EXPECT_EQ(search("B*"), (std::vector<std::string>{"BE"}));
    EXPECT_EQ(status_line(), std::string(80, '\xB0'));
    // Four ways to find nothing: no length at all, a length without words, and two masks whose
    // length has words but none that fits.
    for (const char *m : {"", "****", "X*", "C*B"}) {
        EXPECT_TRUE(search(m).empty()) << m;
        EXPECT_EQ(status_line(), "QV05 No matching word found") << m;
    }
    // Words have at most 24 letters, so a mask of 25 is turned down with its own message rather
    // than reported as not found.
    EXPECT_TRUE(search(std::string(25, '*').c_str()).empty());
    EXPECT_EQ(status_line(), "QV21 Length of word too long");
}

// Any other mask is compiled as the shell's masks are; one with a run
// (%) lists every length it fits, shortest first, alphabetically within a
// length, and a mask that does not compile says why on the status line.
TEST_F(Finder, MasksBeyondLettersAndStar)
{
    frame();
    load(word_file_list({"AT", "BE", "CAT", "COT", "CUT", "CATS", "SCAT", "CATTLE", "DOG"}));
    const struct {
        const char *mask;
        std::vector<std::string> rows;
    } cases[] = {
        {"?AT", {"CAT"}},
        {"C.T", {"CAT", "COT", "CUT"}},
        {"C[AO]_", {"CAT", "COT"}},
        {"C[^O]T", {"CAT", "CUT"}},
        {"[!C]@#", {"DOG"}},
        {"#@#", {"CAT", "COT", "CUT", "DOG"}},
        {"CAT%", {"CAT", "CATS", "CATTLE"}},
        {"%AT", {"AT", "CAT", "SCAT"}},
        {"%T%", {"AT", "CAT", "COT", "CUT", "CATS", "SCAT", "CATTLE"}},
        {"%", {"AT", "BE", "CAT", "COT", "CUT", "DOG", "CATS", "SCAT", "CATTLE"}},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(search(c.mask), c.rows) << c.mask;
        EXPECT_EQ(status_line(), std::string(80, '\xB0')) << c.mask;
    }
    EXPECT_TRUE(search("Q%").empty());
    EXPECT_EQ(status_line(), "QV05 No matching word found");
    EXPECT_TRUE(search("C[A").empty());
    EXPECT_EQ(status_line(), "bad mask 'C[A': a class [ without its ]");
}

// A listing of several lengths pages on as one: the prompt comes after
// every 17 words, wherever the lengths change.
TEST_F(Finder, RunListingPagesAcrossLengths)
{
    frame();
    std::vector<std::string> words = numbered(10, "Q");
    for (const std::string &w : numbered(10, "QQ"))
        words.push_back(w);
    load(word_file_list(words));
    keys("x");
    std::vector<std::string> rows = search("Q%");
    // 21 lines written into 19 rows: the first three scrolled out.
    std::vector<std::string> want(words.begin() + 3, words.begin() + 17);
    want.push_back("Press any key for more");
    want.insert(want.end(), words.begin() + 17, words.end());
    EXPECT_EQ(rows, want);
}

TEST_F(Finder, AllTwoLetterWordsAndTheLongestGroup)
{
    frame();
    load(word_file_list({"ZO", "AX", "MU"}));
    // The only group starts at offset 0, so its entry looks just like that of an unused length. A
    // search for two letters must still find it, and one for five must not mistake 0 for a group
    // of its own.
    for (int k = 0; k < 25; k++)
        EXPECT_EQ(ptrs[k], 0);
    EXPECT_EQ(search("**"), (std::vector<std::string>{"AX", "MU", "ZO"}));
    EXPECT_TRUE(search("*****").empty());
    EXPECT_EQ(status_line(), "QV05 No matching word found");

    // The last group is listed whole and nothing of the table follows.
    std::vector<std::string> words = {"AB", "ABCDEFGHIJKLMNOPQRSTUVWX", "ZYXWVUTSRQPONMLKJIHGFEDC"};
    // Length 24 uses the last table entry, so no later offset marks where its group ends; the
    // listing has to stop where the table begins.
    load(word_file_list(words), "long");
    EXPECT_EQ(search(std::string(24, '*').c_str()),
              (std::vector<std::string>{"ABCDEFGHIJKLMNOPQRSTUVWX", "ZYXWVUTSRQPONMLKJIHGFEDC"}));
    EXPECT_EQ(status_line(), std::string(80, '\xB0'));
}

TEST_F(Finder, HundredZeroBytesFindNothing)
{
    frame();
    // The file is nothing but its table. Offset 0 then points at the table itself, and the empty
    // record read there must not count as a word, even for an empty mask.
    load(std::string(100, '\0'));
    for (int k = 0; k < 25; k++)
        EXPECT_EQ(ptrs[k], 0);
    for (const char *m : {"", "**", "AB"}) {
        EXPECT_TRUE(search(m).empty()) << m;
        EXPECT_EQ(status_line(), "QV05 No matching word found");
    }
}

TEST_F(Finder, TextFileFindsNothingWithoutHarm)
{
    // A file the loader did not write: the table is read from its text, so
    // the offsets point far beyond its end.
    frame();
    std::string text;
    // Four text bytes read as an offset have a top byte of at least 0x0A, giving a positive number
    // above 160 million. Seeking there succeeds and the following read meets the end of the file.
    for (int i = 0; i < 20; i++)
        text += "hello world, this is no word file\n";
    load(text);
    EXPECT_TRUE(search("***").empty());
    EXPECT_EQ(status_line(), "QV05 No matching word found");
}

// Each bad file ends the program with its message and status 8. Anything
// but a regular file cannot be opened, and a FIFO is not waited for; the
// word file's open and reads go through the installed file table.
TEST_F(Finder, BadWordFilesEndWithTheirMessages)
{
    write_file(dir.at("short"), std::string(99, 'A'));
    write_file(dir.at("neg"), std::string(200, '\xFF'));
    write_file(dir.at("good"), word_file_list({"AT", "CAT"}));
    ASSERT_EQ(mkdir(dir.at("adir").c_str(), 0755), 0);
    ASSERT_EQ(mkfifo(dir.at("fifo").c_str(), 0600), 0);
    const struct {
        const char *name;
        const char *mask; // nullptr: openfile alone
        const char *message;
        unsigned fault = 0; // the first call of these kinds fails
    } cases[] = {
        {"missing", nullptr, "QV02 Cannot open words file. review install"},
        {"adir", nullptr, "QV02 Cannot open words file. review install"},
        {"fifo", nullptr, "QV02 Cannot open words file. review install"},
        {"/dev/null", nullptr, "QV02 Cannot open words file. review install"},
        {"short", nullptr, "QV20 initail seek for cross word file failed"},
        {"neg", "***", "QV22 seek for word failed, file not open or invalid"},
        {"good", nullptr, "QV02 Cannot open words file. review install", FF_OPEN},
        {"good", nullptr, "QV22 reading of cross word pointers failed", FF_READ},
    };
    for (const auto &c : cases) {
        EXPECT_EXIT(
            {
                in_test = false;
                alarm(20);
                std::freopen("out", "w", stdout);
                frame();
                FileFaults f(c.fault, c.fault ? 1 : 0);
                std::strcpy(filename, c.name);
                openfile();
                char m[30];
                std::strcpy(m, c.mask ? c.mask : "");
                if (c.mask)
                    getwords(m);
                std::exit(0);
            },
            ::testing::ExitedWithCode(8), "")
            << c.name;
        EXPECT_EQ(read_file(dir.at("out")), std::string(c.message) + "\n") << c.name;
    }
}

// Files of random bytes: the finder either lists something, finds nothing
// or ends with a message; it never crashes or hangs.
TEST_F(Finder, RandomBytesNeverCrash)
{
    const unsigned seed = 20261221;
    std::srand(seed);
    for (int round = 0; round < 24; round++) {
        // Sizes run from 0 to 599, so some files are too short for a table. Even rounds draw bytes
        // 0 to 7, which make entries that are never negative; odd rounds use all values and can
        // set the sign bit.
        std::string bytes(static_cast<std::size_t>(std::rand() % 600), '\0');
        for (char &b : bytes)
            b = static_cast<char>(std::rand() % (round % 2 ? 256 : 8)); // some with many zeros
        write_file(dir.at("words"), bytes);
        EXPECT_EXIT(
            {
                in_test = false;
                std::freopen("out", "w", stdout);
                frame();
                std::strcpy(filename, "words");
                openfile();
                for (const char *m : {"", "**", "***", "A*", "*****", "************************"}) {
                    char mask[30];
                    std::strcpy(mask, m);
                    getwords(mask); // a page prompt reads Alt-X and ends with status 0
                }
                std::exit(0);
            },
            [](int st) { return WIFEXITED(st) && (WEXITSTATUS(st) == 0 || WEXITSTATUS(st) == 8); }, "")
            << "seed " << seed << " round " << round << " size " << bytes.size();
    }
}

// One entry of the offset table damaged at a time: the searches of every
// length end normally or with a message, never with a crash or a hang.
TEST_F(Finder, DamagedTableEntriesNeverCrash)
{
    const std::string good = word_file_list({"AT", "BE", "CAT", "DOG", "EMUS", "ZEBRA"});
    const std::int32_t size = static_cast<std::int32_t>(good.size());
    // The words take 25 bytes and the file 125, so the values cover negative offsets, the far end
    // of the range, the end of the file, the start of the table, its last byte, and two places in
    // the middle of a word: 1 is the T of AT, 4 the E of BE.
    const std::int32_t values[] = {-1, -100, 0x7fffffff, size, size - 100, size - 1, 1, 4};
    for (int entry : {0, 1, 2, 3, 5, 24})
        for (std::int32_t v : values) {
            std::string bytes = good;
            put32(reinterpret_cast<unsigned char *>(&bytes[bytes.size() - 100 + 4 * static_cast<std::size_t>(entry)]), v);
            write_file(dir.at("words"), bytes);
            // A search that never ends is killed by the alarm after 20 seconds, which the exit
            // check counts as a failure like a crash.
            EXPECT_EXIT(
                {
                    in_test = false;
                    alarm(20);
                    std::freopen("out", "w", stdout);
                    frame();
                    std::strcpy(filename, "words");
                    openfile();
                    for (const char *m : {"**", "***", "C*T", "****", "*****", "************************"}) {
                        char mask[30];
                        std::strcpy(mask, m);
                        getwords(mask);
                    }
                    std::exit(0);
                },
                [](int st) { return WIFEXITED(st) && (WEXITSTATUS(st) == 0 || WEXITSTATUS(st) == 8); }, "")
                << "entry " << entry << " = " << v;
        }
}

// ---- File change and printing ----------------------------------------------------

// A FIFO named in the file change is refused at once, like a file that is
// not there, and the name is asked for again.
TEST_F(Finder, FileChangeRefusesAFifo)
{
    frame();
    load(word_file_list({"AT", "BE", "CAT"}));
    write_file(dir.at("other"), word_file_list({"DOG", "OX"}));
    ASSERT_EQ(mkfifo(dir.at("fifo").c_str(), 0600), 0);
    alarm(20); // an open that waits for the FIFO's writer ends the test
    keys("fifo\r");
    keys("\x1b");
    changefile();
    EXPECT_STREQ(filename, "words"); // the file in use is kept
    EXPECT_EQ(search("***"), (std::vector<std::string>{"CAT"}));
    keys("fifo\rother\r");
    changefile();
    alarm(0);
    EXPECT_STREQ(filename, "other");
    EXPECT_EQ(search("***"), (std::vector<std::string>{"DOG"}));
}

TEST_F(Finder, FileChangeStatesAfterEsc)
{
    frame();
    load(word_file_list({"AT", "BE", "CAT"}));
    write_file(dir.at("other"), word_file_list({"DOG", "OX"}));
    wnsel(0);
    con_gotoxy(4, 2);

    keys("\x1b"); // ESC at once: the old file stays
    changefile();
    EXPECT_STREQ(filename, "words");
    EXPECT_EQ(search("***"), (std::vector<std::string>{"CAT"}));

    wnsel(0);
    con_gotoxy(4, 2);
    keys("nosuch\r");
    keys("other\r");
    changefile();
    EXPECT_EQ(wnum, 0);
    EXPECT_EQ(con_wherex(), 4);
    EXPECT_EQ(con_wherey(), 2);
    EXPECT_STREQ(filename, "other");
    EXPECT_EQ(search("***"), (std::vector<std::string>{"DOG"}));

    // A failed open is reported and the name asked for again; ESC then
    // leaves the file in use as it was.
    keys("nosuch\r");
    kb_feed("\x1b", 1);
    changefile();
    EXPECT_STREQ(filename, "other");
    EXPECT_EQ(status_line(), std::string(80, '\xB0'));
    EXPECT_EQ(search("***"), (std::vector<std::string>{"DOG"}));
}

// A file that is no word file is refused with the reason the shell
// searches give, the name is asked for again, and the file in use stays.
TEST_F(Finder, FileChangeRefusesWhatIsNoWordFile)
{
    frame();
    load(word_file_list({"AT", "BE", "CAT"}));
    std::string good = word_file_list({"DOG", "OX", "HORSE"});
    std::string random;
    unsigned v = 12345;
    for (int i = 0; i < 3000; i++) {
        v = v * 1103515245 + 12345;
        random += static_cast<char>(v >> 16);
    }
    std::string cut_table = good.substr(0, good.size() - 1);
    std::string cut_words = good.substr(1); // the table now points one byte too far
    std::string uneven = good;
    put32(reinterpret_cast<unsigned char *>(&uneven[uneven.size() - 100 + 4 * 5]), 8); // 5 letters from CAT's middle
    const struct {
        const char *name;
        std::string bytes;
        const char *message;
    } cases[] = {
        {"random", random, "not a word file: its table has words of fewer than 2 letters"},
        {"cuttable", cut_table, "not a word file: its table's offsets do not grow inside the file"},
        {"cutwords", cut_words, "not a word file: its first word is no word of 2 to 24 letters"},
        {"uneven", uneven, "not a word file: a group of its words is not a whole number of words long"},
        {"short", std::string(99, 'A'), "QV20 initail seek for cross word file failed"},
    };
    for (const auto &c : cases) {
        write_file(dir.at(c.name), c.bytes);
        keys(std::string(c.name) + "\r");
        keys("\x1b");
        changefile();
        EXPECT_STREQ(filename, "words") << c.name;
        EXPECT_EQ(search("***"), (std::vector<std::string>{"CAT"})) << c.name;
    }
    // Each says why (changewords is the step of the file change that
    // opens and checks the file).
    for (const auto &c : cases) {
        EXPECT_EQ(changewords(c.name), -1) << c.name;
        EXPECT_EQ(status_line(), c.message) << c.name;
        EXPECT_STREQ(filename, "words") << c.name;
    }
    write_file(dir.at("good"), good);
    keys("random\rgood\r");
    changefile();
    EXPECT_STREQ(filename, "good");
    EXPECT_EQ(search("***"), (std::vector<std::string>{"DOG"}));
}

TEST_F(Finder, PrintingSwitchAndPrintedListing)
{
    frame();
    load(word_file_list({"AT", "BE", "CAT", "COT"}));
    switchprint();
    EXPECT_EQ(status_line(), "QV27 Print active, be sure your printer is on and ready");
    EXPECT_EQ(search("C*T"), (std::vector<std::string>{"CAT", "COT"}));
    switchprint();
    EXPECT_EQ(status_line(), std::string(80, '\xB0'));
    search("**");
    // Only the search made between the two switches is printed. There is no "Print started during
    // search" line as there is at the page prompt, because printing was on before the listing
    // began.
    EXPECT_EQ(read_file(dir.at("qvf.prn")), "CAT\nCOT\n");
}

TEST_F(Finder, PrinterErrorEndsTheListingAfterTheWordShown)
{
    frame();
    load(word_file_list({"AT", "BE", "CAT"}));
    // Writes to /dev/full fail for lack of space, which stands in for a printer error. AT is on
    // the screen already when its printing fails, and BE is never reached.
    prn_setpath("/dev/full");
    swtch.printflag = 1;
    EXPECT_EQ(search("**"), (std::vector<std::string>{"AT"}));
    EXPECT_EQ(status_line(), "qv26 Printer error");
    EXPECT_EQ(swtch.printflag, 1u);
    // The path is given up again so that it does not carry over into later tests in the same
    // process.
    prn_setpath(nullptr);
}

} // namespace
