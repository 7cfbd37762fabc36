// getword_test.cpp -- cutting the input into words.
#include "qvfl.h"

#include <cstdio>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

std::vector<std::string> words_of(const std::string &text)
{
    std::FILE *f = std::tmpfile();
    std::fwrite(text.data(), 1, text.size(), f);
    std::rewind(f);
    infile = f;
    std::vector<std::string> v;
    char word[25];
    while (getword(word) != -1)
        v.push_back(word);
    std::fclose(f);
    infile = nullptr;
    return v;
}

TEST(GetWord, CutsAtEveryByteThatIsNotAnAsciiLetter)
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
        {"caf\xc3\xa9 na\xefve", {"CAF", "NA", "VE"}},
        {"a\x7f" "b\x80z", {"A", "B", "Z"}},
        {"x_y[z]`q{w}@A", {"X", "Y", "Z", "Q", "W", "A"}},
        {std::string(30, 'q'), {std::string(24, 'Q'), "QQQQQ"}},
        {std::string(24, 'a') + "b", {std::string(24, 'A')}},
        {std::string(25, 'a') + "bc", {std::string(24, 'A'), "BC"}},
        {std::string(24, 'a') + " b", {std::string(24, 'A'), "B"}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(words_of(c.text), c.words) << "input: " << c.text;
}

TEST(GetWord, GoodCharIsTrueForAsciiLettersOnly)
{
    int letters = 0;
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
    build_stamp("Jul  7 1991", out);
    EXPECT_STREQ(out, "Jul 07 1991");
    build_stamp("Sep 22 1991", out);
    EXPECT_STREQ(out, "Sep 22 1991");
}

} // namespace
