// wordfile.cpp -- the word file as the tests compute it.
#include "wordfile.h"

#include <algorithm>
#include <cstdint>

namespace {

bool letter(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

} // namespace

WordSet loader_words(const std::string &text)
{
    WordSet out;
    std::string cur;
    bool dropping = false; // the letter after a full word is dropped
    auto flush = [&] {
        if (cur.size() >= 2)
            out.insert(cur);
        cur.clear();
    };
    for (unsigned char c : text) {
        if (!letter(c)) {
            flush();
            dropping = false;
            continue;
        }
        if (dropping) {
            dropping = false;
            continue;
        }
        cur += static_cast<char>(c >= 'a' ? c - 'a' + 'A' : c);
        if (cur.size() == 24) {
            flush();
            dropping = true;
        }
    }
    flush();
    return out;
}

std::string word_file_bytes(const WordSet &words)
{
    return word_file_list(std::vector<std::string>(words.begin(), words.end()));
}

std::string word_file_list(std::vector<std::string> words)
{
    std::stable_sort(words.begin(), words.end(), ByLength());
    std::string out;
    std::int32_t ptrs[25] = {};
    std::size_t last = 0;
    for (const std::string &w : words) {
        if (w.size() != last)
            ptrs[w.size()] = static_cast<std::int32_t>(out.size());
        last = w.size();
        out += w;
        out += '\0';
    }
    for (std::int32_t p : ptrs)
        for (int i = 0; i < 4; i++)
            out += static_cast<char>((static_cast<std::uint32_t>(p) >> (8 * i)) & 0xFF);
    return out;
}
