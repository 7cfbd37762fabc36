// btree.cpp -- tree handles: making, freeing and testing them.
//
// Called by cbcreate and cbopen (make), cbclose and cbexit (free), and by
// every public operation that takes a handle (test). The handle record is
// drawn in cbtint.h.
#include "cbtint.h"

#include "heap.h"

cbt_tree *B_treealloc(cbt_cmp_fn cmp, cbt_ctl *ctl)
{
    cbt_tree *tree = static_cast<cbt_tree *>(pl_malloc(sizeof(cbt_tree)));
    if (!tree) {
        B_err(CBE_NOMEM, CON_TREEALLOC);
        return nullptr;
    }
    tree->next = nullptr;
    add_member(&B_valid_trees, tree);
    tree->ctl = ctl;
    tree->cmp = cmp;
    B_cur_off(tree, CUR_BEFORE);
    tree->cur_back = -1;
    tree->cur_hops = 0;
    tree->cur_stamp = 0;
    tree->hint.blk = 0; // none until a descent leaves one
    return tree;
}

int B_treefree(cbt_tree *tree)
{
    if (!B_is_tree_valid(tree)) {
        cbconcode = CON_TREEFREE;
        return -1;
    }
    del_member(&B_valid_trees, tree);
    pl_free(tree);
    return 1;
}

int B_is_tree_valid(cbt_tree *tree)
{
    if (tree && is_member(&B_valid_trees, tree))
        return 1;
    B_err(CBE_BADTREE, CON_VALID);
    return 0;
}

int B_tree_ok(cbt_tree *tree)
{
    return B_is_tree_valid(tree) && B_is_ctl_valid(tree->ctl);
}
