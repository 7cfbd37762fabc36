// wordfile.h -- word files written straight from a list, for the tests.
//
// An independent writer of the word file: records grouped by length and
// sorted, then the 25 little-endian offsets.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

inline std::string make_wordfile(std::vector<std::string> words)
{
    std::sort(words.begin(), words.end(), [](const std::string &a, const std::string &b) {
        return a.size() != b.size() ? a.size() < b.size() : a < b;
    });
    std::uint32_t ptrs[25] = {};
    std::string out;
    std::size_t prev = 0;
    for (const std::string &w : words) {
        if (w.size() != prev)
            ptrs[w.size()] = static_cast<std::uint32_t>(out.size());
        prev = w.size();
        out += w;
        out += '\0';
    }
    for (std::uint32_t p : ptrs)
        for (int i = 0; i < 4; i++)
            out += static_cast<char>((p >> (8 * i)) & 0xFF);
    return out;
}
