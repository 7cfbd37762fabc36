// wordfile.h -- the word file computed independently of the programs, for
// comparing with what they write and show.
#pragma once

#include <set>
#include <string>
#include <vector>

// Words ordered as the word file holds them: by length, then by letters.
struct ByLength {
    bool operator()(const std::string &a, const std::string &b) const
    {
        return a.size() != b.size() ? a.size() < b.size() : a < b;
    }
};
using WordSet = std::set<std::string, ByLength>;

// The words the loader takes from a text: runs of ASCII letters upper-cased,
// a run cut after 24 letters with its 25th letter dropped, only those of
// two letters or more.
WordSet loader_words(const std::string &text);

// The bytes of the word file for a set of words: each word and a NUL, then
// 25 little-endian int32 offsets, entry k for the first word of k letters.
std::string word_file_bytes(const WordSet &words);

// The same for a list, ordered here by length and letters; words that occur
// twice stay twice (a file the loader would never write).
std::string word_file_list(std::vector<std::string> words);
