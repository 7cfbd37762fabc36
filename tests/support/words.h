// words.h -- made-up words from a fixed generator: lists that are the same
// at every run, for tests whose words need not be real ones.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// The shape of the words made: lengths drawn evenly from shortest to
// longest, letters drawn evenly from `letters`.
struct WordMix {
    int shortest = 2;
    int longest = 13;
    const char *letters = "abcdefghijklmnopqrstuvwxyz";
};

extern const char *const upper_letters; // "ABC...Z"

// count distinct words from the generator started at seed, in the order it
// makes them (a word it makes again is passed over).
std::vector<std::string> seeded_words(std::size_t count, unsigned seed, const WordMix &mix = WordMix());

// The words as a text: per_line of them a line, separated by spaces, each
// line ended.
std::string word_text(const std::vector<std::string> &words, int per_line);
