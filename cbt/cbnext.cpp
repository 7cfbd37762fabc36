// cbnext.cpp -- move the cursor one entry forward and read its item.
//
// Called by the record store to walk an index. When the move succeeds and
// reading the item fails, the cursor stays on the new entry and the result
// is -1.
#include "cbtint.h"

int cbnext(cbt_tree *tree, std::int32_t *item)
{
    cbfcncode = CBF_NEXT;
    if (!B_tree_ok(tree))
        return -1;
    std::int32_t v = 0;
    bool read = false;
    int r = B_pos_nextkey(tree, &v, &read);
    if (r != 1)
        return r;
    if (!read) // on the first entry of another leaf
        return B_get_curitem(tree, item);
    *item = v;
    return 1;
}
