// cbappend.cpp -- adding an entry at the right end of a tree, for a stream
// of keys in ascending order.
//
// The loader fills a new index from one sorted stream of distinct words:
// every key lies above all that the tree holds. cbinsert would locate each
// in its leaf and, at a full leaf, offload into the left neighbour and
// split, moving half the entries of a leaf that never takes another key.
// Here such a key goes after the last entry of the last leaf, found in
// block 0, with no search. When that leaf is full, a new leaf to its right
// takes the key alone and the full one stays as it is; the new leaf's
// separator -- its low key, the key and item themselves, as a split's
// reconciliation would make it (cbinsert.cpp, B_add_low_key) -- goes at
// the end of the rightmost node of the level above the same way, and a
// full node there gets a new right neighbour whose low child is the new
// node below, up to a new root over the old one when the top level is full
// too. Nodes so filled stay full: a sorted load leaves its leaves packed.
//
// Any other key goes to cbinsert, whose contract this routine keeps: the
// same results and errors, the same change bracket (the changing word,
// a change that fails part way gives the file up), the cursors on their
// entries. The last entry is the only one compared with, and whatever a
// fast append would do differently from cbinsert (a key equal to the last
// one where equal keys are refused, an entry already stored, a file given
// up or one whose last leaf does not look like one) is left to it too.
//
// Every node is changed through the node routines and put back through the
// pool, so the descent hints of every handle see the nodes whose entries or
// links changed (blk_stamp) and a new root; the handle's own hint is left
// to that test as well. At most two buffers are pinned at once: a node and
// a new block. Node layout: cbtint.h.
#include "cbtint.h"

#include <cstdint>

namespace {

// The rightmost interior node of every level, the root first, found by the
// last child of each: path[0 .. height-2]. Each must have no neighbour to
// its right (nor, the root, to its left), be an interior node with a child,
// and the way must end at the last leaf. Changes nothing.
int right_edge(cbt_tree *tree, std::int32_t *path)
{
    const int con = CON_INSNODE;
    cbt_ctl *ctl = tree->ctl;
    std::int32_t n = ctl->root_blk;
    for (int lv = 0; lv < ctl->height - 1; lv++) {
        if (B_broken_off(con))
            return -1;
        unsigned char *b = B_pin_node(tree, n, con);
        if (!b)
            return -1;
        int cnt = key_cnt(b);
        bool sound = !is_leaf(b) && cnt >= 0 && right_blk(b) == 0 && (lv > 0 || left_blk(b) == 0);
        std::int32_t child = sound ? (cnt > 0 ? child_blk(b, cnt - 1) : low_blk(b)) : 0;
        if (B_release(tree, b, con) != 1)
            return -1;
        if (!sound) {
            B_err(CBE_DAMAGED, con);
            return -1;
        }
        path[lv] = n;
        n = child;
    }
    if (n != ctl->last_leaf) {
        B_err(CBE_DAMAGED, con);
        return -1;
    }
    return 1;
}

// A block for a new node, formatted by init and holding ki (when not
// nullptr) as its one entry, put back changed: its number, or 0 (the
// errors set). No cursor is on a block just taken.
template <typename Init>
std::int32_t new_node(cbt_tree *tree, const cbt_keyinfo *ki, Init init)
{
    std::int32_t n = 0;
    unsigned char *b = B_get_empty_block(tree, &n);
    if (!b)
        return 0;
    init(b);
    if (ki && B_addkey_here(tree, ki, b, 0) != 1) {
        put_blk(tree->ctl->blkfile, b, 0);
        return 0;
    }
    if (put_blk(tree->ctl->blkfile, b, 0) != 1) {
        B_err(CBE_WRITE, CON_EMPTYBLK);
        return 0;
    }
    return n;
}

// The last leaf is full: a new leaf for ki, and its separator up the right
// edge of the tree.
int grow_right(cbt_tree *tree, const cbt_keyinfo *ki)
{
    cbt_ctl *ctl = tree->ctl;
    std::int16_t bs = ctl->blk_size;
    std::int32_t path[MAX_HEIGHT];
    if (right_edge(tree, path) != 1)
        return -1;
    std::int32_t last = ctl->last_leaf;
    std::int32_t n = new_node(tree, ki, [&](unsigned char *b) { B_init_leaf(b, last, 0, bs); });
    if (n == 0)
        return -1;
    if (B_relink_right(tree, last, 0, n) != 1)
        return -1;
    ctl->last_leaf = n;
    // The separator is a copy of the new leaf's low key: the caller's bytes,
    // sharing only a byte-identical neighbour's text.
    cbt_keyinfo sep{ki->key, ki->key_len, ki->item, 1, n};
    for (int lv = ctl->height - 2; lv >= 0; lv--) {
        std::int32_t node = path[lv];
        unsigned char *b = B_pin_node(tree, node, CON_INSNODE);
        if (!b)
            return -1;
        int cnt = key_cnt(b);
        if (B_key_fit(tree, &sep, b, cnt, 0, cnt - 1)) {
            if (B_addkey_here(tree, &sep, b, cnt) != 1) {
                B_release(tree, b, CON_INSNODE);
                return -1;
            }
            return B_write(tree, b, CON_INSNODE);
        }
        if (B_release(tree, b, CON_INSNODE) != 1)
            return -1;
        // A new right neighbour whose low child is the new node below; its
        // low key is the separator, which goes one level up.
        std::int32_t below = sep.child_blk;
        std::int32_t nn = new_node(tree, nullptr, [&](unsigned char *nb) {
            B_init_node(nb, below, node, 0, bs);
            set_key_cnt(nb, 0);
        });
        if (nn == 0)
            return -1;
        if (B_relink_right(tree, node, 0, nn) != 1)
            return -1;
        sep.child_blk = nn;
    }
    // The top level is full: a new root over the old one and the new node.
    std::int32_t old = ctl->root_blk;
    std::int32_t root = new_node(tree, &sep, [&](unsigned char *b) {
        B_init_node(b, old, 0, 0, bs);
        set_key_cnt(b, 0);
    });
    if (root == 0) {
        cbconcode = CON_MAKEROOT;
        return -1;
    }
    ctl->root_blk = root;
    ctl->height++;
    return 1;
}

} // namespace

int cbappend(cbt_tree *tree, const void *key, std::int16_t len, std::int32_t item, std::int16_t dup_ok)
{
    if (!B_insertable(tree, len))
        return -1;
    cbt_ctl *ctl = tree->ctl;
    // An empty tree takes its first leaf in cbinsert at once; a file given
    // up gets its refusal there.
    if (ctl->root_blk == 0 || ctl->broken)
        return cbinsert(tree, key, len, item, dup_ok);
    // Whether (key, item) lies above the last entry, its key not equal to
    // that entry's where equal keys are refused. A last leaf that cannot be
    // read or is not one leaves the decision to cbinsert.
    unsigned char *b = B_pin_node(tree, ctl->last_leaf, CON_INSNODE);
    if (!b)
        return cbinsert(tree, key, len, item, dup_ok);
    int cnt = key_cnt(b);
    bool above = false;
    if (is_leaf(b) && right_blk(b) == 0 && cnt > 0 && (ctl->height > 1 || ctl->last_leaf == ctl->root_blk)) {
        // (key, the lowest item) above the last entry: the key itself is
        // above the last key, one compare for a stream of distinct keys.
        // Else the same key may follow with a higher item, if that is
        // allowed.
        const unsigned char *lk = key_text(b, cnt - 1);
        std::int16_t ll = key_len(b, cnt - 1);
        std::int32_t li = item_of(b, cnt - 1);
        above = B_key_item_cmp(tree, key, len, INT32_MIN, lk, ll, li) > 0 ||
                (dup_ok && B_key_item_cmp(tree, key, len, item, lk, ll, li) > 0);
    }
    cbt_keyinfo ki{key, len, item, dup_ok, 0};
    ki.own = 1;
    if (!above) {
        if (B_release(tree, b, CON_INSNODE) != 1)
            return -1;
        return cbinsert(tree, key, len, item, dup_ok);
    }
    if (B_begin_change(tree) != 1) {
        B_release(tree, b, CON_INSNODE);
        return -1;
    }
    // Where cbinsert would descend, it looks at the break flag before it
    // changes anything; so does this.
    if (ctl->height > 1 && B_broken_off(CON_INSNODE)) {
        B_release(tree, b, CON_INSNODE);
        return B_end_change(tree, -1);
    }
    if (B_key_fit(tree, &ki, b, cnt, 0, cnt - 1)) {
        if (B_add_key(tree, &ki, ctl->last_leaf, b, cnt) != 1) {
            B_release(tree, b, CON_INSNODE);
            return B_end_change(tree, -1);
        }
        if (B_put_node(tree, b) != 1) {
            B_err(CBE_WRITE, CON_INSNODE);
            return B_end_change(tree, -1);
        }
        return B_end_change(tree, 1);
    }
    if (B_release(tree, b, CON_INSNODE) != 1)
        return B_end_change(tree, -1);
    return B_end_change(tree, grow_right(tree, &ki));
}
