// makefit.cpp -- making room in a full node: offload, then split.
//
// Called by B_ins_node when the entry does not fit. The right sibling is
// tried first, then the left (offright.cpp, offleft.cpp), each only under
// the same parent; if the entry still does not fit, the node splits into a
// new right sibling at the point where the two halves' bytes (entries and
// texts, shared texts once) come closest. Node layout: cbtint.h.
#include "cbtint.h"

#include <cstdlib>

int B_make_key_fit(cbt_tree *tree, const cbt_keyinfo *ki, std::int32_t node, unsigned char *blk, int pos,
                   std::int32_t parent, std::int16_t pidx, std::int32_t *into)
{
    *into = 0;
    int r = B_right_offload(tree, ki, node, blk, pos, parent, pidx);
    if (r == R_FAIL || r == R_MOVED_KEY)
        return r;
    int l = B_left_offload(tree, ki, node, blk, pos, parent, pidx);
    if (l == R_FAIL || l == R_MOVED_KEY)
        return l;
    std::int16_t p = 0;
    if (r == R_MOVED || l == R_MOVED) { // entries have moved: where does ki go now
        if (B_locate_for_insert(tree, ki, blk, &p) != 1)
            return R_FAIL;
    } else {
        p = static_cast<std::int16_t>(pos);
    }
    int c = B_ins_complications(tree, ki, blk, p);
    if (c == -1)
        return R_FAIL;
    if (c == 0) {
        if (B_add_key(tree, ki, node, blk, p) != 1)
            return R_FAIL;
        return (r == R_MOVED || l == R_MOVED) ? R_MOVED : R_DONE;
    }
    return B_split_node(tree, ki, node, blk, p, into);
}

int B_new_sibling(cbt_tree *tree, std::int32_t node, unsigned char *blk)
{
    cbt_ctl *ctl = tree->ctl;
    std::int32_t n = 0;
    unsigned char *nb = B_get_empty_block(tree, &n);
    if (!nb)
        return -1;
    std::int32_t right = right_blk(blk);
    if (is_leaf(blk))
        B_init_leaf(nb, node, right, ctl->blk_size);
    else // the low link is a placeholder until B_move_right sets it
        B_init_node(nb, low_blk(blk), node, right, ctl->blk_size);
    if (put_blk(ctl->blkfile, nb, 0) != 1) {
        B_err(CBE_WRITE, CON_EMPTYBLK);
        return -1;
    }
    if (right == 0) {
        if (is_leaf(blk))
            ctl->last_leaf = n;
    } else if (B_relink_left(tree, right, node, n) != 1) {
        return -1;
    }
    set_right_blk(blk, n);
    return 1;
}

namespace {

// The terms of the split arithmetic over node blk for the new entry kk.
struct split_terms {
    cbt_tree *tree;
    const cbt_keyinfo *kk;
    const unsigned char *b;
    int space(int from, int to) const { return from > to ? 0 : B_calc_key_space(b, from, to); }
    bool eq(int i) const { return i >= 0 && i < key_cnt(b) && B_shares_text(tree, kk, b, i); }
    bool shared(int i, int j) const { return key_off(b, i) == key_off(b, j) && key_len(b, i) == key_len(b, j); }
    int len(int i) const { return key_len(b, i); }
};

} // namespace

int B_split_node(cbt_tree *tree, const cbt_keyinfo *ki, std::int32_t node, unsigned char *blk, int pos,
                 std::int32_t *into)
{
    int n = key_cnt(blk);
    bool leaf = is_leaf(blk);
    int e = ent_size(blk);
    int cap = tree->ctl->blk_size - NODE_HDR;
    // A new low child (pos -1 in an interior node) adds, in effect, the entry
    // of the present low child at position 0: measure with that entry, and
    // keep the new child in this node (it lies before every moving entry).
    cbt_keyinfo low{};
    unsigned char *lowleaf = nullptr;
    const cbt_keyinfo *kk = ki;
    int p = pos;
    if (!leaf && pos == -1) {
        if (!(lowleaf = B_pin_low_leaf(tree, low_blk(blk), CON_INSNODE)))
            return R_FAIL;
        low = cbt_keyinfo{key_text(lowleaf, 0), key_len(lowleaf, 0), item_of(lowleaf, 0), 1, low_blk(blk)};
        kk = &low;
        p = 0;
    }
    split_terms t{tree, kk, blk};
    int klen = kk->key_len;
    int L = t.space(0, p - 1);
    int R = leaf ? t.space(p, n - 1) : t.space(p + 1, n - 1);
    bool way_r = false;
    if (pos != -1 || leaf) {
        if (L > R) {
            way_r = true;
        } else {
            int l2 = L + e + ((p > 0 && t.eq(p - 1)) ? 0 : klen);
            way_r = !(static_cast<unsigned>(cap) > static_cast<unsigned>(l2));
        }
    }
    int keep; // entries keep .. n - 1 move to the new node
    if (way_r) {
        int s = p;
        int x = leaf ? ((p < n && t.eq(p)) ? LEAF_ENT : klen + LEAF_ENT) : 0;
        R = t.space(p, n - 1) + x;
        while (L > R && s > 1) {
            int d;
            if (leaf)
                d = LEAF_ENT + (((s == p && t.eq(s - 1)) || (s != p && t.shared(s - 1, s))) ? 0 : t.len(s - 1));
            else if (s == p)
                d = s == n ? NODE_ENT + klen : NODE_ENT + (t.eq(s) ? 0 : klen);
            else if (s + 1 == p)
                d = NODE_ENT + (t.eq(s) ? 0 : t.len(s));
            else
                d = NODE_ENT + (t.shared(s, s + 1) ? 0 : t.len(s - 1));
            if (R + d >= cap)
                break;
            if (std::abs(L - (R + d)) >= std::abs(L - R))
                break;
            s--;
            R += d;
            L = t.space(0, s - 1);
        }
        keep = s;
    } else {
        int i = p;
        // The new entry counts a whole entry in either kind of node.
        L = t.space(0, p - 1) + e + ((p > 0 && t.eq(p - 1)) ? 0 : klen);
        R = leaf ? t.space(p, n - 1) : t.space(p + 1, n - 1);
        while (L < R && i < n) {
            int d = e + (((i == p && t.eq(i)) || (i != p && t.shared(i - 1, i))) ? 0 : t.len(i));
            if (L + d >= cap)
                break;
            if (std::abs(R - (L + d)) >= std::abs(R - L))
                break;
            i++;
            L += d;
            R = leaf ? t.space(i, n - 1) : t.space(i + 1, n - 1);
        }
        keep = i;
    }
    if (lowleaf && B_release(tree, lowleaf, CON_INSNODE) != 1)
        return R_FAIL;
    if (B_new_sibling(tree, node, blk) != 1)
        return R_FAIL;
    std::int32_t sib = right_blk(blk);
    if (B_move_right(tree, node, n - keep) != 1)
        return R_FAIL;
    // The entry is stored by the caller once it has put this node back: the
    // half it goes to may need room of its own, and its offload or split
    // pins the blocks around it while this one would still hold a buffer.
    *into = way_r ? sib : node;
    return R_SPLIT;
}
