// cbfind.cpp -- search a tree for a key.
//
// Called by the record store to find index keys, catalogue entries and
// holes. Descends with (key, item 0), so among equal keys it lands on the
// lowest item that is 0 or more; the cursor stays there for a walk.
#include "cbtint.h"

int cbfind(cbt_tree *tree, const void *key, std::int16_t len, std::int32_t *item)
{
    cbfcncode = CBF_FIND;
    if (!B_tree_ok(tree))
        return -1;
    std::int32_t got = 0;
    int m = 0;
    int r = B_loc_leaf_blk(tree, key, len, 0, &got, &m);
    if (r != 1)
        return r;
    *item = got;
    return m == 1 ? 2 : 3;
}
