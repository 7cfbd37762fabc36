// textfold_test.cpp -- folding a line of text to upper-case ASCII letters.
#include "textfold.h"

#include <gtest/gtest.h>
#include <memory>
#include <string>

namespace {

// The fold of a line, into a buffer of exactly the 2 * n bytes promised,
// so that the sanitizer build sees a write beyond it.
std::string fold(const std::string &in)
{
    std::unique_ptr<char[]> out(new char[2 * in.size()]);
    std::size_t n = textfold(in.data(), in.size(), out.get());
    EXPECT_LE(n, 2 * in.size()) << in;
    return std::string(out.get(), n);
}

// The UTF-8 form of code point cp.
std::string utf8(unsigned cp)
{
    std::string s;
    if (cp < 0x80) {
        s += static_cast<char>(cp);
    } else if (cp < 0x800) {
        s += static_cast<char>(0xC0 | cp >> 6);
        s += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        s += static_cast<char>(0xE0 | cp >> 12);
        s += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
        s += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        s += static_cast<char>(0xF0 | cp >> 18);
        s += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
        s += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
        s += static_cast<char>(0x80 | (cp & 0x3F));
    }
    return s;
}

std::string utf8_range(unsigned from, unsigned to)
{
    std::string s;
    for (unsigned cp = from; cp <= to; cp++)
        s += utf8(cp);
    return s;
}

const std::string X(1, '\x80'); // what a character that is no letter becomes

TEST(TextFold, AsciiIsUpperCasedAndOtherwiseCopied)
{
    std::string all;
    for (int c = 0; c < 128; c++)
        all += static_cast<char>(c);
    std::string want = all;
    for (char &c : want)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    EXPECT_EQ(fold(all), want);
    EXPECT_EQ(fold("*?._[]^!-@# caf\xc3\xa9*"), "*?._[]^!-@# CAFE*"); // the finder's pattern signs stay
    EXPECT_EQ(fold(""), "");
}

// Every letter of Latin-1 and Latin Extended-A, in order, written out by
// hand; the two letters of Latin-1 that are signs (times, divide) and the
// three letters of Extended-A with no base letter (kra, eng) are no letters.
TEST(TextFold, EveryLatinLetterFoldsToItsBaseLetters)
{
    const std::string latin1 = "AAAAAAAECEEEEIIII" "DNOOOOO" + X + "OUUUUYTHSS" // C0-DF
                               "AAAAAAAECEEEEIIII" "DNOOOOO" + X + "OUUUUYTHY";  // E0-FF
    EXPECT_EQ(fold(utf8_range(0xC0, 0xFF)), latin1);
    std::string bytes;
    for (int c = 0xC0; c <= 0xFF; c++)
        bytes += static_cast<char>(c);
    EXPECT_EQ(fold(bytes), latin1); // the same bytes read as Windows-1252

    const std::string extended_a = "AAAAAA" "CCCCCCCC" "DDDD" "EEEEEEEEEE" "GGGGGGGG" "HHHH"
                                   "IIIIIIIIII" "IJIJ" "JJ" "KK" + X + "LLLLLLLLLL" "NNNNNNN" + X + X +
                                   "OOOOOO" "OEOE" "RRRRRR" "SSSSSSSS" "TTTTTT" "UUUUUUUUUUUU"
                                   "WW" "YYY" "ZZZZZZ" "S";
    EXPECT_EQ(fold(utf8_range(0x100, 0x17F)), extended_a);

    // Latin-1's signs, spaces and the ordinal and micro signs are no letters.
    EXPECT_EQ(fold(utf8_range(0xA0, 0xBF)), std::string(32, '\x80'));
}

// Windows-1252 bytes 0x80 to 0x9F: its letters, its signs, and the five
// bytes it leaves undefined.
TEST(TextFold, Windows1252HighBytes)
{
    std::string bytes;
    for (int c = 0x80; c <= 0x9F; c++)
        bytes += static_cast<char>(c);
    std::string want = X + X + X + "F" + std::string(6, '\x80') + "S" + X + "OE" + X + "Z" +
                       std::string(11, '\x80') + "S" + X + "OE" + X + "ZY";
    EXPECT_EQ(fold(bytes), want);
}

TEST(TextFold, MarksOtherScriptsAndSymbols)
{
    struct Case {
        const char *what;
        std::string in, out;
    } cases[] = {
        {"combining marks vanish, stacked too", "e\xcc\x81\xcc\x82t\xcc\xa3", "ET"},
        {"a mark with no letter before it", "\xcc\x81" "a \xcc\x88", "A "},
        {"a letter with two marks precomposed", "Vi\xe1\xbb\x87t \xc7\x96", "VIET U"},
        {"beyond Extended-A", "\xc7\x8e\xc8\x9b\xe1\xb8\x8d\xe1\xba\xa1", "ATDA"},
        {"signs that decompose to a letter", "\xe2\x84\xaa\xe2\x84\xab", "KA"},
        {"ligatures and wide forms are no letters", "\xef\xac\x81 \xef\xbc\xa1 \xe2\x84\xa2", X + " " + X + " " + X},
        {"Greek, even with a mark", "\xce\xb1\xce\xac\xce\xa9", X + X + X},
        {"Cyrillic, CJK, Hangul, emoji: one byte each",
         "\xd0\xb4\xe6\x97\xa5\xea\xb0\x80\xf0\x9f\x98\x80", X + X + X + X},
        {"C1 controls, no-break space, byte order mark", "\xc2\x85\xc2\xa0\xef\xbb\xbf", X + X + X},
        {"a sign that decomposes to ASCII punctuation", "a\xcd\xbe" "b", "A" + X + "B"},
        {"a spelled-out letter with a mark", utf8_range(0x1FE, 0x1FF) + utf8(0x1E2) + utf8(0x1FD) + utf8(0x1E9B),
         "OOAEAES"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(fold(c.in), c.out) << c.what;
}

// A line is UTF-8 only when all of it is; every malformed sequence makes
// the whole line Windows-1252.
TEST(TextFold, ALineThatIsNotValidUtf8IsWindows1252)
{
    struct Case {
        const char *what;
        std::string in, out;
    } cases[] = {
        {"valid", "\xc3\xa9t\xc3\xa9", "ETE"},
        {"one stray byte", "\xc3\xa9t\xc3\xa9 \xe9", "A" + X + "TA" + X + " E"},
        {"overlong two bytes", "\xc0\xaf", "A" + X},
        {"overlong three bytes", "\xe0\x80\xaf", "A" + X + X},
        {"surrogate", "\xed\xa0\x80", "I" + X + X},
        {"above U+10FFFF", "\xf4\x90\x80\x80", "O" + X + X + X},
        {"lead byte F5", "\xf5\x80\x80\x80", "O" + X + X + X},
        {"cut short at the end", "ab\xc3", "ABA"},
        {"cut short by ASCII", "\xe2\x82x", "A" + X + "X"},
        {"a lone continuation byte", "\xa9", X},
        {"the largest code point is valid", "\xf4\x8f\xbf\xbf", X},
        {"the smallest three-byte form is valid", "\xe0\xa0\x80", X},
    };
    for (const Case &c : cases)
        EXPECT_EQ(fold(c.in), c.out) << c.what;
}

// For a regular expression: ASCII as it stands (escapes keep their case),
// the rest folded as always, the line's encoding judged as a whole.
TEST(TextFold, BeyondAsciiKeepsAsciiAsItIs)
{
    auto keep = [](const std::string &in) {
        std::unique_ptr<char[]> out(new char[2 * in.size()]);
        return std::string(out.get(), textfold_beyond_ascii(in.data(), in.size(), out.get()));
    };
    EXPECT_EQ(keep("\\bcaf\xc3\xa9\\d+ stra\xc3\x9f(e|a)"), "\\bcafE\\d+ straSS(e|a)");
    EXPECT_EQ(keep("\xc3\xa9t\xc3\xa9 \xe9"), "A" + X + "tA" + X + " E"); // Windows-1252 as a whole
    EXPECT_EQ(keep(""), "");
}

// Each spelled-out letter doubles in Windows-1252, the most a line grows.
TEST(TextFold, TheOutputFitsTwiceTheInput)
{
    EXPECT_EQ(fold("\xdf\xc6\xde\x8c\xe6\xfe\x9c"), "SSAETHOEAETHOE");
    EXPECT_EQ(fold("\xe1\xba\x9e\xc3\x9f"), "SSSS");
}

} // namespace
