// posfirst.cpp -- put the cursor on the first entry of the tree.
//
// Reached by a step forward from the before-first state. The control
// record names the first leaf, so nothing is read; the read of the item
// that follows tests that it is a leaf with no left neighbour.
#include "cbtint.h"

int B_pos_firstkey(cbt_tree *tree)
{
    if (tree->ctl->root_blk == 0) {
        B_cur_off(tree, CUR_AFTER);
        return -3;
    }
    tree->cur_state = CUR_ON;
    tree->cur_blk = tree->ctl->first_leaf;
    tree->cur_idx = 0;
    B_cur_placed(tree);
    tree->cur_back = 0;
    return 1;
}
