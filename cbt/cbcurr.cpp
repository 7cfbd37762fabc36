// cbcurr.cpp -- read the item under the cursor without moving it.
//
// Called by the record store after a search or a step.
#include "cbtint.h"

int cbcurr(cbt_tree *tree, std::int32_t *item)
{
    cbfcncode = CBF_CURR;
    if (!B_tree_ok(tree))
        return -1;
    return B_get_curitem(tree, item);
}
