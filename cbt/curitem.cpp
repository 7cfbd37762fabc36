// curitem.cpp -- read the item of the entry under the cursor; pin the
// cursor's leaf; count the cursor's steps along the leaf chain.
//
// Used by cbnext, cbprev, cbtail, cbcurr and the searches. An index that
// lies outside its leaf is error 16: the cursor upkeep of the changing
// operations should never let that happen. A step right is tested when the
// leaf it lands on is pinned next (by the read of the item that follows
// it), so that the step reads no block of its own.
#include "cbtint.h"

unsigned char *B_pin_cur_leaf(cbt_tree *tree, int con)
{
    unsigned char *b = B_pin_node(tree, tree->cur_blk, con);
    if (!b)
        return nullptr;
    // After a step right the leaf links back to where the cursor came from,
    // unless the file has changed since (a split or a merge moves cursors).
    bool came = tree->cur_back == -1 || tree->cur_stamp != blk_changes(tree->ctl->blkfile) ||
                left_blk(b) == tree->cur_back;
    if (!is_leaf(b) || !came) {
        B_release(tree, b, con);
        B_err(CBE_DAMAGED, con);
        return nullptr;
    }
    tree->cur_back = -1;
    return b;
}

unsigned char *B_pin_cursor(cbt_tree *tree, int con)
{
    unsigned char *b = B_pin_cur_leaf(tree, con);
    if (!b)
        return nullptr;
    if (tree->cur_idx < 0 || tree->cur_idx >= key_cnt(b)) {
        B_release(tree, b, con);
        B_err(CBE_CURSOR, con);
        return nullptr;
    }
    return b;
}

void B_cur_placed(cbt_tree *tree)
{
    // The stamp stays: a change since the last step starts the count afresh
    // at the next step anyway.
    tree->cur_back = -1;
    tree->cur_hops = 0;
}

int B_cur_step(cbt_tree *tree, std::int32_t from, bool right, int con)
{
    // A leaf chain that links back consistently but runs in a circle: no
    // walk of an unchanged file crosses as many leaves as it has blocks.
    unsigned long now = blk_changes(tree->ctl->blkfile);
    if (now != tree->cur_stamp) {
        tree->cur_stamp = now;
        tree->cur_hops = 0;
    }
    if (tree->cur_hops >= tree->ctl->last_blk) {
        B_err(CBE_DAMAGED, con);
        return -1;
    }
    tree->cur_hops++;
    tree->cur_back = right ? from : -1;
    return 1;
}

int B_get_curitem(cbt_tree *tree, std::int32_t *item)
{
    if (tree->cur_state != CUR_ON)
        return tree->cur_state;
    unsigned char *b = B_pin_cursor(tree, CON_CURITEM);
    if (!b)
        return -1;
    std::int32_t v = item_of(b, tree->cur_idx);
    if (B_release(tree, b, CON_CURITEM) != 1)
        return -1;
    *item = v;
    return 1;
}
