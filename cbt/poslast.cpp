// poslast.cpp -- put the cursor on the last entry of the tree.
//
// Used by cbtail and by a step back from the after-last state. Reads only
// the last leaf, which the control record names: a leaf with no right
// neighbour, or the file is damaged.
#include "cbtint.h"

int B_pos_lastkey(cbt_tree *tree)
{
    if (tree->ctl->root_blk == 0) {
        B_cur_off(tree, CUR_BEFORE);
        return -2;
    }
    std::int32_t blk = tree->ctl->last_leaf;
    unsigned char *b = B_pin_node(tree, blk, CON_LASTKEY);
    if (!b)
        return -1;
    bool sound = is_leaf(b) && right_blk(b) == 0;
    int idx = key_cnt(b) - 1;
    if (B_release(tree, b, CON_LASTKEY) != 1)
        return -1;
    if (!sound) {
        B_err(CBE_DAMAGED, CON_LASTKEY);
        return -1;
    }
    tree->cur_state = CUR_ON;
    tree->cur_blk = blk;
    tree->cur_idx = static_cast<std::int16_t>(idx);
    B_cur_placed(tree);
    return 1;
}
