// cbinsert.cpp -- adding an entry to a tree: the descent, and the
// reconciliation of the separators on the way back up.
//
// Called by the record store. The entry is stored in its leaf by
// B_ins_node (insnode.cpp), which may offload into a sibling or split;
// each level above whose children changed is reconciled by walking the
// chain of the level below and adding the low key of every child that has
// no entry; root.cpp grows a new root when the top level has more than one
// node. A separator is never edited in place: it is removed and added
// again. The walk follows right links from the file, so each block it goes
// on to must link back to the one it came from and carry a low key above
// the separator added before it and below the one the walk goes to (and
// below the node's own bound in its parent), and it takes no more steps
// than the file has blocks: a damaged chain (a link back into the level, a
// circle, a low link to elsewhere on the level) ends it with error 22
// before it adds a separator from the wrong part of the level.
//
// A key within the handle's descent hint (cbt_hint) takes the hint's way
// down, which is the one the descent would find, without searching its
// nodes; any other descends, and leaves the handle a new hint. Node
// layout: cbtint.h.
#include "cbtint.h"

#include <cstdint>
#include <cstring>

namespace {

bool reconcile(int r)
{
    return r == R_SPLIT || r == R_MOVED || r == R_MOVED_KEY;
}

} // namespace

int cbinsert(cbt_tree *tree, const void *key, std::int16_t len, std::int32_t item, std::int16_t dup_ok)
{
    if (!B_insertable(tree, len))
        return -1;
    if (B_begin_change(tree) != 1)
        return -1;
    cbt_keyinfo ki{key, len, item, dup_ok, 0};
    ki.own = 1;
    if (tree->ctl->root_blk == 0)
        return B_end_change(tree, B_ins_new_tree(tree, &ki));
    if (B_hint_holds(tree, key, len, item))
        return B_end_change(tree, B_ins_tree(tree, &ki, &tree->hint));
    return B_end_change(tree, B_ins_tree(tree, &ki));
}

int B_ins_new_tree(cbt_tree *tree, const cbt_keyinfo *ki)
{
    cbt_ctl *ctl = tree->ctl;
    std::int32_t n = 0;
    unsigned char *b = B_get_empty_block(tree, &n);
    if (!b) {
        cbconcode = CON_INSNEWTREE;
        return -1;
    }
    B_init_leaf(b, 0, 0, ctl->blk_size);
    if (put_blk(ctl->blkfile, b, 0) != 1) {
        B_err(CBE_WRITE, CON_INSNEWTREE);
        return -1;
    }
    ctl->root_blk = ctl->first_leaf = ctl->last_leaf = n;
    ctl->height = 1;
    return B_ins_node(tree, ki, n, 0, 0) == R_DONE ? 1 : -1;
}

int B_ins_tree(cbt_tree *tree, const cbt_keyinfo *ki, const cbt_hint *way)
{
    std::int32_t root = tree->ctl->root_blk;
    int r;
    cbt_hint *hint = way ? nullptr : &tree->hint;
    if (hint)
        B_hint_start(tree);
    if (tree->ctl->height > 1) { // the descent tests the root as it pins it
        r = B_ins_subtree(tree, ki, root, 0, 0, tree->ctl->height, hint, way);
    } else {
        bool leaf;
        if (B_root_kind(tree, CON_INSNODE, &leaf) != 1)
            return -1;
        if (hint)
            B_hint_take(hint, root);
        r = B_ins_node(tree, ki, root, 0, 0);
    }
    if (r == R_FAIL)
        return -1;
    if (reconcile(r))
        return B_make_root(tree) == 1 ? 1 : -1;
    return 1;
}

int B_ins_subtree(cbt_tree *tree, const cbt_keyinfo *ki, std::int32_t node, std::int32_t parent,
                  std::int16_t pidx, int levels, cbt_hint *hint, const cbt_hint *way)
{
    std::int16_t idx;
    bool leaf;
    std::int32_t child;
    if (way) {
        // The nodes of the way are as they were when the descent that left
        // it searched them: the same child at every level. The break flag
        // is looked at as a step down would.
        if (B_broken_off(CON_INSNODE))
            return R_FAIL;
        int k = tree->ctl->height - levels;
        idx = way->idx[k];
        child = k + 1 < way->depth ? way->path[k + 1] : way->blk;
        leaf = levels == 2;
    } else {
        child = B_step_down(tree, ki, node, levels, CON_INSNODE, &idx, &leaf, hint);
    }
    if (child == -1)
        return R_FAIL;
    int r;
    if (leaf) {
        if (hint)
            B_hint_take(hint, child);
        r = B_ins_node(tree, ki, child, node, idx);
    } else {
        r = B_ins_subtree(tree, ki, child, node, idx, levels - 1, hint, way);
    }
    if (reconcile(r))
        return B_add_low_keys(tree, node, idx, parent, pidx);
    return r;
}

int B_add_low_key(cbt_tree *tree, std::int32_t node, unsigned char **blk, std::int32_t child,
                  std::int32_t parent, std::int16_t pidx, std::int32_t back, int after,
                  const cbt_keyinfo *below, std::int16_t *idx)
{
    const int con = CON_ADDLOWKEY;
    std::int32_t left = back;
    unsigned char *leaf = B_pin_low_leaf(tree, child, con, back >= 0 ? &left : nullptr);
    if (!leaf) {
        cbconcode = con;
        return R_FAIL;
    }
    // The separator is copied out of its leaf, so that neither the leaf nor
    // the walk's node holds a buffer while the node takes it: its offload
    // or split pins the blocks around it, in a pool that may have no more
    // buffers than those. (Walks do not nest: one buffer serves them all.)
    static unsigned char sep[INT16_MAX];
    std::int16_t len = key_len(leaf, 0);
    std::memcpy(sep, key_text(leaf, 0), static_cast<std::size_t>(len));
    cbt_keyinfo ki{sep, len, item_of(leaf, 0), 1, child};
    unsigned char *b = *blk;
    // A walk meets the children in key order, between two that have their
    // entries, each linking back to the one before it: a child that does
    // not, or whose low key is not above the separator added before it or
    // not below the one the walk goes to, comes from elsewhere on the level.
    bool stray = left != back || (after >= 0 && after < key_cnt(b) &&
         B_key_item_cmp(tree, ki.key, ki.key_len, ki.item, key_text(b, after), key_len(b, after),
                        item_of(b, after)) <= 0) ||
        (below && B_key_item_cmp(tree, ki.key, ki.key_len, ki.item, below->key, below->key_len, below->item) >= 0);
    if (B_release(tree, leaf, con) != 1)
        return R_FAIL;
    if (stray) {
        B_err(CBE_DAMAGED, con);
        return R_FAIL;
    }
    // The node's pin goes to B_ins_node, which puts the node back before
    // a split goes on in either half.
    *blk = nullptr;
    int r = B_ins_node(tree, &ki, node, parent, pidx, b);
    if (r == R_FAIL) {
        if (cberrcode == CBE_DUPENTRY) // the walk met a child that has its entry: damaged links
            B_err(CBE_DAMAGED, con);
        return R_FAIL;
    }
    if (!(b = B_pin_node(tree, node, con)))
        return R_FAIL;
    *blk = b;
    B_key_info_loc(tree, &ki, b, idx);
    return r;
}

int B_add_low_keys(cbt_tree *tree, std::int32_t node, std::int16_t idx, std::int32_t parent, std::int16_t pidx)
{
    const int con = CON_ADDLOWKEY;
    int result = R_DONE;
    unsigned char *b = B_pin_node(tree, node, con);
    if (!b)
        return R_FAIL;
    auto child_at = [&](int k) { return k < 0 ? low_blk(b) : child_blk(b, k); };
    auto fail = [&]() {
        cbconcode = con;
        B_release(tree, b, con);
        return R_FAIL;
    };
    // From the last child before the one descended into that still has its
    // entry, to the next child that has one.
    int k = idx - 1 < -1 ? -1 : idx - 1;
    if (k >= key_cnt(b))
        return fail();
    std::int32_t prev = child_at(k), cur = 0;
    if (B_get_right(tree, prev, &cur) != 1)
        return fail();
    k++;
    if (k < key_cnt(b) && cur == child_blk(b, k)) {
        prev = cur;
        if (B_get_right(tree, cur, &cur) != 1)
            return fail();
        k++;
    }
    // The walk ends at stop, the next child that has its entry: in b, or
    // the low child of b's right neighbour. Every child before it lies
    // below its separator, or below the neighbour's first one, and below
    // the separator that follows node in its parent; the lower of them is
    // kept for the whole walk, as splits on the way move them. (Walks do
    // not nest: one buffer serves them all.)
    static unsigned char bound[INT16_MAX];
    cbt_keyinfo below{bound, 0, 0, 1, 0};
    bool bounded = false;
    auto keep = [&](const unsigned char *blk, int i) {
        if (bounded && B_key_item_cmp(tree, key_text(blk, i), key_len(blk, i), item_of(blk, i), below.key,
                                      below.key_len, below.item) >= 0)
            return;
        below.key_len = key_len(blk, i);
        below.item = item_of(blk, i);
        std::memcpy(bound, key_text(blk, i), static_cast<std::size_t>(below.key_len));
        bounded = true;
    };
    if (parent != 0) {
        // Nothing on this level has changed the parent yet: pidx holds.
        unsigned char *p = B_pin_node(tree, parent, con);
        if (!p) {
            B_release(tree, b, con);
            return R_FAIL;
        }
        if (pidx + 1 < key_cnt(p))
            keep(p, pidx + 1);
        if (B_release(tree, p, con) != 1) {
            B_release(tree, b, con);
            return R_FAIL;
        }
    }
    std::int32_t stop = 0;
    if (k < key_cnt(b)) {
        stop = child_blk(b, k);
        keep(b, k);
    } else if (right_blk(b) != 0) {
        unsigned char *r = B_pin_node(tree, right_blk(b), con);
        if (!r) {
            B_release(tree, b, con);
            return R_FAIL;
        }
        stop = low_blk(r);
        if (key_cnt(r) > 0 && !is_leaf(r))
            keep(r, 0);
        if (B_release(tree, r, con) != 1) {
            B_release(tree, b, con);
            return R_FAIL;
        }
    }
    std::int32_t steps = tree->ctl->last_blk;
    int last = k - 1; // the entry of the child the walk came from, or -1
    while (cur != stop) {
        if (B_broken_off(con)) {
            B_release(tree, b, con);
            return R_FAIL;
        }
        // The chain ended before the walk's end, or runs in a circle:
        // damaged links. That the block links back is tested as
        // B_add_low_key pins it.
        if (!B_in_file(tree->ctl, cur) || --steps < 0) {
            B_err(CBE_DAMAGED, con);
            B_release(tree, b, con);
            return R_FAIL;
        }
        std::int16_t at = 0;
        int c = B_add_low_key(tree, node, &b, cur, parent, pidx, prev, last, bounded ? &below : nullptr, &at);
        if (c == R_FAIL) {
            if (b)
                B_release(tree, b, con);
            return R_FAIL;
        }
        if (reconcile(c)) {
            if (at >= key_cnt(b)) {
                // The separator went to the right sibling: the rest of the
                // walk belongs there.
                std::int32_t next = right_blk(b);
                if (B_release(tree, b, con) != 1)
                    return R_FAIL;
                node = next;
                b = B_pin_node(tree, node, con);
                if (!b)
                    return R_FAIL;
            }
            result = c;
        }
        // The next separator lies above this one, when it is in b (it may
        // have gone to a sibling, or be the node that took the rest).
        last = at >= 0 && at < key_cnt(b) && child_blk(b, at) == cur ? at : -1;
        prev = cur;
        if (B_get_right(tree, cur, &cur) != 1)
            return fail();
    }
    if (B_release(tree, b, con) != 1)
        return R_FAIL;
    return result;
}
