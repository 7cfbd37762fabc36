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
    int r = B_loc_leaf_blk(tree, key, len, want);
    if (r != 1)
        return r;
    std::int32_t got = 0;
    if (B_get_curitem(tree, &got) != 1)
        return -1;
    int m = B_cur_key_match(tree, key, len);
    if (m < 0)
        return -1;
    *item = got;
    return (m == 1 && got == want) ? 2 : 3;
}
