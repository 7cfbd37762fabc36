// posnext.cpp -- move the cursor one entry forward.
//
// Used by cbnext. Pins only the current leaf: its right link gives the
// next leaf after its last entry. A failure leaves the cursor unchanged.
#include "cbtint.h"

int B_pos_nextkey(cbt_tree *tree)
{
    if (tree->cur_state == CUR_AFTER)
        return -3;
    if (tree->cur_state == CUR_BEFORE)
        return B_pos_firstkey(tree);
    unsigned char *b = B_pin_node(tree, tree->cur_blk, CON_NEXTKEY);
    if (!b)
        return -1;
    std::int32_t blk = tree->cur_blk;
    int idx = tree->cur_idx;
    if (idx >= key_cnt(b) - 1) {
        blk = right_blk(b);
        idx = 0;
    } else {
        idx++;
    }
    if (B_release(tree, b, CON_NEXTKEY) != 1)
        return -1;
    if (blk == 0) {
        B_cur_off(tree, CUR_AFTER);
        return -3;
    }
    tree->cur_blk = blk;
    tree->cur_idx = static_cast<std::int16_t>(idx);
    return 1;
}
