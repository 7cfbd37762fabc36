// posfirst.cpp -- put the cursor on the first entry of the tree.
//
// Reached by a step forward from the before-first state. The control
// record names the first leaf, so nothing is read; the read of the item
// that follows tests that it is a leaf. (Not that it has no left
// neighbour: the record store opens a database by a walk from here, and
// a database whose first leaf is damaged so would not open for its check
// to name the damage.)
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
    return 1;
}
