// posnext.cpp -- move the cursor one entry forward.
//
// Used by cbnext. Pins only the current leaf: its right link gives the
// next leaf after its last entry, which is tested when it is pinned next
// (B_pin_cur_leaf: the read of its item). A step inside the leaf reads the
// new entry's item from the same pin. A failure leaves the cursor
// unchanged.
#include "cbtint.h"

int B_pos_nextkey(cbt_tree *tree, std::int32_t *item, bool *read)
{
    if (read)
        *read = false;
    if (tree->cur_state == CUR_AFTER)
        return -3;
    if (tree->cur_state == CUR_BEFORE)
        return B_pos_firstkey(tree);
    unsigned char *b = B_pin_cur_leaf(tree, CON_NEXTKEY);
    if (!b)
        return -1;
    std::int32_t blk = tree->cur_blk;
    int idx = tree->cur_idx;
    bool cross = idx >= key_cnt(b) - 1;
    if (cross) {
        blk = right_blk(b);
        idx = 0;
    } else {
        idx++;
        if (item && read && idx >= 0) { // else B_pin_cursor names the index
            *item = item_of(b, idx);
            *read = true;
        }
    }
    if (B_release(tree, b, CON_NEXTKEY) != 1)
        return -1;
    if (blk == 0) {
        B_cur_off(tree, CUR_AFTER);
        return -3;
    }
    if (cross && B_cur_step(tree, tree->cur_blk, true, CON_NEXTKEY) != 1)
        return -1;
    tree->cur_blk = blk;
    tree->cur_idx = static_cast<std::int16_t>(idx);
    return 1;
}
