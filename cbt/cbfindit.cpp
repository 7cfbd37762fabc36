// cbfindit.cpp -- search a tree for a key with a given item.
//
// Called by the record store where one key is stored under many items
// (records with equal index keys, holes of equal size). The caller's item
// is replaced by the item under the cursor whether or not it matched.
#include "cbtint.h"

int cbfinditem(cbt_tree *tree, const void *key, std::int16_t len, std::int32_t *item)
{
    cbfcncode = CBF_FINDITEM;
    if (!B_tree_ok(tree))
        return -1;
    std::int32_t want = *item;
    std::int32_t got = 0;
    int m = 0;
    int r = B_loc_leaf_blk(tree, key, len, want, &got, &m);
    if (r != 1)
        return r;
    *item = got;
    return (m == 1 && got == want) ? 2 : 3;
}
