// wordcmp_test.cpp -- the batch's word order against strcmp's.
#include "wordcmp.h"
#include "words.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// The words laid out as the batch lays them, one after the other with
// their NULs, and the block WORD_SLACK bytes longer, the slack filled with
// letters so that a read past a NUL that counted them would be seen.
struct Block {
    std::vector<char> bytes;
    std::vector<std::size_t> at;
    explicit Block(const std::vector<std::string> &words)
    {
        for (const std::string &w : words) {
            at.push_back(bytes.size());
            bytes.insert(bytes.end(), w.begin(), w.end());
            bytes.push_back('\0');
        }
        bytes.insert(bytes.end(), WORD_SLACK, 'Z');
    }
    const char *word(std::size_t i) const { return bytes.data() + at[i]; }
};

TEST(WordOrder, AgreesWithStrcmpOnPrefixesAndEveryPlaceOfADifference)
{
    // Words that differ at each of the first sixteen places, prefixes of
    // each other across the eight-byte steps, and equal words.
    std::vector<std::string> words = {"A", "AA", "AB", "ABCDEFG", "ABCDEFGH", "ABCDEFGHI", "ABCDEFGHIJKLMNOP",
                                      "ABCDEFGHIJKLMNOQ", "ABCDEFGHZ", "ABCDEFGZ", "B", "ZZZZZZZZZZZZZZZZZZZZZZZZ",
                                      "ZZZZZZZZ", "ZZZZZZZZZ", "ABCDEFGH"};
    Block b(words);
    for (std::size_t i = 0; i < words.size(); i++)
        for (std::size_t j = 0; j < words.size(); j++)
            EXPECT_EQ(word_less(b.word(i), b.word(j)), std::strcmp(b.word(i), b.word(j)) < 0)
                << words[i] << " " << words[j];
}

TEST(WordOrder, AgreesWithStrcmpOnSeededWords)
{
    // All letters, and two letters only, whose words share long prefixes.
    WordMix all, two;
    all.longest = two.longest = 24;
    all.letters = upper_letters;
    two.letters = "AB";
    for (const WordMix &mix : {all, two}) {
        std::vector<std::string> words = seeded_words(2000, 20261231, mix);
        Block b(words);
        for (std::size_t i = 0; i + 1 < words.size(); i++) {
            const char *x = b.word(i), *y = b.word(i + 1);
            EXPECT_EQ(word_less(x, y), std::strcmp(x, y) < 0) << x << " " << y;
            EXPECT_EQ(word_less(y, x), std::strcmp(y, x) < 0) << x << " " << y;
        }
    }
}

} // namespace
