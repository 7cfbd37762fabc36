// posprev.cpp -- move the cursor one entry back.
//
// Used by cbprev. Before a leaf's first entry the left neighbour is pinned
// as well, for its entry count; it must be a leaf whose right link names
// the leaf the cursor leaves. A failure leaves the cursor where it was.
#include "cbtint.h"

int B_pos_prevkey(cbt_tree *tree)
{
    if (tree->cur_state == CUR_BEFORE)
        return -2;
    if (tree->cur_state == CUR_AFTER)
        return B_pos_lastkey(tree);
    unsigned char *b = B_pin_cur_leaf(tree, CON_PREVKEY);
    if (!b)
        return -1;
    std::int32_t blk = tree->cur_blk;
    int idx = tree->cur_idx;
    if (idx <= 0) {
        blk = left_blk(b);
        idx = -1;
    } else {
        idx--;
    }
    if (B_release(tree, b, CON_PREVKEY) != 1)
        return -1;
    if (blk == 0) {
        B_cur_off(tree, CUR_BEFORE);
        return -2;
    }
    if (idx == -1) {
        unsigned char *l = B_pin_node(tree, blk, CON_PREVKEY);
        if (!l)
            return -1; // the cursor stays on the entry it was on
        bool sound = is_leaf(l) && right_blk(l) == tree->cur_blk;
        idx = key_cnt(l) - 1;
        if (B_release(tree, l, CON_PREVKEY) != 1)
            return -1;
        if (!sound) {
            B_err(CBE_DAMAGED, CON_PREVKEY);
            return -1;
        }
        if (B_cur_step(tree, tree->cur_blk, false, CON_PREVKEY) != 1)
            return -1;
    }
    tree->cur_blk = blk;
    tree->cur_idx = static_cast<std::int16_t>(idx);
    return 1;
}
