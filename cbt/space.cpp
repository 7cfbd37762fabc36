// space.cpp -- measuring the room in a node, and whether an entry fits.
//
// Used by the placement of entries (room test, offloads, splits) and by
// the merging of nodes in deletion. All sizes are bytes of header, entries
// and key texts; a text shared by equal neighbours counts once. Node
// layout: cbtint.h.
#include "cbtint.h"

#include <cassert>

std::int16_t B_calc_used_space(cbt_tree *tree, const unsigned char *blk)
{
    // An interior node without any child (key_cnt -1) holds no entry: count
    // it as none rather than as minus one entry.
    int used = NODE_HDR + n_entries(blk) * ent_size(blk) + (tree->ctl->blk_size - key_start(blk));
    return static_cast<std::int16_t>(used);
}

std::int16_t B_calc_free_space(cbt_tree *tree, const unsigned char *blk)
{
    return static_cast<std::int16_t>(tree->ctl->blk_size - B_calc_used_space(tree, blk));
}

std::int16_t B_calc_key_space(const unsigned char *blk, int from, int to)
{
    if (from < 0)
        from = 0;
    if (from > to)
        return 0;
    assert(to < key_cnt(blk));
    int text = key_off(blk, to) - key_off(blk, from) + key_len(blk, to);
    return static_cast<std::int16_t>((to - from + 1) * ent_size(blk) + text);
}

int B_key_fit(cbt_tree *tree, const cbt_keyinfo *ki, const unsigned char *blk, int pos, int from, int to)
{
    int e = ent_size(blk);
    int room = tree->ctl->blk_size - NODE_HDR - B_calc_key_space(blk, from, to);
    int need = e + ki->key_len;
    if (from <= to && from <= pos && pos <= to + 1) {
        bool shared = (pos > from && B_shares_text(tree, ki, blk, pos - 1)) ||
                      (pos <= to && B_shares_text(tree, ki, blk, pos)) ||
                      (pos > from && pos <= to && B_sandwiched(tree, ki, blk, pos));
        if (shared)
            need = e;
        else if (pos > from && pos <= to && key_len(blk, pos) > 0 && key_off(blk, pos - 1) == key_off(blk, pos) &&
                 key_len(blk, pos - 1) == key_len(blk, pos))
            need += key_len(blk, pos); // between two entries of one text: they get two (B_addkey_here)
    }
    return room >= need ? 1 : 0;
}
