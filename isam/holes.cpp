// holes.cpp -- the holes of a data file: free slots kept as keys in the
// index file, one by position and one by size.
//
// Called by the add path (the largest hole, taken whole or split) and by
// I_add_hole, the only maker of holes, which merges a freed slot with the
// holes next to it. Hole keys hold binary numbers, so the hole handle
// compares them exactly, byte for byte, never folding letters as the other
// handles do. Key layout: isamint.h, "Records, holes and index keys".
#include "isam.h"
#include "isamint.h"
#include "heap.h"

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

void I_sizekey(std::int16_t size, unsigned char *out)
{
    out[0] = I_pfx_size;
    out[1] = static_cast<unsigned char>((static_cast<std::uint16_t>(size) >> 8) & 0xFF);
    out[2] = static_cast<unsigned char>(size & 0xFF);
}

void I_offkey(std::int32_t p, unsigned char *out)
{
    std::uint32_t u = static_cast<std::uint32_t>(p);
    out[0] = I_pfx_offset;
    out[1] = static_cast<unsigned char>(u >> 24);
    out[2] = static_cast<unsigned char>((u >> 16) & 0xFF);
    out[3] = static_cast<unsigned char>((u >> 8) & 0xFF);
    out[4] = static_cast<unsigned char>(u & 0xFF);
}

int I_bighole(cbt_tree *tree, std::int16_t *size, std::int32_t *hpos)
{
    std::int32_t item;
    int r = cbtail(tree, &item);
    if (r == -1) {
        isam_errno = ISAM_CBT;
        return -1;
    }
    if (r != 1)
        return 0;
    unsigned char key[10];
    if (cbkey(tree, key, sizeof key) != 1 || key[0] != I_pfx_size)
        return 0;
    *size = static_cast<std::int16_t>(key[1] * 256 + key[2]);
    *hpos = item;
    return 1;
}

std::int32_t I_movhole(Db_Handle *db, std::int16_t osize, std::int32_t opos, std::int16_t nsize, std::int32_t npos)
{
    if (I_putlen(db->fd, npos, static_cast<std::int16_t>(-nsize)) == -1)
        return 0;
    unsigned char ok[5], nk[5];
    I_sizekey(osize, ok);
    I_sizekey(nsize, nk);
    if (cbmodify(db->holetree, ok, 3, opos, nk, 3, npos, 1) == -1) {
        isam_errno = ISAM_CBT;
        return 0;
    }
    I_offkey(opos, ok);
    I_offkey(npos, nk);
    if (cbmodify(db->holetree, ok, 5, osize, nk, 5, nsize, 1) == -1) {
        isam_errno = ISAM_CBT;
        return 0;
    }
    return npos;
}

std::int32_t I_rmvhole(cbt_tree *tree, std::int16_t size, std::int32_t hpos)
{
    unsigned char k[5];
    I_sizekey(size, k);
    if (cbdelete(tree, k, 3, hpos) == -1) {
        isam_errno = ISAM_CBT;
        return 0;
    }
    I_offkey(hpos, k);
    if (cbdelete(tree, k, 5, size) == -1) {
        isam_errno = ISAM_CBT;
        return 0;
    }
    return hpos;
}

int I_curhole(cbt_tree *tree, std::int32_t *hpos, std::int16_t *hsize)
{
    *hpos = 0;
    *hsize = 0;
    unsigned char key[5];
    int r = cbkey(tree, key, 5);
    if (r == -2 || r == -3)
        return 1;
    if (r == -1) {
        isam_errno = ISAM_CBT;
        return -1;
    }
    std::int32_t item;
    if (cbcurr(tree, &item) == -1) {
        isam_errno = ISAM_CBT;
        return -1;
    }
    if (key[0] == I_pfx_offset) {
        *hpos = static_cast<std::int32_t>((static_cast<std::uint32_t>(key[1]) << 24) | (key[2] << 16) |
                                          (key[3] << 8) | key[4]);
        *hsize = static_cast<std::int16_t>(item);
    }
    return 1;
}

namespace {

// Region a of size s is followed directly by the slot at b. No slot starts
// at offset 2, so the empty candidate (0, 0) is never adjacent.
bool adjacent(std::int32_t a, std::int16_t s, std::int32_t b)
{
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(s) + 2u) == b;
}

// A merged hole must still fit its int16 length field.
bool fits(std::int32_t size)
{
    return size <= 32767;
}

} // namespace

int I_joinholes(Db_Handle *db, std::int32_t lpos, std::int16_t lsize, std::int32_t p, std::int16_t n,
                std::int32_t rpos, std::int16_t rsize)
{
    bool left = adjacent(lpos, lsize, p);
    bool right = adjacent(p, n, rpos);
    std::int32_t all = static_cast<std::int32_t>(lsize) + n + rsize + 4;
    std::int32_t with_left = static_cast<std::int32_t>(lsize) + n + 2;
    std::int32_t with_right = static_cast<std::int32_t>(n) + rsize + 2;
    // Holes too big to merge stay apart, each with its own length.
    if (left && right && fits(all)) {
        if (I_movhole(db, lsize, lpos, static_cast<std::int16_t>(all), lpos) == 0)
            return -1;
        if (I_rmvhole(db->holetree, rsize, rpos) == 0)
            return -1;
        return 1;
    }
    if (left && fits(with_left)) {
        if (I_movhole(db, lsize, lpos, static_cast<std::int16_t>(with_left), lpos) == 0)
            return -1;
        return 1;
    }
    if (right && fits(with_right)) {
        if (I_movhole(db, rsize, rpos, static_cast<std::int16_t>(with_right), p) == 0)
            return -1;
        return 1;
    }
    return 0;
}

int I_add_hole(Db_Handle *db, std::int32_t p, std::int16_t n)
{
    unsigned char k[5];
    I_offkey(p, k);
    std::int32_t item;
    if (cbfind(db->holetree, k, 5, &item) == -1) {
        isam_errno = ISAM_CBT;
        return -1;
    }
    std::int32_t rpos, lpos;
    std::int16_t rsize, lsize;
    I_curhole(db->holetree, &rpos, &rsize);
    if (cbprev(db->holetree, &item) == -1) {
        isam_errno = ISAM_CBT;
        return -1;
    }
    I_curhole(db->holetree, &lpos, &lsize);
    int r = I_joinholes(db, lpos, lsize, p, n, rpos, rsize);
    if (r != 0)
        return r;
    if (I_putlen(db->fd, p, static_cast<std::int16_t>(-n)) == -1)
        return -1;
    I_sizekey(n, k);
    if (cbinsert(db->holetree, k, 3, p, 1) != 1) {
        isam_errno = ISAM_CBT;
        return -1;
    }
    I_offkey(p, k);
    if (cbinsert(db->holetree, k, 5, n, 0) != 1) {
        isam_errno = ISAM_CBT;
        return -1;
    }
    return 1;
}

// A hole that both files agree on can still lie over records that the
// indexes name: the store would write new records over them, and the
// keys of the old ones would name the new. Nothing on the add path can
// see it (a record is found by its keys, never by its place), so a
// writer's open looks once: the holes by position, then every index key's
// record against them. A file without holes -- all that the loader ever
// makes -- costs one search.
int I_holes_clear(Db_Handle *db)
{
    cbt_tree *t = db->holetree;
    std::int32_t item;
    unsigned char key[8];
    std::int16_t len;
    // The holes, in position order: start and end of each.
    std::int32_t *span = nullptr;
    long n = 0, cap = 0;
    int r = cbfind(t, &I_pfx_offset, 1, &item);
    while (r >= 1) {
        if (cbkeylen(t, &len) != 1 || cbkey(t, key, sizeof key) != 1) {
            r = -1;
            break;
        }
        if (key[0] != I_pfx_offset)
            break;
        if (n == cap) {
            long ncap = cap ? 2 * cap : 64;
            auto *bigger = static_cast<std::int32_t *>(pl_malloc(sizeof(std::int32_t) * 2 * static_cast<std::size_t>(ncap)));
            if (!bigger) {
                pl_free(span);
                isam_errno = ISAM_NOMEM;
                return -1;
            }
            if (span)
                std::memcpy(bigger, span, sizeof(std::int32_t) * 2 * static_cast<std::size_t>(n));
            pl_free(span);
            span = bigger;
            cap = ncap;
        }
        std::int32_t p = static_cast<std::int32_t>((static_cast<std::uint32_t>(key[1]) << 24) |
                                                   (static_cast<std::uint32_t>(key[2]) << 16) |
                                                   (static_cast<std::uint32_t>(key[3]) << 8) | key[4]);
        span[2 * n] = p;
        span[2 * n + 1] = p + 2 + item;
        n++;
        r = cbnext(t, &item);
    }
    if (r == -1) {
        pl_free(span);
        isam_errno = ISAM_CBT;
        return -1;
    }
    if (n == 0)
        return 1;
    // Every key of an index (first byte 1 .. 0xFD) names a record by its
    // position; none may lie inside a hole.
    const unsigned char first = 1;
    r = cbfind(t, &first, 1, &item);
    while (r >= 1) {
        if (cbkey(t, key, 1) != 1) {
            r = -1;
            break;
        }
        if (key[0] >= I_pfx_offset)
            break;
        long lo = 0, hi = n; // the first hole that begins after item
        while (lo < hi) {
            long mid = (lo + hi) / 2;
            if (span[2 * mid] <= item)
                lo = mid + 1;
            else
                hi = mid;
        }
        if (lo > 0 && item < span[2 * (lo - 1) + 1]) {
            pl_free(span);
            isam_errno = ISAM_CORRUPT;
            return -1;
        }
        r = cbnext(t, &item);
    }
    pl_free(span);
    if (r == -1) {
        isam_errno = ISAM_CBT;
        return -1;
    }
    return 1;
}
