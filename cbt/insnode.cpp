// insnode.cpp -- storing one entry into one node, and the room test.
//
// B_ins_node is called by the insertion for the leaf the new entry belongs
// in and, during reconciliation, for every interior node that receives a
// separator. It refuses duplicates before anything changes, stores the
// entry when it fits, and otherwise hands over to the room-making of
// makefit.cpp (offload to a sibling, then split). Node layout: cbtint.h.
#include "cbtint.h"

int B_ins_complications(cbt_tree *tree, const cbt_keyinfo *ki, unsigned char *blk, int pos)
{
    int cnt = key_cnt(blk);
    if ((is_leaf(blk) && cnt == 0) || (!is_leaf(blk) && cnt == -1))
        return 0; // an empty node always takes the entry
    if (is_leaf(blk) || pos != -1)
        return B_key_fit(tree, ki, blk, pos, 0, cnt - 1) ? 0 : 1;
    // A new low child: what must find room is the entry that the present low
    // child gets at position 0, carrying its low key.
    unsigned char *leaf = B_pin_low_leaf(tree, low_blk(blk), CON_INSNODE);
    if (!leaf) {
        cbconcode = CON_INSNODE;
        return -1;
    }
    cbt_keyinfo low{key_text(leaf, 0), key_len(leaf, 0), item_of(leaf, 0), ki->dup_ok, low_blk(blk)};
    int c = B_key_fit(tree, &low, blk, 0, 0, cnt - 1) ? 0 : 1;
    if (B_release(tree, leaf, CON_INSNODE) != 1)
        return -1;
    return c;
}

// Where ki goes in interior node blk, given the locate position: before the
// low child (-1) when it is below the low child's low key. 18 when it is
// that low key exactly.
namespace {
int interior_pos(cbt_tree *tree, const cbt_keyinfo *ki, unsigned char *blk, std::int16_t *pos)
{
    if (*pos != 0)
        return 1;
    std::int16_t res = 0;
    if (B_cmp_low_path(tree, ki, blk, &res) != 1)
        return -1;
    if (res == 0) {
        B_err(CBE_DUPENTRY, CON_INSNODE);
        return -1;
    }
    if (res < 0)
        *pos = -1;
    return 1;
}
} // namespace

int B_locate_for_insert(cbt_tree *tree, const cbt_keyinfo *ki, unsigned char *blk, std::int16_t *pos)
{
    if (B_key_info_loc(tree, ki, blk, pos) == 0) {
        B_err(CBE_DUPENTRY, CON_INSNODE);
        return -1;
    }
    if (!is_leaf(blk))
        return interior_pos(tree, ki, blk, pos);
    return 1;
}

int B_ins_node(cbt_tree *tree, const cbt_keyinfo *ki, std::int32_t node, std::int32_t parent, std::int16_t pidx,
               unsigned char *pinned)
{
    unsigned char *b = pinned ? pinned : B_pin_node(tree, node, CON_INSNODE);
    if (!b)
        return -1;
    // An entry with a child goes into an interior node, one without into a
    // leaf: a node of the other kind was reached by a link to another level.
    if (is_leaf(b) != (ki->child_blk == 0)) {
        B_release(tree, b, CON_INSNODE);
        B_err(CBE_DAMAGED, CON_INSNODE);
        return -1;
    }
    std::int16_t pos = 0;
    if (B_locate_for_insert(tree, ki, b, &pos) != 1) {
        B_release(tree, b, CON_INSNODE);
        return -1;
    }
    if (is_leaf(b) && B_is_dup_error(tree, ki, b, pos)) {
        B_release(tree, b, CON_INSNODE);
        B_err(CBE_DUPKEY, CON_INSNODE);
        return -1;
    }
    int r;
    std::int32_t into = 0; // a split left the entry for this half or the new one
    int c = B_ins_complications(tree, ki, b, pos);
    if (c == -1)
        r = -1;
    else if (c == 1)
        r = B_make_key_fit(tree, ki, node, b, pos, parent, pidx, &into);
    else
        r = B_add_key(tree, ki, node, b, pos) == 1 ? R_DONE : R_FAIL;
    if ((r == R_FAIL ? put_blk(tree->ctl->blkfile, b, 0) : B_put_node(tree, b)) != 1 && r != R_FAIL) {
        B_err(CBE_WRITE, CON_INSNODE);
        return -1;
    }
    // After a split the entry goes into its half with this node put back,
    // so that a chain of splits holds one node at a time, not one per link.
    if (r == R_SPLIT && into != 0 && B_ins_node(tree, ki, into, parent, pidx) == R_FAIL)
        return R_FAIL;
    return r;
}
