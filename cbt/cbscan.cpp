// cbscan.cpp -- hand the entries from the cursor on to a caller, a leaf at
// a time.
//
// A walk of a whole index by cbnext, cbkeylen and cbkey pins the leaf
// three times for every entry; cbscan pins it once for all of its
// entries, and crosses to the next leaf as cbnext does (the same tests of
// the chain, the same bound on its length, the control-break flag looked
// at at every leaf). Node layout: cbtint.h.
#include "cbtint.h"

int cbscan(cbt_tree *tree, cbt_scanfn fn, void *ctx)
{
    cbfcncode = CBF_NEXT;
    if (!B_tree_ok(tree))
        return -1;
    if (tree->cur_state == CUR_AFTER)
        return -3;
    if (tree->cur_state == CUR_BEFORE) {
        int r = B_pos_firstkey(tree);
        if (r != 1)
            return r;
    }
    for (;;) {
        unsigned char *b = B_pin_cursor(tree, CON_NEXTKEY);
        if (!b)
            return -1;
        int n = key_cnt(b);
        for (int i = tree->cur_idx; i < n; i++) {
            int go = fn(ctx, key_text(b, i), key_len(b, i), item_of(b, i));
            if (go != 1) {
                tree->cur_idx = static_cast<std::int16_t>(i);
                if (B_release(tree, b, CON_NEXTKEY) != 1)
                    return -1;
                return go == 0 ? 0 : -1;
            }
        }
        tree->cur_idx = static_cast<std::int16_t>(n - 1);
        std::int32_t next = right_blk(b);
        if (B_release(tree, b, CON_NEXTKEY) != 1)
            return -1;
        if (next == 0) {
            B_cur_off(tree, CUR_AFTER);
            return -3;
        }
        if (B_broken_off(CON_NEXTKEY) || B_cur_step(tree, tree->cur_blk, true, CON_NEXTKEY) != 1)
            return -1;
        tree->cur_blk = next;
        tree->cur_idx = 0;
    }
}
