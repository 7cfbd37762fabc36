// wordfile.h -- the word file computed independently of the programs, for
// comparing with what they write and show. Only its layout is theirs: the
// constants and the offset table of wflayout.h.
#pragma once

#include <regex>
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
// only those of two to 24 letters; in the order it reads them, repeats
// included.
std::vector<std::string> loader_word_list(const std::string &text);

// The same words, each once.
WordSet loader_words(const std::string &text);

// The words the loader takes from the text file at path when it holds
// accented letters, computed from Python's Unicode data rather than the
// loader's: each line decoded as UTF-8 when it is valid, else as
// Windows-1252; canonically decomposed, its marks dropped, the letters that
// do not decompose spelled out; then the rules of loader_words. Runs
// /usr/bin/python3; ok tells whether it ran and answered.
WordSet folded_words(const std::string &path, bool *ok);

// The bytes of the word file for a set of words: each word and a NUL, then
// 25 little-endian int32 offsets, entry k for the first word of k letters.
std::string word_file_bytes(const WordSet &words);

// The same for a list, ordered here by length and letters; words that occur
// twice stay twice (a file the loader would never write).
std::string word_file_list(std::vector<std::string> words);

// The words of a word file's bytes, in file order: its NUL-ended records
// before the table of 100 bytes.
std::vector<std::string> word_file_words(const std::string &bytes);

// The words one a line, each line ended.
std::string lines(const std::vector<std::string> &words);

// A mask of the finder (letters, * ? . _, classes, @, #, % for a run) as a
// regular expression of std::regex, for the words that fit it.
std::regex mask_regex(const std::string &mask);
