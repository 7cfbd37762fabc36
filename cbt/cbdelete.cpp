// cbdelete.cpp -- removing an entry from a tree: the descent, the trimming
// of interior nodes on the way back up, and the shrinking of the root.
//
// Called by the record store and by cbmodify. The entry is removed from
// its leaf by B_del_node (delnode.cpp), which also starts the merging of
// underfull nodes; a level whose node was released reports 3, and the
// level above drops the entries of its released children. Node layout:
// cbtint.h.
#include "cbtint.h"

int cbdelete(cbt_tree *tree, const void *key, std::int16_t len, std::int32_t item)
{
    cbfcncode = CBF_DELETE;
    if (!B_tree_ok(tree))
        return -1;
    cbt_keyinfo ki{key, len, item, 0, 0};
    if (tree->ctl->root_blk == 0) {
        B_err(CBE_EMPTY, CON_DELETE);
        return -1;
    }
    if (B_begin_change(tree) != 1)
        return -1;
    return B_end_change(tree, B_del_tree(tree, &ki));
}

int B_del_tree(cbt_tree *tree, const cbt_keyinfo *ki)
{
    std::int32_t root = tree->ctl->root_blk;
    int r;
    if (tree->ctl->height > 1) { // the descent tests the root as it pins it
        r = B_del_subtree(tree, ki, root, 0, 0, tree->ctl->height);
    } else {
        bool leaf;
        if (B_root_kind(tree, CON_DELTREE, &leaf) != 1)
            return -1;
        r = B_del_node(tree, ki, root, 0, 0);
    }
    if (r == R_RELEASED)
        return B_rmv_root(tree);
    return r == R_FAIL ? -1 : 1;
}

int B_del_subtree(cbt_tree *tree, const cbt_keyinfo *ki, std::int32_t node, std::int32_t parent,
                  std::int16_t pidx, int levels)
{
    std::int16_t idx;
    bool leaf;
    std::int32_t child = B_step_down(tree, ki, node, levels, CON_DELNODE, &idx, &leaf);
    if (child == -1)
        return R_FAIL;
    int r = leaf ? B_del_node(tree, ki, child, node, idx) : B_del_subtree(tree, ki, child, node, idx, levels - 1);
    if (r == R_RELEASED)
        return B_trim_node(tree, node, idx, parent, pidx);
    return r;
}

int B_rmv_root(cbt_tree *tree)
{
    const int con = CON_RMVROOT;
    cbt_ctl *ctl = tree->ctl;
    std::int32_t old = ctl->root_blk;
    auto *b = static_cast<unsigned char *>(get_blk(ctl->blkfile, old));
    if (!b) {
        B_err(CBE_PIN, con);
        return -1;
    }
    int r = 1;
    if (low_blk(b) == 0) {
        // A root leaf whose last entry went: already released.
        ctl->root_blk = 0;
        ctl->height = 0;
    } else if (key_cnt(b) < 0) {
        // An interior root that lost its only child: the tree is empty.
        ctl->root_blk = 0;
        ctl->height = 0;
        r = B_release_node(tree, old, b);
    } else {
        ctl->root_blk = low_blk(b);
        ctl->height--;
        r = B_release_node(tree, old, b);
    }
    if (put_blk(ctl->blkfile, b, 0) != 1 && r != -1) {
        B_err(CBE_WRITE, con);
        return -1;
    }
    return r;
}
