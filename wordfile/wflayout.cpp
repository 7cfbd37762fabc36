// wflayout.cpp -- the word file's table and the checks of its bytes.
#include "wflayout.h"

#include "bytes.h"

#include <cstdint>
#include <cstring>

void wf_get_table(const unsigned char *raw, std::int32_t *ptrs, int n)
{
    for (int k = 0; k < n; k++)
        ptrs[k] = get32(raw + 4 * k);
}

void wf_put_table(unsigned char *raw, const std::int32_t *ptrs)
{
    for (int k = 0; k < WF_ENTRIES; k++)
        put32(raw + 4 * k, ptrs[k]);
}

const char *wf_size_fault(std::int64_t size)
{
    if (size < WF_TABLE_BYTES)
        return "shorter than its table of 100 bytes";
    if (size - WF_TABLE_BYTES > INT32_MAX)
        return "longer than its table can address";
    return nullptr;
}

int wf_first_len(const unsigned char *head, std::int64_t n)
{
    std::size_t look = static_cast<std::size_t>(n < WF_HEAD ? n : WF_HEAD);
    const void *nul = std::memchr(head, 0, look);
    return nul ? static_cast<int>(static_cast<const unsigned char *>(nul) - head) : -1;
}

const char *wf_entry_fault(int k, std::int64_t at, int len, std::int64_t start, std::int64_t words)
{
    if (k <= len)
        return "its table does not begin with its first word's group";
    if (at <= start || at >= words)
        return "its table's offsets do not grow inside the file";
    return nullptr;
}

const char *wf_check(const unsigned char *table, std::int64_t size, const unsigned char *head, wf_groups *g)
{
    std::memset(g, 0, sizeof *g);
    if (const char *why = wf_size_fault(size))
        return why;
    std::int64_t words = size - WF_TABLE_BYTES;
    std::int32_t ptrs[WF_ENTRIES];
    wf_get_table(table, ptrs, WF_ENTRIES);
    if (ptrs[0] != 0 || ptrs[1] != 0)
        return "its table has words of fewer than 2 letters";
    if (words == 0) {
        for (int k = WF_SHORTEST; k < WF_ENTRIES; k++)
            if (ptrs[k] != 0)
                return "its table points past its words";
        return nullptr; // no words at all
    }
    int len0 = wf_first_len(head, words);
    if (len0 < WF_SHORTEST)
        return "its first word is no word of 2 to 24 letters";

    // Every entry's place is checked before any group's size, so that a
    // table out of order is named as such.
    std::int64_t start = 0;
    int len = len0;
    for (int k = WF_SHORTEST; k < WF_ENTRIES; k++) {
        if (ptrs[k] == 0)
            continue;
        if (const char *why = wf_entry_fault(k, ptrs[k], len, start, words))
            return why;
        g->from[len] = start;
        g->to[len] = ptrs[k];
        start = ptrs[k];
        len = k;
    }
    g->from[len] = start;
    g->to[len] = words;
    for (int k = WF_SHORTEST; k < WF_ENTRIES; k++)
        if (!wf_whole(g->to[k] - g->from[k], k))
            return "a group of its words is not a whole number of words long";
    return nullptr;
}

// Every record: len letters A-Z, then its NUL. Each byte is tested
// against what its place in the record wants: taken less a bias ('A' for a
// letter, 0 for the NUL), it must be at most a limit (25, or 0), which is
// one subtraction and one comparison for either. The places repeat every
// record, so sixteen records are a whole number of 16-byte vectors, and
// the bias and the limit of each vector of them are made once: the pass
// reads each byte once, with no count of NULs and no second pass over the
// records' ends. The bytes after the last whole run of sixteen records
// are tested one at a time, against the same places.
[[gnu::noinline]] bool wf_group_sound(const unsigned char *u, std::int64_t bytes, int len)
{
    typedef unsigned char bytes16 [[gnu::vector_size(16)]];
    const int step = len + 1;
    bytes16 bias[WF_HEAD], limit[WF_HEAD];
    unsigned char *b = reinterpret_cast<unsigned char *>(bias);
    unsigned char *l = reinterpret_cast<unsigned char *>(limit);
    for (int i = 0; i < 16 * step; i++) {
        bool nul = i % step == len;
        b[i] = nul ? 0 : 'A';
        l[i] = nul ? 0 : 25;
    }
    bytes16 bad = {};
    const std::int64_t span = 16 * step;
    std::int64_t at = 0;
    for (; bytes - at >= span; at += span)
        for (int j = 0; j < step; j++) {
            bytes16 v;
            std::memcpy(&v, u + at + 16 * j, sizeof v);
            bad |= reinterpret_cast<bytes16>(v - bias[j] > limit[j]);
        }
    unsigned char any = 0;
    for (int k = 0; k < 16; k++)
        any |= bad[k];
    for (std::int64_t i = 0; at + i < bytes; i++)
        any |= static_cast<unsigned char>(u[at + i] - b[i]) > l[i];
    return !any;
}
