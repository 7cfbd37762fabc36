// locleaf.cpp -- descending a tree: to a leaf for a key, to the child for a
// key, and to the leftmost leaf under a block.
//
// Used by the searches (cbfind, cbfinditem) and by insertion, deletion and
// modification. Each step pins one block for one binary search. A descent
// follows links from the file, so it counts its levels: a descent from the
// root meets its leaf at the tree's height exactly, and one that meets a
// leaf above it or none at it has met a node at the wrong level (a cycle of
// links, a child link to an ancestor or into another level, a height that
// lies); it fails with error 22 instead of running on. Each step looks at
// the control-break flag first. The searches start at the handle's hint
// when the key lies within it, and the descents from the root leave one
// behind (cbt_hint in cbtint.h). Node layout: cbtint.h.
#include "cbtint.h"

#include <cstring>

bool B_hints = true;

namespace {

// The most levels a descent may pass before it must have reached a leaf.
int max_levels(const cbt_tree *tree)
{
    return tree->ctl->height > 0 ? tree->ctl->height : 1;
}

// The child of interior node blk to follow for a locate result r at pos.
std::int32_t child_for(const unsigned char *blk, int r, int pos)
{
    if (r == 0)
        return child_blk(blk, pos);
    if (pos == 0)
        return low_blk(blk);
    return child_blk(blk, pos - 1);
}

// The item of entry i of leaf b in *got and whether its key equals the
// key in *match (r: the locate result there, 0 when (key, item) is it),
// when asked for.
void read_entry(cbt_tree *tree, const void *key, std::int16_t len, const unsigned char *b, int i, int r,
                std::int32_t *got, int *match)
{
    if (got)
        *got = item_of(b, i);
    if (match) {
        cbt_keyinfo ki{key, len, 0, 0, 0};
        *match = r == 0 || B_node_keycmp(tree, &ki, b, i);
    }
}

// Past the last entry of leaf from, the search goes on in its right
// neighbour to: a leaf that links back and whose first entry lies above the
// key (a leaf chain that runs back or in a circle leads elsewhere). The
// entry is read while the leaf is pinned for the test. 0, or -1 with the
// error set.
int step_right(cbt_tree *tree, const void *key, std::int16_t len, std::int32_t item, std::int32_t from,
               std::int32_t to, std::int32_t *got, int *match)
{
    unsigned char *b = B_pin_node(tree, to, CON_LOCLEAF);
    if (!b)
        return -1;
    bool sound = is_leaf(b) && left_blk(b) == from && key_cnt(b) > 0 &&
                 B_key_item_cmp(tree, key, len, item, key_text(b, 0), key_len(b, 0), item_of(b, 0)) < 0;
    if (sound)
        read_entry(tree, key, len, b, 0, -1, got, match);
    if (B_release(tree, b, CON_LOCLEAF) != 1)
        return -1;
    if (!sound) {
        B_err(CBE_DAMAGED, CON_LOCLEAF);
        return -1;
    }
    return 0;
}

// Copy entry i of blk into a hint's bound; a text too long for it marks
// the bound unkeepable (-2).
void keep_bound(const unsigned char *blk, int i, unsigned char *key, std::int16_t *len, std::int32_t *item)
{
    std::int16_t n = key_len(blk, i);
    if (n > HINT_KEY) {
        *len = -2;
        return;
    }
    std::memcpy(key, key_text(blk, i), static_cast<std::size_t>(n));
    *len = n;
    *item = item_of(blk, i);
}

} // namespace

void B_hint_start(cbt_tree *tree)
{
    cbt_hint *h = &tree->hint;
    const cbt_ctl *ctl = tree->ctl;
    h->blk = 0;
    h->shape = ctl->shape;
    h->stamp = blk_changes(ctl->blkfile);
    h->root = ctl->root_blk;
    h->height = ctl->height;
    h->depth = 0;
    h->lo_len = h->hi_len = -1;
}

void B_hint_bound(cbt_hint *h, std::int32_t n, const unsigned char *blk, int ci)
{
    if (h->depth >= HINT_PATH) { // more levels than a tree has: no hint
        h->lo_len = -2;
        return;
    }
    h->idx[h->depth] = static_cast<std::int16_t>(ci);
    h->path[h->depth++] = n;
    if (ci >= 0)
        keep_bound(blk, ci, h->lo, &h->lo_len, &h->lo_item);
    if (ci + 1 < n_entries(blk))
        keep_bound(blk, ci + 1, h->hi, &h->hi_len, &h->hi_item);
}

bool B_hint_holds(cbt_tree *tree, const void *key, std::int16_t len, std::int32_t item)
{
    const cbt_hint *h = &tree->hint;
    cbt_ctl *ctl = tree->ctl;
    if (!B_hints || h->blk == 0 || h->shape != ctl->shape || h->root != ctl->root_blk ||
        h->height != ctl->height || ctl->broken)
        return false;
    if (h->lo_len >= 0 && B_key_item_cmp(tree, key, len, item, h->lo, h->lo_len, h->lo_item) < 0)
        return false;
    if (h->hi_len >= 0 && B_key_item_cmp(tree, key, len, item, h->hi, h->hi_len, h->hi_item) >= 0)
        return false;
    // Nothing put back changed in the file since the descent began (a walk
    // of look-ups only): the way is as that descent found it, whether or
    // not the pool still holds its blocks.
    if (blk_changes(ctl->blkfile) == h->stamp)
        return true;
    // Last, as the dearest: every node of the way as it was.
    for (int i = 0; i < h->depth; i++)
        if (blk_stamp(ctl->blkfile, h->path[i]) > h->stamp)
            return false;
    return true;
}

int B_loc_low_blk(cbt_tree *tree, std::int32_t n, std::int32_t *leaf, std::int32_t *left)
{
    int levels = max_levels(tree);
    for (int step = 0;; step++) {
        if (step >= levels) {
            B_err(CBE_DAMAGED, CON_LOWBLK);
            return -1;
        }
        if (B_broken_off(CON_LOWBLK))
            return -1;
        unsigned char *b = B_pin_node(tree, n, CON_LOWBLK);
        if (!b)
            return -1;
        std::int32_t low = low_blk(b);
        if (step == 0 && left)
            *left = left_blk(b);
        if (B_release(tree, b, CON_LOWBLK) != 1)
            return -1;
        if (low == NO_BLK) {
            *leaf = n;
            return 1;
        }
        n = low;
    }
}

unsigned char *B_pin_low_leaf(cbt_tree *tree, std::int32_t n, int con, std::int32_t *left)
{
    std::int32_t lb = 0;
    if (B_loc_low_blk(tree, n, &lb, left) != 1)
        return nullptr;
    unsigned char *leaf = B_pin_node(tree, lb, con);
    if (leaf && key_cnt(leaf) <= 0) {
        B_release(tree, leaf, con);
        B_err(CBE_DAMAGED, con);
        return nullptr;
    }
    return leaf;
}

int B_cmp_low_path(cbt_tree *tree, const cbt_keyinfo *ki, const unsigned char *node, std::int16_t *res)
{
    if (key_cnt(node) == -1) {
        *res = -1;
        return 1;
    }
    unsigned char *b = B_pin_low_leaf(tree, low_blk(node), CON_LOWBLK);
    if (!b)
        return -1;
    *res = static_cast<std::int16_t>(
        B_key_item_cmp(tree, ki->key, ki->key_len, ki->item, key_text(b, 0), key_len(b, 0), item_of(b, 0)));
    return B_release(tree, b, CON_LOWBLK);
}

std::int32_t B_loc_subtree(cbt_tree *tree, const cbt_keyinfo *ki, std::int32_t n, std::int16_t *pos,
                           cbt_hint *path)
{
    unsigned char *b = B_pin_node(tree, n, CON_LOCSUB);
    if (!b)
        return -1;
    // Asked for the child of a leaf, or of a root with neighbours on its
    // level: the links are wrong.
    if (is_leaf(b) || (n == tree->ctl->root_blk && (left_blk(b) != 0 || right_blk(b) != 0))) {
        B_release(tree, b, CON_LOCSUB);
        B_err(CBE_DAMAGED, CON_LOCSUB);
        return -1;
    }
    std::int16_t p = 0;
    int r = B_key_info_loc(tree, ki, b, &p);
    std::int32_t child;
    if (r != 0)
        p--;
    child = p < 0 ? low_blk(b) : child_blk(b, p);
    if (path)
        B_hint_bound(path, n, b, p);
    if (B_release(tree, b, CON_LOCSUB) != 1)
        return -1;
    *pos = p;
    return child;
}

int B_loc_leaf_blk(cbt_tree *tree, const void *key, std::int16_t len, std::int32_t item, std::int32_t *got,
                   int *match)
{
    std::int32_t n = tree->ctl->root_blk;
    if (n == 0) {
        B_cur_off(tree, CUR_AFTER);
        return -3;
    }
    int levels = max_levels(tree);
    // A key within the hint starts at its leaf, as the last step of a
    // descent from the root; any other takes a new hint on its way down.
    bool hinted = B_hint_holds(tree, key, len, item);
    int step = 0;
    if (hinted) {
        n = tree->hint.blk;
        step = levels - 1;
    } else {
        B_hint_start(tree);
    }
    for (;; step++) {
        if (step >= levels) {
            B_err(CBE_DAMAGED, CON_LOCLEAF);
            return -1;
        }
        if (B_broken_off(CON_LOCLEAF))
            return -1;
        unsigned char *b = B_pin_node(tree, n, CON_LOCLEAF);
        if (!b)
            return -1;
        if (hinted && !is_leaf(b)) {
            // Not the leaf it was when the hint was taken: from the root.
            if (B_release(tree, b, CON_LOCLEAF) != 1)
                return -1;
            hinted = false;
            B_hint_start(tree);
            n = tree->ctl->root_blk;
            step = -1;
            continue;
        }
        // A leaf above the height, or a root with neighbours on its level.
        if ((is_leaf(b) && step != levels - 1) || (step == 0 && (left_blk(b) != 0 || right_blk(b) != 0))) {
            B_release(tree, b, CON_LOCLEAF);
            B_err(CBE_DAMAGED, CON_LOCLEAF);
            return -1;
        }
        std::int16_t pos = 0;
        int r = B_loc_key(tree, key, len, item, b, &pos);
        if (!is_leaf(b)) {
            std::int32_t next = child_for(b, r, pos);
            B_hint_bound(&tree->hint, n, b, r == 0 ? pos : pos - 1);
            if (B_release(tree, b, CON_LOCLEAF) != 1)
                return -1;
            n = next;
            continue;
        }
        if (!hinted)
            B_hint_take(&tree->hint, n);
        std::int32_t cur_blk = n;
        std::int16_t cur_idx = pos;
        if (r == 1) {
            cur_blk = right_blk(b);
            cur_idx = 0;
        } else {
            read_entry(tree, key, len, b, pos, r, got, match);
        }
        if (B_release(tree, b, CON_LOCLEAF) != 1)
            return -1;
        if (cur_blk == 0) {
            B_cur_off(tree, CUR_AFTER);
            return -3;
        }
        if (r == 1 && step_right(tree, key, len, item, n, cur_blk, got, match) != 0)
            return -1;
        tree->cur_state = CUR_ON;
        tree->cur_blk = cur_blk;
        tree->cur_idx = cur_idx;
        B_cur_placed(tree);
        return 1;
    }
}

std::int32_t B_step_down(cbt_tree *tree, const cbt_keyinfo *ki, std::int32_t n, int levels, int con,
                         std::int16_t *pos, bool *leaf, cbt_hint *path)
{
    if (levels <= 1) { // an interior node where the height says leaves are
        B_err(CBE_DAMAGED, con);
        return -1;
    }
    if (B_broken_off(con))
        return -1;
    *pos = 0;
    std::int32_t child = B_loc_subtree(tree, ki, n, pos, path);
    if (child == -1)
        return -1;
    // The child is not read here: the pin that follows holds it to its
    // level (a leaf above the height, or none at it, is damage).
    *leaf = levels == 2;
    return child;
}

int B_root_kind(cbt_tree *tree, int con, bool *leaf)
{
    unsigned char *b = B_pin_node(tree, tree->ctl->root_blk, con);
    if (!b)
        return -1;
    bool lf = is_leaf(b);
    bool sound = left_blk(b) == 0 && right_blk(b) == 0 && lf == (tree->ctl->height == 1);
    if (B_release(tree, b, con) != 1)
        return -1;
    if (!sound) {
        B_err(CBE_DAMAGED, con);
        return -1;
    }
    *leaf = lf;
    return 1;
}

int B_leaf_kind(cbt_tree *tree, std::int32_t n, int con, bool *leaf)
{
    if (n != 0 && !B_in_file(tree->ctl, n)) { // a link past the blocks in use
        B_err(CBE_DAMAGED, con);
        return -1;
    }
    std::int32_t low = 0;
    if (B_get_low_path(tree, n, &low) != 1)
        return -1;
    if (low == 0) {
        B_err(CBE_ZEROLINK, con);
        return -1;
    }
    *leaf = low == NO_BLK;
    return 1;
}
