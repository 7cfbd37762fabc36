// wordcmp.h -- the order of a batch's words, eight bytes at a time.
//
// The words of a batch are NUL-terminated upper-case letters, and the
// batch keeps them in one block; sorting a batch of some 175,000 of them
// compares each with about eighteen others, and strcmp through the
// library's call was a fifth of a whole load. word_less compares eight
// bytes a step, and may read up to seven bytes past a word's NUL: the
// batch's block is taken WORD_SLACK bytes longer than it is filled.
#pragma once

#include <cstdint>
#include <cstring>

constexpr std::size_t WORD_SLACK = 8;

// strcmp(a, b) < 0, for words that may be read seven bytes past their NUL.
inline bool word_less(const char *a, const char *b)
{
    constexpr std::uint64_t ones = 0x0101010101010101u, highs = 0x8080808080808080u;
    for (;; a += 8, b += 8) {
        std::uint64_t x, y;
        std::memcpy(&x, a, 8);
        std::memcpy(&y, b, 8);
        // The first zero byte of x is the lowest byte flagged (borrows run
        // only towards the bytes after it, which do not count).
        std::uint64_t zero = (x - ones) & ~x & highs;
        std::uint64_t differ = x ^ y;
        if ((differ | zero) == 0)
            continue;
        // The first byte that differs, or a's NUL, whichever comes first:
        // up to it the words agree.
        int at = __builtin_ctzll(differ | zero) / 8;
        return static_cast<unsigned char>(a[at]) < static_cast<unsigned char>(b[at]);
    }
}
