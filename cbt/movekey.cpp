// movekey.cpp -- the two bulk moves of entries between neighbouring nodes.
//
// B_move_right gives the last entries of a node to its new, empty right
// sibling (the split); B_move_left appends the first entries of a node to
// its left sibling (the join of deletion). Both move the key texts with
// the entries, keep texts that were shared shared, zero what they free and
// carry the cursors of every handle on the file along with their entries.
// Node layout: cbtint.h, "Node blocks".
#include "cbtint.h"

#include <cstring>

namespace {

// Write back both blocks; when the first write fails, the second is written
// through at once so that the two halves do not drift apart in the pool.
int write_pair(cbt_tree *tree, unsigned char *first, unsigned char *second, int con)
{
    blkfile *f = tree->ctl->blkfile;
    if (put_blk(f, first, 0) != 1) {
        put_blk(f, second, 1);
        B_err(CBE_WRITE, con);
        return -1;
    }
    if (put_blk(f, second, 0) != 1) {
        B_err(CBE_WRITE, con);
        return -1;
    }
    return 1;
}

} // namespace

int B_move_right(cbt_tree *tree, std::int32_t node, int count)
{
    if (count == 0)
        return 1;
    int bs = tree->ctl->blk_size;
    unsigned char *b = B_pin_node(tree, node, CON_MOVERIGHT);
    if (!b)
        return -1;
    std::int32_t sn = right_blk(b);
    unsigned char *s = B_pin_node(tree, sn, CON_MOVERIGHT);
    if (!s) {
        B_release(tree, b, CON_MOVERIGHT);
        return -1;
    }
    int n = key_cnt(b);
    // The sibling is the new, empty block of a split, of the node's kind; a
    // damaged link that names another block is refused.
    if (sn == node || left_blk(s) != node || is_leaf(s) != is_leaf(b) || n_entries(s) != 0 || count < 0 ||
        count > n) {
        B_release(tree, s, CON_MOVERIGHT);
        B_release(tree, b, CON_MOVERIGHT);
        B_err(CBE_DAMAGED, CON_MOVERIGHT);
        return -1;
    }
    int keep = n - count;
    int e = ent_size(b);
    bool leaf = is_leaf(b);
    // The first entry that keeps its key on the right; in an interior node
    // entry keep only gives its child as the sibling's low child.
    int first = leaf ? keep : keep + 1;
    int moved = n - first;
    if (!leaf)
        set_low_blk(s, child_blk(b, keep));
    // The moving texts lie at the top of the node; the sibling is empty, so
    // copying them to the same offsets puts them at the top of its text
    // area and every key_off stays valid, shared ones included.
    int from = moved > 0 ? key_off(b, first) : bs;
    std::memcpy(s + from, b + from, static_cast<std::size_t>(bs - from));
    std::memcpy(entry(s, 0), entry(b, first), static_cast<std::size_t>(moved * e));
    set_key_cnt(s, moved);
    set_key_start(s, from);

    // What stays: the texts of entries 0 .. keep - 1 end where the last of
    // them ends (a shared or empty last key included) and move up to the end.
    int ks = key_start(b);
    int end = keep > 0 ? key_off(b, keep - 1) + key_len(b, keep - 1) : ks;
    int up = bs - end;
    std::memmove(b + ks + up, b + ks, static_cast<std::size_t>(end - ks));
    std::memset(b + ks, 0, static_cast<std::size_t>(up));
    for (int i = 0; i < keep; i++)
        set_key_off(b, i, key_off(b, i) + up);
    set_key_start(b, ks + up);
    std::memset(entry(b, keep), 0, static_cast<std::size_t>(count * e));
    set_key_cnt(b, keep);

    if (leaf)
        for (cbt_tree *t = static_cast<cbt_tree *>(B_valid_trees); t; t = static_cast<cbt_tree *>(t->next))
            if (t->ctl == tree->ctl && t->cur_state == CUR_ON && t->cur_blk == node && t->cur_idx >= keep) {
                t->cur_blk = sn;
                t->cur_idx = static_cast<std::int16_t>(t->cur_idx - keep);
            }
    return write_pair(tree, s, b, CON_MOVERIGHT);
}

int B_move_left(cbt_tree *tree, std::int32_t node, int count)
{
    if (count == 0)
        return 1;
    unsigned char *b = B_pin_node(tree, node, CON_MOVELEFT);
    if (!b)
        return -1;
    std::int32_t ln = left_blk(b);
    unsigned char *l = B_pin_node(tree, ln, CON_MOVELEFT);
    if (!l) {
        B_release(tree, b, CON_MOVELEFT);
        return -1;
    }
    if (ln == node || right_blk(l) != node || is_leaf(l) != is_leaf(b) || count < 0 ||
        count > n_entries(b) + (is_leaf(b) ? 0 : 1)) {
        B_release(tree, l, CON_MOVELEFT);
        B_release(tree, b, CON_MOVELEFT);
        B_err(CBE_DAMAGED, CON_MOVELEFT);
        return -1;
    }
    bool leaf = is_leaf(b);
    int lcnt = n_entries(l);
    int fail = 0;
    int entries = count;
    if (!leaf) {
        // The low child joins as an entry carrying its own low key.
        cbt_keyinfo low{};
        low.child_blk = low_blk(b);
        unsigned char *leafb = B_pin_low_leaf(tree, low_blk(b), CON_MOVELEFT);
        if (!leafb) {
            fail = 1;
        } else {
            low.key = key_text(leafb, 0);
            low.key_len = key_len(leafb, 0);
            low.item = item_of(leafb, 0);
            low.dup_ok = 1;
            if (key_cnt(l) < 0) // a node that has lost every child takes it as its low child
                fail = B_addkey_here(tree, &low, l, -1) != 1;
            else
                fail = B_addkey_here(tree, &low, l, key_cnt(l)) != 1;
            if (B_release(tree, leafb, CON_MOVELEFT) != 1)
                fail = 1;
        }
        entries = count - 1;
    }
    for (int j = 0; !fail && j < entries; j++) {
        cbt_keyinfo ej{key_text(b, j), key_len(b, j), item_of(b, j), 1, leaf ? 0 : child_blk(b, j)};
        fail = B_addkey_here(tree, &ej, l, key_cnt(l)) != 1;
    }
    if (fail) {
        cbconcode = CON_MOVELEFT;
        B_release(tree, l, CON_MOVELEFT);
        B_release(tree, b, CON_MOVELEFT);
        return -1;
    }
    if (leaf) {
        for (int j = 0; j < entries; j++)
            B_rmvkey_here(tree, b, 0);
        for (cbt_tree *t = static_cast<cbt_tree *>(B_valid_trees); t; t = static_cast<cbt_tree *>(t->next))
            if (t->ctl == tree->ctl && t->cur_state == CUR_ON && t->cur_blk == node) {
                if (t->cur_idx < entries) {
                    t->cur_blk = ln;
                    t->cur_idx = static_cast<std::int16_t>(t->cur_idx + lcnt);
                } else {
                    t->cur_idx = static_cast<std::int16_t>(t->cur_idx - entries);
                }
            }
    } else {
        // The low child and entries 0 .. entries - 1 have gone: each removal
        // at -1 makes entry 0's child the low child and drops entry 0.
        for (int j = 0; j <= entries; j++)
            B_rmvkey_here(tree, b, -1);
    }
    return write_pair(tree, l, b, CON_MOVELEFT);
}
