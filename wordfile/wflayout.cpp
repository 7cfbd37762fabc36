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

// Every record: len letters A-Z, then its NUL. Said otherwise: every byte
// is a letter or a NUL, every record's last byte is a NUL, and there are no
// more NULs than records. Two plain passes that the compiler turns into
// vector code; kept out of line, since inlined into its caller it was not.
// The NULs are counted in blocks of 255 bytes into a byte, which the
// vector code adds up a byte a lane: counted into a wider number, each
// byte took four lanes, and the pass over a whole word file took half as
// long again.
[[gnu::noinline]] bool wf_group_sound(const unsigned char *u, std::int64_t bytes, int len)
{
    unsigned char other = 0;
    std::int64_t nuls = 0;
    for (std::int64_t at = 0; at < bytes;) {
        std::int64_t end = bytes - at < 255 ? bytes : at + 255;
        unsigned char block = 0;
        for (std::int64_t i = at; i < end; i++) {
            unsigned char b = u[i];
            unsigned char nul = b == 0;
            other |= static_cast<unsigned char>(static_cast<unsigned char>(b - 'A') >= 26) & (nul ^ 1);
            block = static_cast<unsigned char>(block + nul);
        }
        nuls += block;
        at = end;
    }
    unsigned char ends = 0;
    for (std::int64_t r = len; r < bytes; r += len + 1)
        ends |= u[r];
    return !other && !ends && nuls == bytes / (len + 1);
}
