// root.cpp -- growing the tree by a new root.
//
// Called by the insertion when the top level has more than one node after
// a split or an offload there. The new root starts with the old root as
// its low child and takes the low key of every other node of the old top
// level; when it splits itself on the way, another root goes on top in the
// same call. The walk along the old top level follows only links that the
// split of the old root has just made (B_new_sibling tested the link it
// replaced), so it needs no more than a bound on its steps and a look at
// the control-break flag. Node layout: cbtint.h.
#include "cbtint.h"

int B_new_root(cbt_tree *tree)
{
    cbt_ctl *ctl = tree->ctl;
    std::int32_t n = 0;
    unsigned char *b = B_get_empty_block(tree, &n);
    if (!b) {
        cbconcode = CON_MAKEROOT;
        return -1;
    }
    B_init_node(b, ctl->root_blk, 0, 0, ctl->blk_size);
    set_key_cnt(b, 0);
    if (put_blk(ctl->blkfile, b, 0) != 1) {
        B_err(CBE_WRITE, CON_MAKEROOT);
        return -1;
    }
    ctl->root_blk = n;
    ctl->height++;
    return 1;
}

int B_make_root(cbt_tree *tree)
{
    const int con = CON_MAKEROOT;
    cbt_ctl *ctl = tree->ctl;
    for (;;) {
        std::int32_t old = ctl->root_blk;
        if (B_new_root(tree) != 1)
            return -1;
        std::int32_t sib = 0;
        if (B_get_right(tree, old, &sib) != 1) {
            cbconcode = con;
            return -1;
        }
        std::int32_t top = ctl->root_blk;
        unsigned char *b = B_pin_node(tree, top, con);
        if (!b)
            return -1;
        std::int32_t steps = ctl->last_blk;
        while (sib != 0) {
            if (B_broken_off(con)) {
                B_release(tree, b, con);
                return -1;
            }
            if (--steps < 0) {
                B_err(CBE_DAMAGED, con);
                B_release(tree, b, con);
                return -1;
            }
            std::int16_t idx = 0;
            int c = B_add_low_key(tree, top, &b, sib, 0, 0, -1, -1, nullptr, &idx);
            if (c == R_FAIL) {
                if (b)
                    B_release(tree, b, con);
                return -1;
            }
            if (c == R_SPLIT) { // the new root split: go on in its new sibling
                std::int32_t next = right_blk(b);
                if (B_release(tree, b, con) != 1)
                    return -1;
                top = next;
                b = B_pin_node(tree, top, con);
                if (!b)
                    return -1;
            }
            if (B_get_right(tree, sib, &sib) != 1) {
                cbconcode = con;
                B_release(tree, b, con);
                return -1;
            }
        }
        if (B_release(tree, b, con) != 1)
            return -1;
        if (ctl->root_blk == top)
            return 1;
    }
}
