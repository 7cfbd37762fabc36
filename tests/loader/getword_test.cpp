// getword_test.cpp -- cutting the input into words.
#include "qvfl.h"

#include <algorithm>
#include <cstdio>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// Runs getword over text as if it were a whole input file: the bytes go into a temporary file, the
// global infile is pointed at it, and words are collected until getword returns -1. Since the loop
// drains the input, the tests can call this repeatedly without getword_reset between calls.
std::vector<std::string> words_of(const std::string &text)
{
    std::FILE *f = std::tmpfile();
    // Written by size, not as a C string, so that a NUL inside text reaches getword like other
    // bytes.
    std::fwrite(text.data(), 1, text.size(), f);
    std::rewind(f);
    infile = f;
    std::vector<std::string> v;
    // Room for the longest word, 24 letters, and its terminator.
    char word[25];
    while (getword(word) != -1)
        v.push_back(word);
    std::fclose(f);
    infile = nullptr;
    return v;
}

TEST(GetWord, AsciiIsCutAtEveryByteThatIsNotALetter)
{
    struct Case {
        std::string text;
        std::vector<std::string> words;
    } cases[] = {
        {"Don't stop-gap 4ever", {"DON", "T", "STOP", "GAP", "EVER"}},
        {"", {}},
        {"  \n\t123 --", {}},
        {"cat", {"CAT"}},
        {"cat\n", {"CAT"}},
        {"a\x7f" "b\x80z", {"A", "B", "Z"}},
        {"x_y[z]`q{w}@A", {"X", "Y", "Z", "Q", "W", "A"}},
        // A run longer than the longest word gives no word, nor pieces.
        {std::string(24, 'a') + " b", {std::string(24, 'A'), "B"}},
        {std::string(24, 'a'), {std::string(24, 'A')}},
        {std::string(25, 'a'), {}},
        {"on " + std::string(30, 'q') + "\nantidisestablishmentarianism floccinaucinihilipilification-ok",
         {"ON", "OK"}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(words_of(c.text), c.words) << "input: " << c.text;
}

// Accented letters fold to their base letters, line by line in the
// encoding the line is valid in; everything else that is not ASCII cuts.
TEST(GetWord, AccentedLettersFoldInUtf8AndWindows1252Lines)
{
    const std::string a23(23, 'a'), A23(23, 'A'), A24(24, 'A');
    struct Case {
        const char *what;
        std::string text;
        std::vector<std::string> words;
    } cases[] = {
        {"UTF-8 and Windows-1252 lines in one file",
         "caf\xc3\xa9 cr\xc3\xa8me\nna\xefve d\xe9j\xe0\r\n\xc3\x85ngstr\xc3\xb6m r\xc3\xa9sum\xc3\xa9\nA\xf1o",
         {"CAFE", "CREME", "NAIVE", "DEJA", "ANGSTROM", "RESUME", "ANO"}},
        {"the line end after a folded line separates", "caf\xc3\xa9\nx\xe9", {"CAFE", "XE"}},
        {"spelled out, UTF-8",
         "Stra\xc3\x9f" "e \xe1\xba\x9e \xc3\x86sir \xc3\xa6on \xc5\x92uvre \xc5\x93il \xc3\x98re \xc3\xb8l "
         "\xc4\x90\xc4\x91 \xc3\x90\xc3\xb0 \xc3\x9eing \xc3\xbeorn Diyarbak\xc4\xb1r \xc5\x81\xc3\xb3" "d\xc5\xba \xc5\x82za",
         {"STRASSE", "SS", "AESIR", "AEON", "OEUVRE", "OEIL", "ORE", "OL", "DD", "DD", "THING", "THORN",
          "DIYARBAKIR", "LODZ", "LZA"}},
        {"spelled out, Windows-1252",
         "Stra\xdf" "e \xc6sir \xe6on \x8cuvre \x9cil \xd8re \xf8l \xd0\xf0 \xdeing \xfeorn",
         {"STRASSE", "AESIR", "AEON", "OEUVRE", "OEIL", "ORE", "OL", "DD", "THING", "THORN"}},
        {"Windows-1252 letters above Latin-1", "\x8a" "a\x9e" "b\x9f \x9aZ\x8e", {"SAZBY", "SZZ"}},
        {"stacked marks, precomposed and combining",
         "Vi\xe1\xbb\x87t e\xcc\x81\xcc\x82t a\xcc\x8a\xcc\x81" "b\xcc\xa3 \xc7\x96n",
         {"VIET", "ET", "AB", "UN"}},
        {"other scripts cut words",
         "ab\xce\xb1\xce\xb2" "cd \xd0\xb4\xd0\xb0x \xe6\x97\xa5yz\xe6\x9c\xac \xea\xb0\x80q \xf0\x9f\x98\x80ok \xce\xac" "z",
         {"AB", "CD", "X", "YZ", "Q", "OK", "Z"}},
        {"symbols and spaces beyond ASCII cut words",
         "caf\xc3\xa9\xe2\x84\xa2s 10\xe2\x82\xac" "fee no\xc2\xa0way \xef\xac\x81ne",
         {"CAFE", "S", "FEE", "NO", "WAY", "NE"}},
        {"the same in Windows-1252, and its undefined bytes",
         "ab\x80" "cd\x99" "ef\x93gh\x94 a\x81" "b\x8d" "c\x8f" "d\x90" "e\x9d" "f",
         {"AB", "CD", "EF", "GH", "A", "B", "C", "D", "E", "F"}},
        // Letters are counted after folding.
        {"SS as the 23rd and 24th letters", a23.substr(1) + "\xc3\x9f x", {A23.substr(1) + "SS", "X"}},
        {"SS as the 24th and 25th letters", a23 + "\xc3\x9f x", {"X"}},
        {"the same in Windows-1252", a23 + "\xdf" " cd", {"CD"}},
        {"TH as the 24th and 25th letters", "ok " + a23 + "\xc3\x9e" "ing", {"OK"}},
        {"an accented 25th letter", A24 + "\xc3\xa9tude y", {"Y"}},
        {"an accented 24th letter", a23 + "\xc3\xa9 x", {A23 + "E", "X"}},
        {"overlong: Windows-1252", "\xc0\xaf" "ab", {"A", "AB"}},
        {"surrogate: Windows-1252", "\xed\xa0\x80x", {"I", "X"}},
        {"above U+10FFFF: Windows-1252", "\xf4\x90\x80\x80" "ab", {"O", "AB"}},
        {"cut at the line end: Windows-1252", "caf\xc3\ncaf\xc3\xa9", {"CAFA", "CAFE"}},
        {"a stray byte spoils its own line only", "r\xc3\xa9sum\xc3\xa9 \xa9\n\xc3\xa9t\xc3\xa9",
         {"RA", "SUMA", "ETE"}},
        {"y and thorn are letters; NUL, times and a dash are not",
         std::string("\xff\xfe\x00\x01\xd7\n\xe2\x80\x94", 9), {"YTH"}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(words_of(c.text), c.words) << c.what;
}

// A line longer than the reader's 64 KiB buffer is folded in pieces; a
// letter or a word that a piece's end cuts comes out whole.
TEST(GetWord, ALongLineIsFoldedInPiecesWithoutCuttingWords)
{
    // The line is folded from its first byte on; the first piece ends in
    // the middle of an e-acute.
    std::string text = "\xc3\xa9    ";
    std::size_t units = 0;
    for (; text.size() < 200000; units++)
        text += "caf\xc3\xa9 ";
    ASSERT_EQ(text.substr(65535, 2), "\xc3\xa9");
    std::vector<std::string> words = words_of(text);
    ASSERT_EQ(words.size(), 1 + units);
    EXPECT_EQ(words[0], "E");
    EXPECT_EQ(std::count(words.begin(), words.end(), "CAFE"), static_cast<long>(units));

    // A word across the first piece's end, a run of 31 letters across the
    // second's (no word: counted across the end too), a word of 24
    // letters across the third's.
    text = "\xc3\xa9 ";
    text.resize(65531, ' ');
    text += "abcdefghij";
    text.resize(131057, ' ');
    text += std::string(30, 'z') + "\xc3\xa9";
    text.resize(196600, ' ');
    text += std::string(23, 'y') + "\xc3\xa9";
    EXPECT_EQ(words_of(text), (std::vector<std::string>{"E", "ABCDEFGHIJ", std::string(23, 'Y') + "E"}));
}

// What getword has read ahead belongs to its stream: a new input starts
// afresh once it is told.
TEST(GetWord, ResetForgetsTheRestOfTheLastLine)
{
    std::FILE *f = std::tmpfile();
    std::fputs("caf\xc3\xa9 cr\xc3\xa8me\n", f);
    std::rewind(f);
    infile = f;
    char word[25];
    // Takes one word and stops, so CREME is still pending when the stream is closed.
    ASSERT_EQ(getword(word), 0);
    EXPECT_STREQ(word, "CAFE");
    std::fclose(f);
    // Without this the pending CREME could come out ahead of DOG, as words_of itself does not
    // reset.
    getword_reset();
    EXPECT_EQ(words_of("dog"), std::vector<std::string>{"DOG"});
}

// Control break reaches the caller however long the input runs without a
// word: getword gives an empty word early in the run, and the words
// after it are read as ever once the flag is down.
TEST(GetWord, ControlBreakEndsALongRunWithoutLetters)
{
    std::string accents;
    while (accents.size() < 300000)
        accents += "\xcc\x81\xcc\x88";
    struct Case {
        const char *what;
        std::string text;
    } cases[] = {
        {"digits", std::string(300000, '7') + " cat dog"},
        {"accents on no letter, in one line", accents + " cat dog"},
        {"letters too many for a word", std::string(300000, 'q') + " cat dog"},
        // Broken off after its 26th letter, the rest of the run is no
        // word either.
        {"a run of 40 letters", std::string(40, 'q') + " cat dog"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::FILE *f = std::tmpfile();
        std::fwrite(c.text.data(), 1, c.text.size(), f);
        std::rewind(f);
        infile = f;
        getword_reset();
        char word[25] = "X";
        iflag = 1;
        EXPECT_EQ(getword(word), 0);
        iflag = 0;
        EXPECT_STREQ(word, "");
        if (c.text.size() > 100000) { // early: within the stream's first buffers
            EXPECT_LT(std::ftell(f), static_cast<long>(c.text.size() / 2));
        }
        std::vector<std::string> rest;
        while (getword(word) != -1)
            rest.push_back(word);
        EXPECT_EQ(rest, (std::vector<std::string>{"CAT", "DOG"}));
        std::fclose(f);
        infile = nullptr;
        getword_reset();
    }
}

TEST(GetWord, GoodCharIsTrueForAsciiLettersOnly)
{
    int letters = 0;
    // Starts at -1, the usual value of EOF, and goes on through the byte values 0 to 255.
    for (int c = -1; c < 256; c++) {
        bool want = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        EXPECT_EQ(goodchar(c), want ? 1 : 0) << c;
        letters += goodchar(c);
    }
    EXPECT_EQ(letters, 52);
}

TEST(GetWord, BuildStampPadsTheDayWithAZero)
{
    char out[16];
    // The form of the compiler's __DATE__, which pads a one-digit day with a space.
    build_stamp("Jul  7 1991", out);
    EXPECT_STREQ(out, "Jul 07 1991");
    build_stamp("Sep 22 1991", out);
    EXPECT_STREQ(out, "Sep 22 1991");
}

} // namespace
