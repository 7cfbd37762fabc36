// delnode.cpp -- removing an entry from its leaf, dropping the entries of
// released children, and the decision to merge.
//
// B_del_node removes the entry (a leaf whose last entry goes is released);
// a leaf left below three quarters full, and an interior node that lost a
// child, try to merge with their neighbours under the same parent
// (B_compress_tree, joinnode.cpp). B_release_node unlinks a block from its
// level and puts it at the head of the free chain. Node layout and the
// released-block form: cbtint.h.
#include "cbtint.h"

int B_release_node(cbt_tree *tree, std::int32_t blkno, unsigned char *blk)
{
    cbt_ctl *ctl = tree->ctl;
    std::int32_t left = left_blk(blk), right = right_blk(blk);
    if (is_leaf(blk)) {
        if (left == 0)
            ctl->first_leaf = right;
        if (right == 0)
            ctl->last_leaf = left;
    }
    if (left != 0 && B_relink_right(tree, left, blkno, right) != 1)
        return -1;
    if (right != 0 && B_relink_left(tree, right, blkno, left) != 1)
        return -1;
    set_left_blk(blk, ctl->free_blk);
    set_low_blk(blk, 0);
    ctl->free_blk = blkno;
    return 1;
}

int B_del_node(cbt_tree *tree, const cbt_keyinfo *ki, std::int32_t leaf, std::int32_t parent, std::int16_t pidx)
{
    const int con = CON_DELNODE;
    unsigned char *b = B_pin_node(tree, leaf, con);
    if (!b)
        return R_FAIL;
    if (!is_leaf(b)) { // reached by a link to another level
        B_release(tree, b, con);
        B_err(CBE_DAMAGED, con);
        return R_FAIL;
    }
    std::int16_t pos = 0;
    if (B_key_info_loc(tree, ki, b, &pos) != 0) {
        B_release(tree, b, con);
        B_err(CBE_NOENTRY, con);
        return R_FAIL;
    }
    int r;
    if (key_cnt(b) > 1) {
        B_del_key(tree, leaf, b, pos);
        r = R_DONE;
    } else {
        std::int32_t right = right_blk(b);
        if (B_release_node(tree, leaf, b) != 1) {
            cbconcode = con;
            B_release(tree, b, con);
            return R_FAIL;
        }
        // Cursors on the only entry go where they would from a leaf's last.
        for (cbt_tree *t = static_cast<cbt_tree *>(B_valid_trees); t; t = static_cast<cbt_tree *>(t->next))
            if (t->ctl == tree->ctl && t->cur_state == CUR_ON && t->cur_blk == leaf) {
                if (right == 0) {
                    B_cur_off(t, CUR_AFTER);
                } else {
                    t->cur_blk = right;
                    t->cur_idx = 0;
                }
            }
        r = R_RELEASED;
    }
    if (r != R_RELEASED && static_cast<std::uint16_t>(B_calc_used_space(tree, b)) < B_threshold(tree)) {
        int c = B_compress_tree(tree, parent, pidx);
        if (c == R_FAIL)
            r = R_FAIL;
        else if (c == R_RELEASED)
            r = R_RELEASED;
    }
    if (put_blk(tree->ctl->blkfile, b, 0) != 1 && r != R_FAIL) {
        B_err(CBE_WRITE, con);
        return R_FAIL;
    }
    return r;
}

int B_trim_node(cbt_tree *tree, std::int32_t node, std::int16_t idx, std::int32_t parent, std::int16_t pidx)
{
    const int con = CON_COMPRESS;
    unsigned char *b = B_pin_node(tree, node, con);
    if (!b)
        return R_FAIL;
    auto child_at = [&](int k) { return k < 0 ? low_blk(b) : child_blk(b, k); };
    auto released = [&](int k, bool *out) {
        std::int32_t low = 0;
        if (B_get_low_path(tree, child_at(k), &low) != 1)
            return false;
        *out = low == 0;
        return true;
    };
    auto fail = [&]() {
        cbconcode = con;
        B_release(tree, b, con);
        return R_FAIL;
    };
    // The released children lie from the one descended into (or the one
    // before it, when a join took the descended one's left neighbour in).
    int k = idx - 1 < -1 ? -1 : idx - 1;
    int start;
    bool rel = false;
    if (k >= key_cnt(b) || !released(k, &rel))
        return fail();
    if (rel) {
        start = k;
    } else {
        k++;
        rel = false;
        if (k < key_cnt(b) && !released(k, &rel))
            return fail();
        start = rel ? k : k + 1;
    }
    std::int32_t stop = 0;
    if (start >= 1) {
        if (B_get_right(tree, child_at(start - 1), &stop) != 1)
            return fail();
    } else if (start == 0) {
        if (B_get_right(tree, low_blk(b), &stop) != 1)
            return fail();
    } else {
        stop = key_cnt(b) > 0 ? child_blk(b, 0) : 0;
    }
    while (start < key_cnt(b) && child_at(start) != stop)
        B_rmvkey_here(tree, b, start);
    int result = R_DONE;
    if (parent == 0) {
        if (key_cnt(b) <= 0) // one child left, or none
            result = R_RELEASED;
    } else if (key_cnt(b) == -1) {
        if (B_release_node(tree, node, b) != 1)
            return fail();
        result = R_RELEASED;
    }
    if (B_write(tree, b, con) != 1)
        return R_FAIL;
    if (parent != 0 && result == R_DONE)
        return B_compress_tree(tree, parent, pidx);
    return result;
}

int B_compress_tree(cbt_tree *tree, std::int32_t parent, std::int16_t pidx)
{
    const int con = CON_COMPRESS;
    if (parent == 0)
        return R_DONE;
    unsigned char *p = B_pin_node(tree, parent, con);
    if (!p)
        return R_FAIL;
    if (pidx >= key_cnt(p)) {
        B_release(tree, p, con);
        B_err(CBE_DAMAGED, con);
        return R_FAIL;
    }
    auto is_released = [&](std::int32_t n, bool *out) {
        std::int32_t low = 0;
        if (B_get_low_path(tree, n, &low) != 1)
            return false;
        *out = low == 0;
        return true;
    };
    int r1 = R_DONE, r2 = R_DONE;
    std::int32_t l;
    bool rel = false;
    if (pidx >= 0) {
        // Into the left neighbour first; only when that join is made is the
        // right neighbour tried, merging into the combined node.
        l = pidx == 0 ? low_blk(p) : child_blk(p, pidx - 1);
        std::int32_t n = child_blk(p, pidx);
        if (!is_released(n, &rel)) {
            cbconcode = con;
            B_release(tree, p, con);
            return R_FAIL;
        }
        if (!rel) {
            r1 = B_try_join(tree, l, n);
            if (r1 == R_FAIL) {
                B_release(tree, p, con);
                return R_FAIL;
            }
            if (r1 == R_DONE)
                return B_release(tree, p, con) == 1 ? R_DONE : R_FAIL;
        }
    } else {
        l = low_blk(p); // the low child only ever absorbs its right neighbour
    }
    if (pidx < key_cnt(p) - 1) {
        std::int32_t rn = child_blk(p, pidx + 1);
        if (!is_released(l, &rel)) {
            cbconcode = con;
            B_release(tree, p, con);
            return R_FAIL;
        }
        if (!rel) {
            r2 = B_try_join(tree, l, rn);
            if (r2 == R_FAIL) {
                B_release(tree, p, con);
                return R_FAIL;
            }
        }
    }
    if (B_release(tree, p, con) != 1)
        return R_FAIL;
    return (r1 == R_RELEASED || r2 == R_RELEASED) ? R_RELEASED : R_DONE;
}
