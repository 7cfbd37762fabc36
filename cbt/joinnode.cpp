// joinnode.cpp -- merging a node into its left neighbour.
//
// Called by B_compress_tree for two neighbours under the same parent. The
// merge is made when the merged node would use less than the fill
// threshold, three quarters of the block less its header (and always for
// two interior nodes that have one child each); the right node's entries
// go to the end of the left one (B_move_left, movekey.cpp) and its block
// to the free chain. Node layout: cbtint.h.
#include "cbtint.h"

std::int16_t B_combined_space(cbt_tree *tree, std::int32_t left, std::int32_t right)
{
    const int con = CON_COMBSPACE;
    unsigned char *l = B_pin_node(tree, left, con);
    if (!l)
        return -1;
    unsigned char *r = B_pin_node(tree, right, con);
    if (!r) {
        B_release(tree, l, con);
        return -1;
    }
    int ln = n_entries(l), rn = n_entries(r);
    int space = NODE_HDR + B_calc_key_space(l, 0, ln - 1) + B_calc_key_space(r, 0, rn - 1);
    int fail = 0;
    if (is_leaf(l)) {
        // Texts are shared across the seam only where the merge shares them.
        if (ln > 0 && rn > 0 && B_texts_merge(tree, l, ln - 1, r, 0))
            space -= key_len(r, 0);
    } else {
        // The right node's low child becomes an entry carrying its low key.
        unsigned char *leaf = B_pin_low_leaf(tree, low_blk(r), con);
        if (!leaf) {
            cbconcode = con;
            fail = 1;
        } else {
            int zlen = key_len(leaf, 0);
            space += NODE_ENT + zlen;
            if (ln > 0 && B_texts_merge(tree, l, ln - 1, leaf, 0))
                space -= zlen;
            if (rn > 0 && B_texts_merge(tree, r, 0, leaf, 0))
                space -= zlen;
        }
        if (leaf && B_release(tree, leaf, con) != 1)
            fail = 1;
    }
    if (B_release(tree, r, con) != 1)
        fail = 1;
    if (B_release(tree, l, con) != 1)
        fail = 1;
    return fail ? static_cast<std::int16_t>(-1) : static_cast<std::int16_t>(space);
}

int B_try_join(cbt_tree *tree, std::int32_t left, std::int32_t right)
{
    std::int16_t lc = 0, rc = 0;
    std::int32_t llow = 0;
    if (B_get_key_cnt(tree, left, &lc) != 1 || B_get_key_cnt(tree, right, &rc) != 1 ||
        B_get_low_path(tree, left, &llow) != 1)
        return R_FAIL;
    if (llow != NO_BLK && lc == 0 && rc == 0)
        return B_join_node(tree, right) == 1 ? R_RELEASED : R_FAIL;
    std::int16_t c = B_combined_space(tree, left, right);
    if (c == -1)
        return R_FAIL;
    if (static_cast<std::uint16_t>(c) < B_threshold(tree))
        return B_join_node(tree, right) == 1 ? R_RELEASED : R_FAIL;
    return R_DONE;
}

int B_join_node(cbt_tree *tree, std::int32_t right)
{
    const int con = CON_JOIN;
    unsigned char *b = B_pin_node(tree, right, con);
    if (!b)
        return -1;
    int count = key_cnt(b) + (is_leaf(b) ? 0 : 1);
    if (B_move_left(tree, right, count) != 1 || B_release_node(tree, right, b) != 1) {
        B_release(tree, b, con);
        return -1;
    }
    return B_write(tree, b, con);
}
