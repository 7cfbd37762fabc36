// holes.cpp -- the holes of a data file: free slots kept as keys in the
// index file, one by position and one by size.
//
// Hole keys hold binary numbers, so the hole handle compares them exactly,
// byte for byte, never folding letters as the other handles do.
#include "isamint.h"

#include <cstring>

int I_holecmp(const void *k1, std::int16_t l1, const void *k2, std::int16_t l2)
{
    if (l1 == 0)
        return l2 == 0 ? 0 : -1;
    if (l2 == 0)
        return 1;
    std::int16_t n = l1 < l2 ? l1 : l2;
    int c = std::memcmp(k1, k2, static_cast<std::size_t>(n));
    if (c != 0)
        return c < 0 ? -1 : 1;
    return l1 == l2 ? 0 : (l1 < l2 ? -1 : 1);
}
