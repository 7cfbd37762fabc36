// offleft.cpp -- making room in a full node by moving its first entries
// into its left sibling.
//
// Tried by B_make_key_fit after the right sibling, and only when the node
// is not its parent's low child (so that its left sibling is a child of the
// same parent). Entries move one at a time from the front until the new
// entry fits. The node's own low key changes, so its entry in the parent is
// removed, to be added again by the reconciliation above. A cursor on a
// moved entry moves with it. Node layout: cbtint.h.
#include "cbtint.h"

int B_left_offload(cbt_tree *tree, const cbt_keyinfo *ki, std::int32_t node, unsigned char *blk, int pos,
                   std::int32_t parent, std::int16_t pidx)
{
    const int con = CON_LOFFLOAD;
    if (parent == 0 || pidx < 0)
        return R_DONE;
    std::int32_t plow = 0;
    if (B_get_low_path(tree, parent, &plow) != 1) {
        cbconcode = con;
        return R_FAIL;
    }
    if (plow == node) // the low child: its left sibling has another parent
        return R_DONE;
    std::int32_t sn = left_blk(blk);
    if (sn == node) {
        B_err(CBE_DAMAGED, con);
        return R_FAIL;
    }
    unsigned char *s = B_pin_node(tree, sn, con);
    if (!s)
        return R_FAIL;
    if (right_blk(s) != node || is_leaf(s) != is_leaf(blk)) { // not its neighbour
        B_release(tree, s, con);
        B_err(CBE_DAMAGED, con);
        return R_FAIL;
    }
    int result = R_DONE;
    bool leaf = is_leaf(blk);
    int stop = leaf ? 0 : -1; // below this the new entry has nothing left to pass
    while (pos > stop) {
        cbt_keyinfo el{};
        unsigned char *lowleaf = nullptr;
        if (leaf) {
            el = cbt_keyinfo{key_text(blk, 0), key_len(blk, 0), item_of(blk, 0), 1, 0};
        } else {
            // The low child moves, carrying its low key as its entry.
            if (!(lowleaf = B_pin_low_leaf(tree, low_blk(blk), con))) {
                cbconcode = con;
                result = R_FAIL;
                break;
            }
            el = cbt_keyinfo{key_text(lowleaf, 0), key_len(lowleaf, 0), item_of(lowleaf, 0), ki->dup_ok,
                             low_blk(blk)};
        }
        int scnt = key_cnt(s);
        int c = B_ins_complications(tree, &el, s, scnt);
        if (c != 0) {
            if (lowleaf && B_release(tree, lowleaf, con) != 1)
                c = -1;
            if (c == -1)
                result = R_FAIL;
            break;
        }
        if (leaf) {
            if (B_add_key(tree, &el, sn, s, scnt) != 1) {
                result = R_FAIL;
                break;
            }
            // Cursors on the moved entry go with it before the removal would
            // shift them onto the entry that followed it.
            for (cbt_tree *t = static_cast<cbt_tree *>(B_valid_trees); t; t = static_cast<cbt_tree *>(t->next))
                if (t->ctl == tree->ctl && t->cur_state == CUR_ON && t->cur_blk == node && t->cur_idx == 0) {
                    t->cur_blk = sn;
                    t->cur_idx = static_cast<std::int16_t>(scnt);
                }
            B_del_key(tree, node, blk, 0);
        } else {
            int ok = B_addkey_here(tree, &el, s, scnt);
            if (B_release(tree, lowleaf, con) != 1)
                ok = -1;
            if (ok != 1) {
                result = R_FAIL;
                break;
            }
            B_rmvkey_here(tree, blk, -1); // entry 0's child becomes the low child
        }
        result = R_MOVED;
        pos--;
        c = B_ins_complications(tree, ki, blk, pos);
        if (c == -1) {
            result = R_FAIL;
            break;
        }
        if (c == 0) {
            result = B_add_key(tree, ki, node, blk, pos) == 1 ? R_MOVED_KEY : R_FAIL;
            break;
        }
    }
    if (result != R_FAIL && result != R_MOVED_KEY && pos == stop) {
        // Everything before the insertion place has gone: append the new
        // entry to the sibling if it fits there.
        int scnt = key_cnt(s);
        int c = B_ins_complications(tree, ki, s, scnt);
        if (c == -1)
            result = R_FAIL;
        else if (c == 0)
            result = B_add_key(tree, ki, sn, s, scnt) == 1 ? R_MOVED_KEY : R_FAIL;
    }
    if ((result == R_MOVED || result == R_MOVED_KEY) && B_drop_parent_entry(tree, parent, node, con) != 1)
        result = R_FAIL;
    if (put_blk(tree->ctl->blkfile, s, 0) != 1 && result != R_FAIL) {
        B_err(CBE_WRITE, con);
        result = R_FAIL;
    }
    return result;
}
