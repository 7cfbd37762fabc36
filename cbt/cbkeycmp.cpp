// cbkeycmp.cpp -- comparing keys: the default compare function, (key, item)
// order, the binary search of one node, and the equal-key tests.
//
// Used by every search and change of a tree. Keys are always compared in
// place inside pinned blocks, never copied. The searched-for key is key 1.
// Node layout: cbtint.h.
#include "cbtint.h"

#include <bit>
#include <cstdint>
#include <cstring>

namespace {

inline int upper(unsigned char c)
{
    return (c >= 'a' && c <= 'z') ? c - ('a' - 'A') : c;
}

// The first index from i on below n where a and b differ, n when none.
// Bytes that are equal need no folding: they are skipped eight, then four
// bytes at a time, and only the last few one by one.
inline int first_difference(const unsigned char *a, const unsigned char *b, int i, int n)
{
    if constexpr (std::endian::native == std::endian::little) {
        for (; i + 8 <= n; i += 8) {
            std::uint64_t x, y;
            std::memcpy(&x, a + i, 8);
            std::memcpy(&y, b + i, 8);
            if (x != y)
                return i + __builtin_ctzll(x ^ y) / 8;
        }
        if (i + 4 <= n) {
            std::uint32_t x, y;
            std::memcpy(&x, a + i, 4);
            std::memcpy(&y, b + i, 4);
            if (x != y)
                return i + __builtin_ctz(x ^ y) / 8;
            i += 4;
        }
    }
    while (i < n && a[i] == b[i])
        i++;
    return i;
}

// The default order (cbkeycmp), inline for the searches.
inline int fold_cmp(const unsigned char *a, int len1, const unsigned char *b, int len2)
{
    if (len1 == 0)
        return len2 == 0 ? 0 : -1;
    if (len2 == 0)
        return 1;
    int n = len1 < len2 ? len1 : len2;
    for (int i = first_difference(a, b, 0, n); i < n; i = first_difference(a, b, i + 1, n)) {
        int ca = upper(a[i]), cb = upper(b[i]);
        if (ca != cb)
            return ca < cb ? -1 : 1;
    }
    if (len1 == len2)
        return 0;
    return len1 < len2 ? -1 : 1;
}

// The handle's compare function, taken by its sign, so that a function
// that returns other values than -1, 0 and 1 cannot stall a search.
inline int keycmp(cbt_tree *tree, const void *k1, std::int16_t l1, const void *k2, std::int16_t l2)
{
    if (tree->cmp == cbkeycmp)
        return fold_cmp(static_cast<const unsigned char *>(k1), l1, static_cast<const unsigned char *>(k2), l2);
    int r = tree->cmp(k1, l1, k2, l2);
    return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

} // namespace

int cbkeycmp(const void *key1, std::int16_t len1, const void *key2, std::int16_t len2)
{
    return fold_cmp(static_cast<const unsigned char *>(key1), len1, static_cast<const unsigned char *>(key2), len2);
}

int B_key_item_cmp(cbt_tree *tree, const void *key, std::int16_t len, std::int32_t item,
                   const void *skey, std::int16_t slen, std::int32_t sitem)
{
    int r = keycmp(tree, key, len, skey, slen);
    if (r != 0)
        return r;
    return item < sitem ? -1 : (item > sitem ? 1 : 0);
}

int B_loc_key(cbt_tree *tree, const void *key, std::int16_t len, std::int32_t item,
              const unsigned char *blk, std::int16_t *pos)
{
    *pos = 0;
    int cnt = key_cnt(blk);
    if (cnt <= 0)
        return 1;
    const unsigned char *ents = blk + NODE_HDR;
    int es = ent_size(blk);
    // (key, item) against entry i.
    auto cmp_entry = [&](int i) {
        const unsigned char *e = ents + i * es;
        int r = keycmp(tree, key, len, blk + get16(e), get16(e + 2));
        if (r != 0)
            return r;
        std::int32_t sitem = get32(e + 4);
        return item < sitem ? -1 : (item > sitem ? 1 : 0);
    };
    int lo = 0, hi = cnt - 1, mid = 0, res = 0;
    while (lo <= hi) {
        mid = (lo + hi) / 2;
        res = cmp_entry(mid);
        if (res == 0) {
            *pos = static_cast<std::int16_t>(mid);
            return 0;
        }
        if (res == 1)
            lo = mid + 1;
        else
            hi = mid - 1;
    }
    if (res == 1)
        mid++;
    if (mid < cnt)
        res = cmp_entry(mid);
    *pos = static_cast<std::int16_t>(mid);
    return res;
}

int B_key_info_loc(cbt_tree *tree, const cbt_keyinfo *ki, const unsigned char *blk, std::int16_t *pos)
{
    return B_loc_key(tree, ki->key, ki->key_len, ki->item, blk, pos);
}

int B_node_keycmp(cbt_tree *tree, const cbt_keyinfo *ki, const unsigned char *blk, int i)
{
    return keycmp(tree, ki->key, ki->key_len, key_text(blk, i), key_len(blk, i)) == 0 ? 1 : 0;
}

int B_key_match(cbt_tree *tree, const unsigned char *a, int i, const unsigned char *b, int j)
{
    return keycmp(tree, key_text(a, i), key_len(a, i), key_text(b, j), key_len(b, j)) == 0 ? 1 : 0;
}

int B_cur_key_match(cbt_tree *tree, const void *key, std::int16_t len)
{
    unsigned char *b = B_pin_cursor(tree, CON_CURMATCH);
    if (!b)
        return -1;
    int i = tree->cur_idx;
    int r = keycmp(tree, key, len, key_text(b, i), key_len(b, i)) == 0 ? 1 : 0;
    if (B_release(tree, b, CON_CURMATCH) != 1)
        return -1;
    return r;
}

int B_is_dup_error(cbt_tree *tree, const cbt_keyinfo *ki, const unsigned char *blk, int pos)
{
    if (ki->dup_ok)
        return 0;
    int cnt = key_cnt(blk);
    if (pos < cnt && B_node_keycmp(tree, ki, blk, pos))
        return 1;
    if (pos > 0 && pos - 1 < cnt && B_node_keycmp(tree, ki, blk, pos - 1))
        return 1;
    return 0;
}

namespace {
bool same_bytes(const void *k1, int l1, const void *k2, int l2)
{
    return l1 == l2 && (l1 == 0 || std::memcmp(k1, k2, static_cast<std::size_t>(l1)) == 0);
}
} // namespace

// A text is shared only by keys as long as each other: an entry's text is
// key_len bytes from key_off, so a key that took a shorter or longer text
// than its own would read beyond it (a compare function may call keys of
// different lengths equal; the default one never does).
int B_shares_text(cbt_tree *tree, const cbt_keyinfo *ki, const unsigned char *blk, int i)
{
    if (ki->key_len != key_len(blk, i) || !B_node_keycmp(tree, ki, blk, i))
        return 0;
    return ki->own || same_bytes(ki->key, ki->key_len, key_text(blk, i), key_len(blk, i)) ? 1 : 0;
}

int B_texts_merge(cbt_tree *tree, const unsigned char *a, int i, const unsigned char *b, int j)
{
    return B_key_match(tree, a, i, b, j) && same_bytes(key_text(a, i), key_len(a, i), key_text(b, j), key_len(b, j))
               ? 1
               : 0;
}

int B_sandwiched(cbt_tree *tree, const cbt_keyinfo *ki, const unsigned char *blk, int pos)
{
    if (pos <= 0 || pos >= key_cnt(blk) || key_len(blk, pos) == 0)
        return 0;
    if (key_off(blk, pos - 1) != key_off(blk, pos) || key_len(blk, pos - 1) != key_len(blk, pos))
        return 0;
    // A key of another length cannot take the text: the node gives entry
    // pos - 1 a copy of it instead (B_addkey_here).
    if (ki->key_len != key_len(blk, pos))
        return 0;
    return B_node_keycmp(tree, ki, blk, pos);
}

int B_is_k_info_dup(cbt_tree *tree, const cbt_keyinfo *ki, const unsigned char *blk, int pos,
                    std::int16_t *off)
{
    int cnt = key_cnt(blk);
    if ((pos >= 0 && pos < cnt && B_shares_text(tree, ki, blk, pos)) || B_sandwiched(tree, ki, blk, pos)) {
        *off = key_off(blk, pos);
        return 1;
    }
    if (pos > 0 && pos - 1 < cnt && B_shares_text(tree, ki, blk, pos - 1)) {
        *off = key_off(blk, pos - 1);
        return 1;
    }
    return 0;
}
