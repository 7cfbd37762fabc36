// cbcheck.cpp -- the tree checker: walk a tree file and name the first
// broken rule.
//
// Used by the tests of this and the layers above, and meant for a user-
// facing check of an index file. It changes nothing: no block, no cursor,
// none of the error globals (but error 24 when the control-break flag
// stops it; it looks at the flag at every block). It sees the blocks as
// the pool has them (so changes not yet flushed too) and the control
// record in memory. Node layout and the numbered invariants it tests:
// cbtint.h.
//
// cbcheck walks the tree from the root down through the pool, since the
// key tests (invariants 4 to 6) need each node's bounds from the path
// above it. Each node is copied out of its buffer (into one copy per
// level, taken once) before the walk goes deeper, so the walk holds at
// most one pin at a time whatever the height. Each block is visited once,
// so that a damaged file of cycles ends the walk at the first block met
// twice.
//
// cbcheckshape is what a writer runs at every open, so it must cost little
// more than reading the file once. It compares no key, and needs of each
// block only its kind and its two links, so it takes them from one read
// of the file in large chunks (read_blks, which sees the pool's blocks as
// get_blk would, yet neither pins nor evicts any), testing every node's
// layout on the way. The links are then followed in those tables, level
// by level from the root; only the interior nodes, a few in a hundred, are
// read a second time, for their children. Each of the tables has one
// entry per block, five bytes a block in all:
//
//   kind[n]   K_FREE, K_LEAF or K_NODE, and SEEN once the tree or the
//             free chain has reached block n
//   rlink[n]  right_blk (for a released block: left_blk, the next on the
//             free chain)
//
// The left links are not kept: each node's (left_blk, n) goes into a sum
// of a keyed hash as the file is read, and each (p, n) of two neighbours
// the walk from the root finds on a level into another. Every node is
// placed once, so the two sums agree when every left link is its level's
// neighbour, and differ (but for a chance of one in 2^64, with a key the
// file cannot know) when one is not. Only then, or when the walk failed
// otherwise, is it made again with a table of the left links (four bytes
// a block more), so that the first fault named is the one a walk testing
// every link as it meets it names.
#include "cbtint.h"

#include "heap.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

// A key bound for the entries under a child: (key, item), or none.
struct bound {
    const unsigned char *key;
    std::int16_t len;
    std::int32_t item;
    bool set;
};

struct walk {
    cbt_tree *tree;
    cbt_ctl *ctl;
    int bs;
    unsigned char *seen;   // one byte per block 0 .. last_blk
    std::int32_t *prev;    // per level: the last block met on it, 0 = none yet
    std::int32_t *right;   // per level: that block's right_blk
    std::int32_t first;    // first leaf met
    unsigned char *copies; // per level: the copy of the block being walked
    char *msg;
    int size;
    bool broken;           // stopped by a control break
    bool keys;             // test the keys too, not only the blocks and links
    // cbcheckshape's tables (the header comment) and its read buffer.
    unsigned char *kind;
    std::int32_t *left;    // the left links: only for the walk made again
    std::int32_t *rlink;
    std::uint64_t key;     // the hash's key, and the two sums
    std::uint64_t lsum;
    std::uint64_t nsum;
    unsigned char *chunk;  // per blocks
    std::int32_t per;
};

enum : unsigned char { K_FREE = 1, K_LEAF = 2, K_NODE = 3, K_KIND = 3, SEEN = 0x80 };

// The most bytes cbcheckshape reads at a time: large enough that the walk
// costs about what the reads do, small beside the tables.
constexpr int SHAPE_CHUNK = 128 * 1024;

__attribute__((format(printf, 2, 3))) int fail(walk &w, const char *fmt, ...)
{
    if (w.msg && w.size > 0) {
        va_list ap;
        va_start(ap, fmt);
        std::vsnprintf(w.msg, static_cast<std::size_t>(w.size), fmt, ap);
        va_end(ap);
    }
    return -1;
}

int cmp_bound(walk &w, const unsigned char *b, int i, const bound &k)
{
    return B_key_item_cmp(w.tree, key_text(b, i), key_len(b, i), item_of(b, i), k.key, k.len, k.item);
}

// Invariants 2-5 within one node copy b of block n.
int check_node(walk &w, std::int32_t n, const unsigned char *b)
{
    const char *fault = B_node_fault(b, static_cast<std::int16_t>(w.bs));
    if (fault)
        return fail(w, "block %ld %s", static_cast<long>(n), fault);
    int cnt = n_entries(b);
    int end = w.bs;
    for (int i = cnt - 1; i >= 0; i--) {
        int off = key_off(b, i), len = key_len(b, i);
        bool shares = i + 1 < cnt && off == key_off(b, i + 1) && len == key_len(b, i + 1) && len > 0;
        if (w.keys && i + 1 < cnt) {
            // Entries that share a text must compare equal; neighbours with
            // byte-identical keys must share. Keys equal only by the compare
            // function (letters in another case) may keep two texts: an
            // entry moved between nodes, or a separator, shares only the
            // exact bytes.
            if (shares && B_key_match(w.tree, b, i, b, i + 1) != 1)
                return fail(w, "block %ld: entries %d and %d share a text but compare unequal", static_cast<long>(n),
                            i, i + 1);
            if (!shares && len > 0 && B_texts_merge(w.tree, b, i, b, i + 1) == 1)
                return fail(w, "block %ld: entries %d and %d have equal keys but two texts", static_cast<long>(n),
                            i, i + 1);
            int c = B_key_item_cmp(w.tree, key_text(b, i), key_len(b, i), item_of(b, i), key_text(b, i + 1),
                                   key_len(b, i + 1), item_of(b, i + 1));
            if (c >= 0)
                return fail(w, "block %ld: entries %d and %d are not in ascending order", static_cast<long>(n), i,
                            i + 1);
        }
        if (shares)
            continue;
        if (off + len != end)
            return fail(w, "block %ld: text of entry %d ends at %d, expected %d", static_cast<long>(n), i,
                        off + len, end);
        end = off;
    }
    if (key_start(b) != end)
        return fail(w, "block %ld: key_start is %d but the texts begin at %d", static_cast<long>(n), key_start(b),
                    end);
    return 1;
}

// Whether the program asked to break off: the walk stops, and says so.
bool broken_off(walk &w)
{
    if (!B_broken_off(CON_CHECK))
        return false;
    w.broken = true;
    fail(w, "the check was broken off by a control break");
    return true;
}

int visit(walk &w, std::int32_t n, int depth, const bound &lo, const bound &hi, std::int32_t parent)
{
    if (broken_off(w))
        return -1;
    if (n < 1 || n > w.ctl->last_blk)
        return fail(w, "block %ld: link to block %ld, outside 1..%ld", static_cast<long>(parent),
                    static_cast<long>(n), static_cast<long>(w.ctl->last_blk));
    if (w.seen[n])
        return fail(w, "block %ld is reached twice", static_cast<long>(n));
    w.seen[n] = 1;
    if (depth > w.ctl->height)
        return fail(w, "block %ld lies deeper than the height %d", static_cast<long>(n), w.ctl->height);
    unsigned char *pinned = static_cast<unsigned char *>(get_blk(w.ctl->blkfile, n));
    if (!pinned)
        return fail(w, "block %ld cannot be read", static_cast<long>(n));
    unsigned char *b = w.copies + static_cast<std::size_t>(depth) * static_cast<std::size_t>(w.bs);
    std::memcpy(b, pinned, static_cast<std::size_t>(w.bs));
    rlse_blk(w.ctl->blkfile, pinned);

    int r = check_node(w, n, b);
    // A leaf at another level is named as such before the links of that
    // level, which it cannot fit.
    if (r == 1 && is_leaf(b) && depth != w.ctl->height)
        r = fail(w, "leaf %ld lies at depth %d, not at the height %d", static_cast<long>(n), depth, w.ctl->height);
    if (r == 1 && left_blk(b) != w.prev[depth])
        r = fail(w, "block %ld: left_blk is %ld, expected %ld", static_cast<long>(n),
                 static_cast<long>(left_blk(b)), static_cast<long>(w.prev[depth]));
    if (r == 1 && w.prev[depth] != 0 && w.right[depth] != n)
        r = fail(w, "block %ld: right_blk is %ld, expected %ld", static_cast<long>(w.prev[depth]),
                 static_cast<long>(w.right[depth]), static_cast<long>(n));
    if (r == 1) {
        w.prev[depth] = n;
        w.right[depth] = right_blk(b);
    }
    int cnt = n_entries(b);
    if (r == 1 && is_leaf(b)) {
        if (cnt == 0 && n != w.ctl->root_blk)
            r = fail(w, "leaf %ld is empty", static_cast<long>(n));
        if (r == 1 && w.first == 0)
            w.first = n;
        for (int i = 0; w.keys && r == 1 && i < cnt; i++) {
            if (lo.set && cmp_bound(w, b, i, lo) < 0)
                r = fail(w, "leaf %ld: entry %d lies below its separator in block %ld", static_cast<long>(n), i,
                         static_cast<long>(parent));
            else if (hi.set && cmp_bound(w, b, i, hi) >= 0)
                r = fail(w, "leaf %ld: entry %d is not below the next separator in block %ld",
                         static_cast<long>(n), i, static_cast<long>(parent));
        }
    } else if (r == 1) {
        if (key_cnt(b) < 0)
            r = fail(w, "interior block %ld has no child", static_cast<long>(n));
        for (int c = -1; r == 1 && c < cnt; c++) {
            bound clo = lo, chi = hi;
            if (c >= 0)
                clo = bound{key_text(b, c), key_len(b, c), item_of(b, c), true};
            if (c + 1 < cnt)
                chi = bound{key_text(b, c + 1), key_len(b, c + 1), item_of(b, c + 1), true};
            std::int32_t child = c < 0 ? low_blk(b) : child_blk(b, c);
            r = visit(w, child, depth + 1, clo, chi, n);
        }
    }
    return r;
}

// The control record's own tests, before either walk uses a field of it.
int check_header(walk &w)
{
    cbt_ctl *ctl = w.ctl;
    if (w.bs < MIN_BLK_SIZE || w.bs > B_bufsize)
        return fail(w, "block 0: block size %d outside %d..%d", w.bs, MIN_BLK_SIZE, B_bufsize);
    if (ctl->last_blk < 0 || ctl->last_blk > B_max_blk(w.bs))
        return fail(w, "block 0: last_blk %ld is impossible", static_cast<long>(ctl->last_blk));
    std::int32_t links[] = {ctl->root_blk, ctl->first_leaf, ctl->last_leaf, ctl->free_blk};
    const char *names[] = {"root_blk", "first_leaf", "last_leaf", "free_blk"};
    for (int i = 0; i < 4; i++)
        if (links[i] < 0 || links[i] > ctl->last_blk)
            return fail(w, "block 0: %s %ld outside 0..%ld", names[i], static_cast<long>(links[i]),
                        static_cast<long>(ctl->last_blk));
    if (ctl->height < 0 || ctl->height > MAX_HEIGHT)
        return fail(w, "block 0: height %d is impossible", ctl->height);
    if ((ctl->root_blk == 0) != (ctl->height == 0))
        return fail(w, "block 0: root_blk %ld does not agree with height %d", static_cast<long>(ctl->root_blk),
                    ctl->height);
    return 1;
}

// The free chain from block 0's free_blk, then every block: each block of
// the chain in range, met once (seen(n) is its mark, set by the tree's
// walk for the blocks in the tree) and a released block (released(f,
// &next): 1 and its link on, 0 when it is none, -1 when it cannot be
// read); then no block left that is neither in the tree nor on the chain.
template <class Seen, class Released> int free_chain(walk &w, Seen seen, Released released)
{
    cbt_ctl *ctl = w.ctl;
    std::int32_t from = 0;
    for (std::int32_t f = ctl->free_blk; f != 0;) {
        if (broken_off(w))
            return -1;
        if (f < 1 || f > ctl->last_blk)
            return fail(w, "block %ld: free chain links to block %ld, outside 1..%ld", static_cast<long>(from),
                        static_cast<long>(f), static_cast<long>(ctl->last_blk));
        auto &&mark = seen(f); // a reference to the mark, or a handle on it
        if (mark)
            return fail(w, "block %ld on the free chain is reached twice", static_cast<long>(f));
        mark = true;
        std::int32_t next = 0;
        int r = released(f, &next);
        if (r < 0)
            return fail(w, "block %ld cannot be read", static_cast<long>(f));
        if (r == 0)
            return fail(w, "block %ld on the free chain is not a released block", static_cast<long>(f));
        from = f;
        f = next;
    }
    for (std::int32_t n = 1; n <= ctl->last_blk; n++)
        if (!seen(n))
            return fail(w, "block %ld is neither in the tree nor on the free chain", static_cast<long>(n));
    return 1;
}

int check(walk &w)
{
    cbt_ctl *ctl = w.ctl;
    if (check_header(w) != 1)
        return -1;
    if (ctl->root_blk != 0) {
        bound none{nullptr, 0, 0, false};
        if (visit(w, ctl->root_blk, 1, none, none, 0) != 1)
            return -1;
        for (int d = 1; d <= ctl->height; d++)
            if (w.prev[d] != 0 && w.right[d] != 0)
                return fail(w, "block %ld: right_blk is %ld at the end of level %d", static_cast<long>(w.prev[d]),
                            static_cast<long>(w.right[d]), d);
        if (ctl->first_leaf != w.first)
            return fail(w, "block 0: first_leaf is %ld, the leftmost leaf is %ld", static_cast<long>(ctl->first_leaf),
                        static_cast<long>(w.first));
        if (ctl->last_leaf != w.prev[ctl->height])
            return fail(w, "block 0: last_leaf is %ld, the rightmost leaf is %ld", static_cast<long>(ctl->last_leaf),
                        static_cast<long>(w.prev[ctl->height]));
    }

    return free_chain(
        w, [&](std::int32_t n) -> unsigned char & { return w.seen[n]; },
        [&](std::int32_t f, std::int32_t *next) {
            unsigned char *blk = static_cast<unsigned char *>(get_blk(ctl->blkfile, f));
            if (!blk)
                return -1;
            std::int32_t low = low_blk(blk);
            *next = left_blk(blk);
            rlse_blk(ctl->blkfile, blk);
            return low == 0 ? 1 : 0;
        });
}

// ---- cbcheckshape ----------------------------------------------------------------

// A keyed hash of a pair of block numbers (a mix of 64 bits that spreads
// every bit of its input over the whole of its output).
std::uint64_t pair_hash(const walk &w, std::int32_t a, std::int32_t b)
{
    std::uint64_t x = (static_cast<std::uint64_t>(static_cast<std::uint32_t>(a)) << 32 |
                       static_cast<std::uint32_t>(b)) ^ w.key;
    x += 0x9e3779b97f4a7c15u;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9u;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebu;
    return x ^ (x >> 31);
}

// Every block 1 .. last_blk in file order, a chunk at a time: each node's
// layout is tested as every pin of a node from the file tests it
// (B_pin_fault: invariants 1 to 3, one pass over the entries), and its
// kind and links go into the tables.
int shape_read(walk &w)
{
    cbt_ctl *ctl = w.ctl;
    for (std::int32_t n = 1; n <= ctl->last_blk; n += w.per) {
        std::int32_t want = ctl->last_blk - n + 1 < w.per ? ctl->last_blk - n + 1 : w.per;
        std::int32_t got = read_blks(ctl->blkfile, n, want, w.chunk);
        for (std::int32_t i = 0; i < want; i++) {
            std::int32_t m = n + i;
            if (broken_off(w))
                return -1;
            if (i >= got)
                return fail(w, "block %ld cannot be read", static_cast<long>(m));
            const unsigned char *b = w.chunk + static_cast<std::size_t>(i) * static_cast<std::size_t>(w.bs);
            if (w.left)
                w.left[m] = left_blk(b);
            if (low_blk(b) == 0) {
                w.rlink[m] = left_blk(b);
                w.kind[m] = K_FREE;
                continue;
            }
            w.rlink[m] = right_blk(b);
            if (left_blk(b) != 0)
                w.lsum += pair_hash(w, left_blk(b), m);
            // A block that fails is tested once more by check_node, whose
            // words say which entry is out of place, as cbcheck's do.
            if (const char *fault = B_pin_fault(b, static_cast<std::int16_t>(w.bs)))
                return check_node(w, m, b) != 1 ? -1 : fail(w, "block %ld %s", static_cast<long>(m), fault);
            // Every node must lie in the tree (the last test below), so
            // what is wrong with one alone is named now.
            if (is_leaf(b)) {
                if (key_cnt(b) == 0 && m != ctl->root_blk)
                    return fail(w, "leaf %ld is empty", static_cast<long>(m));
                w.kind[m] = K_LEAF;
            } else {
                if (key_cnt(b) < 0)
                    return fail(w, "interior block %ld has no child", static_cast<long>(m));
                w.kind[m] = K_NODE;
            }
        }
    }
    return 1;
}

// A level as its parents lay it out: its first block, and the last one
// placed so far (0 while there is none).
struct level {
    std::int32_t first;
    std::int32_t last;
};

// Block c, child of parent (0 for the root), is the next block at depth:
// the tests the walk from the root makes where it meets a block, against
// the tables.
int shape_place(walk &w, std::int32_t c, int depth, std::int32_t parent, level &lv)
{
    cbt_ctl *ctl = w.ctl;
    if (c < 1 || c > ctl->last_blk)
        return fail(w, "block %ld: link to block %ld, outside 1..%ld", static_cast<long>(parent),
                    static_cast<long>(c), static_cast<long>(ctl->last_blk));
    if (w.kind[c] & SEEN)
        return fail(w, "block %ld is reached twice", static_cast<long>(c));
    w.kind[c] |= SEEN;
    if (depth > ctl->height)
        return fail(w, "block %ld lies deeper than the height %d", static_cast<long>(c), ctl->height);
    int k = w.kind[c] & K_KIND;
    if (k == K_FREE)
        return fail(w, "block %ld is a released block", static_cast<long>(c));
    if (k == K_LEAF && depth != ctl->height)
        return fail(w, "leaf %ld lies at depth %d, not at the height %d", static_cast<long>(c), depth,
                    ctl->height);
    if (w.left && w.left[c] != lv.last)
        return fail(w, "block %ld: left_blk is %ld, expected %ld", static_cast<long>(c),
                    static_cast<long>(w.left[c]), static_cast<long>(lv.last));
    if (lv.last != 0 && w.rlink[lv.last] != c)
        return fail(w, "block %ld: right_blk is %ld, expected %ld", static_cast<long>(lv.last),
                    static_cast<long>(w.rlink[lv.last]), static_cast<long>(c));
    if (lv.last != 0)
        w.nsum += pair_hash(w, lv.last, c);
    if (lv.first == 0)
        lv.first = c;
    lv.last = c;
    return 1;
}

int shape_level_end(walk &w, const level &lv, int depth)
{
    if (lv.last != 0 && w.rlink[lv.last] != 0)
        return fail(w, "block %ld: right_blk is %ld at the end of level %d", static_cast<long>(lv.last),
                    static_cast<long>(w.rlink[lv.last]), depth);
    return 1;
}

// The tree, level by level: the children of each level's nodes, taken in
// the level's order, are the next level, and must be its chain. A level
// whose links passed is walked along them for the next.
int shape_tree(walk &w)
{
    cbt_ctl *ctl = w.ctl;
    level up{0, 0};
    if (shape_place(w, ctl->root_blk, 1, 0, up) != 1 || shape_level_end(w, up, 1) != 1)
        return -1;
    for (int depth = 1; depth <= ctl->height; depth++) {
        level down{0, 0};
        for (std::int32_t p = up.first; p != 0; p = w.rlink[p]) {
            if ((w.kind[p] & K_KIND) != K_NODE)
                continue;
            if (broken_off(w))
                return -1;
            // The block was tested as a node on the way through the file,
            // and nothing has changed it since; it is tested again all the
            // same before its entries are followed.
            const unsigned char *b = w.chunk;
            if (read_blks(ctl->blkfile, p, 1, w.chunk) != 1)
                return fail(w, "block %ld cannot be read", static_cast<long>(p));
            if (low_blk(b) == 0 || is_leaf(b) || B_node_fault(b, static_cast<std::int16_t>(w.bs)))
                return fail(w, "block %ld changed while the file was checked", static_cast<long>(p));
            int cnt = n_entries(b);
            for (int c = -1; c < cnt; c++)
                if (shape_place(w, c < 0 ? low_blk(b) : child_blk(b, c), depth + 1, p, down) != 1)
                    return -1;
        }
        if (down.first == 0)
            break;
        if (shape_level_end(w, down, depth + 1) != 1)
            return -1;
        up = down;
    }
    if (ctl->first_leaf != up.first)
        return fail(w, "block 0: first_leaf is %ld, the leftmost leaf is %ld", static_cast<long>(ctl->first_leaf),
                    static_cast<long>(up.first));
    if (ctl->last_leaf != up.last)
        return fail(w, "block 0: last_leaf is %ld, the rightmost leaf is %ld", static_cast<long>(ctl->last_leaf),
                    static_cast<long>(up.last));
    return 1;
}

int shape_walk(walk &w)
{
    cbt_ctl *ctl = w.ctl;
    w.lsum = w.nsum = 0;
    if (shape_read(w) != 1)
        return -1;
    if (ctl->root_blk != 0 && shape_tree(w) != 1)
        return -1;
    // The SEEN bit of each block's kind byte is its mark.
    struct bit {
        unsigned char &k;
        bit &operator=(bool on)
        {
            k = static_cast<unsigned char>(on ? k | SEEN : k & ~SEEN);
            return *this;
        }
        operator bool() const { return (k & SEEN) != 0; }
    };
    return free_chain(
        w, [&](std::int32_t n) { return bit{w.kind[n]}; },
        [&](std::int32_t f, std::int32_t *next) {
            *next = w.rlink[f];
            return (w.kind[f] & K_KIND) == K_FREE ? 1 : 0;
        });
}

int shape(walk &w)
{
    if (check_header(w) != 1)
        return -1;
    int r = shape_walk(w);
    if ((r == 1 && w.lsum == w.nsum) || w.broken)
        return r;
    // Something is wrong. The walk again, with the left links kept, says
    // what in the words a walk that tested each link as it met it would
    // use (those of cbcheck), and which block a wrong left link is in.
    std::size_t blocks = static_cast<std::size_t>(w.ctl->last_blk) + 1;
    w.left = static_cast<std::int32_t *>(pl_malloc(sizeof(std::int32_t) * blocks));
    if (!w.left)
        return r == 1 ? fail(w, "out of memory") : r;
    std::memset(w.kind, 0, blocks);
    r = shape_walk(w);
    return r != 1 ? r : fail(w, "a left link is not its level's neighbour");
}

} // namespace

namespace {

// The tables of each walk, taken with pl_malloc once the control record
// says how many blocks there are. false when one could not be had.
bool take_tables(walk &w)
{
    std::size_t blocks = static_cast<std::size_t>(w.ctl->last_blk) + 1;
    if (w.keys) {
        w.seen = static_cast<unsigned char *>(pl_malloc(blocks));
        w.prev = static_cast<std::int32_t *>(pl_malloc(sizeof(std::int32_t) * (MAX_HEIGHT + 2)));
        w.right = static_cast<std::int32_t *>(pl_malloc(sizeof(std::int32_t) * (MAX_HEIGHT + 2)));
        w.copies = static_cast<unsigned char *>(pl_malloc(static_cast<std::size_t>(w.bs) * (MAX_HEIGHT + 2)));
        if (!w.seen || !w.prev || !w.right || !w.copies)
            return false;
        std::memset(w.seen, 0, blocks);
        std::memset(w.prev, 0, sizeof(std::int32_t) * (MAX_HEIGHT + 2));
        std::memset(w.right, 0, sizeof(std::int32_t) * (MAX_HEIGHT + 2));
        return true;
    }
    // No more than the file holds: a small file takes a small buffer.
    w.per = SHAPE_CHUNK / w.bs > 0 ? SHAPE_CHUNK / w.bs : 1;
    if (w.per > w.ctl->last_blk)
        w.per = w.ctl->last_blk > 0 ? w.ctl->last_blk : 1;
    w.kind = static_cast<unsigned char *>(pl_malloc(blocks));
    w.rlink = static_cast<std::int32_t *>(pl_malloc(sizeof(std::int32_t) * blocks));
    w.chunk = static_cast<unsigned char *>(pl_malloc(static_cast<std::size_t>(w.per) * static_cast<std::size_t>(w.bs)));
    if (!w.kind || !w.rlink || !w.chunk)
        return false;
    std::memset(w.kind, 0, blocks);
    // A key the file cannot know: from the clock and where the tables lie.
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    w.key = static_cast<std::uint64_t>(now.tv_nsec) * 0x9e3779b97f4a7c15u ^
            static_cast<std::uint64_t>(now.tv_sec) << 20 ^ reinterpret_cast<std::uintptr_t>(w.kind);
    return true;
}

void give_tables(walk &w)
{
    pl_free(w.seen);
    pl_free(w.prev);
    pl_free(w.right);
    pl_free(w.copies);
    pl_free(w.kind);
    pl_free(w.left);
    pl_free(w.rlink);
    pl_free(w.chunk);
}

int check_tree(cbt_tree *tree, char *msg, int size, bool keys)
{
    std::int16_t fcn = cbfcncode, err = cberrcode, con = cbconcode;
    walk w{};
    w.msg = msg;
    w.size = size;
    w.keys = keys;
    int r;
    if (!B_tree_ok(tree)) {
        r = fail(w, "not an open tree handle");
    } else {
        w.tree = tree;
        w.ctl = tree->ctl;
        w.bs = w.ctl->blk_size;
        r = 1;
        // The header tests come first, before any table is used: tables
        // are taken only for a record they can pass.
        if (w.ctl->last_blk >= 0 && w.bs >= MIN_BLK_SIZE && w.bs <= B_bufsize && w.ctl->last_blk <= B_max_blk(w.bs) &&
            w.ctl->height >= 0 && w.ctl->height <= MAX_HEIGHT && !take_tables(w))
            r = fail(w, "out of memory");
        if (r == 1)
            r = keys ? check(w) : shape(w);
        give_tables(w);
    }
    if (r == 1 && msg && size > 0)
        msg[0] = 0;
    cbfcncode = fcn;
    if (!w.broken) {
        cberrcode = err;
        cbconcode = con;
    }
    return r;
}

} // namespace

int cbcheck(cbt_tree *tree, char *msg, int size)
{
    return check_tree(tree, msg, size, true);
}

int cbcheckshape(cbt_tree *tree, char *msg, int size)
{
    return check_tree(tree, msg, size, false);
}
