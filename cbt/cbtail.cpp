// cbtail.cpp -- move the cursor to the last entry and read its item.
//
// Called by the record store to walk an index. When the move succeeds and
// reading the item fails, the cursor stays on the new entry and the result
// is -1.
#include "cbtint.h"

int cbtail(cbt_tree *tree, std::int32_t *item)
{
    cbfcncode = CBF_TAIL;
    if (!B_tree_ok(tree))
        return -1;
    int r = B_pos_lastkey(tree);
    if (r != 1)
        return r;
    return B_get_curitem(tree, item);
}
