// offright.cpp -- making room in a full node by moving its last entries
// into its right sibling.
//
// Tried first by B_make_key_fit, and only when the right sibling is a child
// of the same parent. Entries move one at a time from the end, and the
// moving stops as soon as the new entry fits; nodes are not evened out. The
// sibling's low key changes, so its entry in the parent is removed, to be
// added again by the reconciliation of the level above. Node layout:
// cbtint.h.
#include "cbtint.h"

// Remove the parent's entry for child, after an offload changed the child's
// low key; written back. A walk that has already removed it finds none and
// leaves the parent as it is. The entry is found by its child rather than
// by an index, because the index a node was reached by goes stale as soon
// as an earlier offload in the same reconciliation removed an entry.
int B_drop_parent_entry(cbt_tree *tree, std::int32_t parent, std::int32_t child, int con)
{
    unsigned char *p = B_pin_node(tree, parent, con);
    if (!p)
        return -1;
    for (int j = 0; j < key_cnt(p); j++)
        if (child_blk(p, j) == child) {
            B_rmvkey_here(tree, p, j);
            return B_write(tree, p, con);
        }
    return B_release(tree, p, con);
}

int B_right_offload(cbt_tree *tree, const cbt_keyinfo *ki, std::int32_t node, unsigned char *blk, int pos,
                    std::int32_t parent, std::int16_t pidx)
{
    const int con = CON_ROFFLOAD;
    if (parent == 0)
        return R_DONE;
    // The right sibling must be a child of the same parent: the children of
    // one parent are a run of the level's chain that ends where the low
    // child of the parent's right neighbour begins.
    std::int32_t sn = right_blk(blk);
    if (sn == 0)
        return R_DONE;
    std::int32_t pright = 0, plow = 0;
    if (B_get_right(tree, parent, &pright) != 1 || (pright != 0 && B_get_low_path(tree, pright, &plow) != 1)) {
        cbconcode = con;
        return R_FAIL;
    }
    if (pright != 0 && sn == plow)
        return R_DONE; // the last child of its parent
    (void)pidx;
    unsigned char *s = B_pin_node(tree, sn, con);
    if (!s)
        return R_FAIL;
    if (sn == node || left_blk(s) != node || is_leaf(s) != is_leaf(blk)) { // not its neighbour
        B_release(tree, s, con);
        B_err(CBE_DAMAGED, con);
        return R_FAIL;
    }
    int result = R_DONE;
    int n = key_cnt(blk);
    bool leaf = is_leaf(blk);
    // In a leaf the new entry goes in front of the sibling's entries; in an
    // interior node in front of its low child.
    int front = leaf ? 0 : -1;
    for (int i = n - 1; i >= (pos > 0 ? pos : 0); i--) {
        cbt_keyinfo ei{key_text(blk, i), key_len(blk, i), item_of(blk, i), ki->dup_ok, leaf ? 0 : child_blk(blk, i)};
        int c = B_ins_complications(tree, &ei, s, front);
        if (c == -1) {
            result = R_FAIL;
            break;
        }
        if (c == 1)
            break;
        if (leaf) {
            if (B_add_key(tree, &ei, sn, s, 0) != 1) {
                result = R_FAIL;
                break;
            }
            B_del_key(tree, node, blk, i); // a cursor on it follows it to index 0 of the sibling
        } else {
            if (B_addkey_here(tree, &ei, s, -1) != 1) {
                result = R_FAIL;
                break;
            }
            B_rmvkey_here(tree, blk, i);
        }
        result = R_MOVED;
        c = B_ins_complications(tree, ki, blk, pos);
        if (c == -1) {
            result = R_FAIL;
            break;
        }
        if (c == 0) {
            if (B_add_key(tree, ki, node, blk, pos) != 1)
                result = R_FAIL;
            else
                result = R_MOVED_KEY;
            break;
        }
    }
    if (result != R_FAIL && result != R_MOVED_KEY && key_cnt(blk) == pos) {
        // Everything from the insertion place on has gone: the new entry may
        // still fit at the front of the sibling.
        int c = B_ins_complications(tree, ki, s, front);
        if (c == -1) {
            result = R_FAIL;
        } else if (c == 0) {
            if (B_add_key(tree, ki, sn, s, front) != 1)
                result = R_FAIL;
            else
                result = R_MOVED_KEY;
        }
    }
    if ((result == R_MOVED || result == R_MOVED_KEY) && B_drop_parent_entry(tree, parent, sn, con) != 1)
        result = R_FAIL;
    if (put_blk(tree->ctl->blkfile, s, 0) != 1 && result != R_FAIL) {
        B_err(CBE_WRITE, con);
        result = R_FAIL;
    }
    return result;
}
