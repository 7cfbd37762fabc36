// here.cpp -- placing one entry into a node and removing one, keeping the
// node compact, and keeping every cursor on the file on its entry.
//
// Every change of a node by insertion, offload, split, deletion and
// modification goes through these four routines or the bulk moves. None of
// them unpins the block: the caller writes it back. Node layout and the
// invariants kept here (2, 3, 4, 8): cbtint.h, "Node blocks".
//
// Keys of length 0 have no text; their key_off is the offset where the
// next entry's text begins (blk_size after the last), so they take part in
// the text order like any other key. Two entries share a text only when
// both offset and length agree and the length is not 0. Whether a new
// entry shares its neighbour's text is B_shares_text's decision
// (cbkeycmp.cpp).
#include "cbtint.h"

#include <cassert>
#include <cstdint>
#include <cstring>

namespace {

bool inside(const void *p, const unsigned char *blk, int size)
{
    auto a = reinterpret_cast<std::uintptr_t>(p);
    auto b = reinterpret_cast<std::uintptr_t>(blk);
    return a >= b && a < b + static_cast<std::uintptr_t>(size);
}

bool same_text(const unsigned char *blk, int i, int j)
{
    return key_off(blk, i) == key_off(blk, j) && key_len(blk, i) == key_len(blk, j) && key_len(blk, i) > 0;
}

// Take out the text of len bytes at off that entries from `below` on used:
// the texts of the entries before them move up over it.
void drop_text(unsigned char *blk, int below, int off, int len)
{
    int ks = key_start(blk);
    std::memmove(blk + ks + len, blk + ks, static_cast<std::size_t>(off - ks));
    std::memset(blk + ks, 0, static_cast<std::size_t>(len));
    set_key_start(blk, ks + len);
    for (int i = 0; i < below; i++) {
        int ko = key_off(blk, i);
        if (ko <= off)
            set_key_off(blk, i, ko + len);
    }
}

} // namespace

int B_addkey_here(cbt_tree *tree, const cbt_keyinfo *ki, unsigned char *blk, int pos)
{
    int bs = tree->ctl->blk_size;
    cbt_keyinfo low_ki;
    unsigned char *leaf = nullptr;
    std::int32_t new_low = 0;
    if (!is_leaf(blk) && pos == -1) {
        if (key_cnt(blk) == -1) {
            set_low_blk(blk, ki->child_blk);
            set_key_cnt(blk, 0);
            return 1;
        }
        // The new child goes in front: the present low child needs an entry
        // carrying its own low key, read in place from its leftmost leaf.
        leaf = B_pin_low_leaf(tree, low_blk(blk), CON_INSNODE);
        if (!leaf) {
            cbconcode = CON_INSNODE;
            return -1;
        }
        low_ki.key = key_text(leaf, 0);
        low_ki.key_len = key_len(leaf, 0);
        low_ki.item = item_of(leaf, 0);
        low_ki.dup_ok = ki->dup_ok;
        low_ki.child_blk = low_blk(blk);
        new_low = ki->child_blk;
        ki = &low_ki;
        pos = 0;
    }
    int cnt = key_cnt(blk);
    assert(cnt >= 0 && pos >= 0 && pos <= cnt);
    int e = ent_size(blk);
    std::int16_t off = 0;
    bool shares = B_is_k_info_dup(tree, ki, blk, pos, &off);
    int add = shares ? 0 : ki->key_len;
    // A new entry between two that share one text without taking it (its
    // key is equal to theirs by the compare function but of another length):
    // texts lie in entry order, so the entries before it get a copy of that
    // text, just below the new key's.
    int copy = !shares && pos > 0 && pos < cnt && same_text(blk, pos - 1, pos) ? key_len(blk, pos) : 0;
    if (free_gap(blk) < e + add + copy) {
        // The caller measured room by the entries; a block whose texts do
        // not add up to its key_start is damaged. Change nothing.
        if (leaf)
            B_release(tree, leaf, CON_INSNODE);
        B_err(CBE_DAMAGED, CON_INSNODE);
        return -1;
    }
    if (leaf)
        set_low_blk(blk, new_low);
    if (add + copy > 0) {
        int grow = add + copy;
        int ks = key_start(blk);
        int ins = pos == cnt ? bs : key_off(blk, pos);
        const unsigned char *src = static_cast<const unsigned char *>(ki->key);
        int so = inside(src, blk, bs) ? static_cast<int>(src - blk) : -1;
        std::memmove(blk + ks - grow, blk + ks, static_cast<std::size_t>(ins - ks));
        // Every entry before pos whose text lies below ins moves down with
        // it; of those at ins, the keys of length 0 (their next text begins
        // there) and, when that text is copied, the entries sharing it.
        // (Stepping through the entries: this runs over every entry before
        // pos at every store, the whole node for an entry added at its end.)
        unsigned char *ent = blk + NODE_HDR;
        for (int i = 0; i < pos; i++, ent += e) {
            int ko = get16(ent);
            if (ko < ins || (ko == ins && (get16(ent + 2) == 0 || copy > 0)))
                put16(ent, ko - grow);
        }
        if (so >= ks && so < ins)
            so -= grow;
        off = static_cast<std::int16_t>(ins - add);
        if (copy > 0)
            std::memcpy(blk + ins - grow, blk + ins, static_cast<std::size_t>(copy));
        std::memmove(blk + off, so >= 0 ? blk + so : src, static_cast<std::size_t>(add));
        set_key_start(blk, ks - grow);
    } else if (ki->key_len == 0) {
        off = static_cast<std::int16_t>(pos == cnt ? bs : key_off(blk, pos));
    }
    std::memmove(entry(blk, pos + 1), entry(blk, pos), static_cast<std::size_t>((cnt - pos) * e));
    set_key_off(blk, pos, off);
    set_key_len(blk, pos, ki->key_len);
    set_item(blk, pos, ki->item);
    if (e == NODE_ENT)
        set_child_blk(blk, pos, ki->child_blk);
    set_key_cnt(blk, cnt + 1);
    if (leaf && B_release(tree, leaf, CON_INSNODE) != 1)
        return -1;
    return 1;
}

int B_add_key(cbt_tree *tree, const cbt_keyinfo *ki, std::int32_t node, unsigned char *blk, int pos)
{
    if (B_addkey_here(tree, ki, blk, pos) != 1)
        return -1;
    if (!is_leaf(blk))
        return 1;
    for (cbt_tree *t = static_cast<cbt_tree *>(B_valid_trees); t; t = static_cast<cbt_tree *>(t->next))
        if (t->ctl == tree->ctl && t->cur_state == CUR_ON && t->cur_blk == node && t->cur_idx >= pos)
            t->cur_idx++;
    return 1;
}

void B_rmvkey_here(cbt_tree *tree, unsigned char *blk, int pos)
{
    if (!is_leaf(blk) && pos == -1) {
        if (key_cnt(blk) <= 0) {
            set_key_cnt(blk, -1);
            return;
        }
        set_low_blk(blk, child_blk(blk, 0));
        pos = 0;
    }
    int cnt = key_cnt(blk);
    assert(pos >= 0 && pos < cnt);
    if (pos < 0 || pos >= cnt)
        return;
    int e = ent_size(blk);
    int off = key_off(blk, pos);
    int len = key_len(blk, pos);
    bool shared = (pos > 0 && same_text(blk, pos - 1, pos)) || (pos + 1 < cnt && same_text(blk, pos + 1, pos));
    std::memmove(entry(blk, pos), entry(blk, pos + 1), static_cast<std::size_t>((cnt - pos - 1) * e));
    std::memset(entry(blk, cnt - 1), 0, static_cast<std::size_t>(e));
    set_key_cnt(blk, cnt - 1);
    if (shared)
        return;
    if (len > 0)
        drop_text(blk, pos, off, len);
    // The removal may have made two entries with the same bytes neighbours
    // (a key equal to both only under the compare function, of any length,
    // the empty one too, stood between them): they share one text again.
    cnt--;
    if (pos > 0 && pos < cnt && !same_text(blk, pos - 1, pos) && key_len(blk, pos) > 0 &&
        B_texts_merge(tree, blk, pos - 1, blk, pos)) {
        int o = key_off(blk, pos), l = key_len(blk, pos);
        drop_text(blk, pos, o, l);
        for (int i = pos; i < cnt && key_off(blk, i) == o && key_len(blk, i) == l; i++)
            set_key_off(blk, i, key_off(blk, pos - 1));
    }
}

void B_del_key(cbt_tree *tree, std::int32_t node, unsigned char *blk, int pos)
{
    B_rmvkey_here(tree, blk, pos);
    if (!is_leaf(blk))
        return;
    int cnt = key_cnt(blk);
    std::int32_t right = right_blk(blk);
    for (cbt_tree *t = static_cast<cbt_tree *>(B_valid_trees); t; t = static_cast<cbt_tree *>(t->next)) {
        if (t->ctl != tree->ctl || t->cur_state != CUR_ON || t->cur_blk != node)
            continue;
        if (t->cur_idx > pos) {
            t->cur_idx--;
        } else if (t->cur_idx == cnt) {
            if (right == 0) {
                B_cur_off(t, CUR_AFTER);
            } else {
                t->cur_blk = right;
                t->cur_idx = 0;
            }
        }
    }
}
