// curitem.cpp -- read the item of the entry under the cursor.
//
// Used by cbnext, cbprev, cbtail, cbcurr and the searches. An index that
// lies outside its leaf is error 16: the cursor upkeep of the changing
// operations should never let that happen.
#include "cbtint.h"

unsigned char *B_pin_cursor(cbt_tree *tree, int con)
{
    unsigned char *b = B_pin_node(tree, tree->cur_blk, con);
    if (!b)
        return nullptr;
    if (tree->cur_idx < 0 || tree->cur_idx >= key_cnt(b)) {
        B_release(tree, b, con);
        B_err(CBE_CURSOR, con);
        return nullptr;
    }
    return b;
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
