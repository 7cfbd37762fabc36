// cbmodify.cpp -- replacing one stored entry by another.
//
// Called by the record store for its hole entries. When the new entry
// belongs in the leaf that holds the old one and fits there once the old
// one is gone, the change stays inside that leaf: no offload, split or
// merge, and no separator is touched (the new entry was routed to this
// leaf, so every separator on its path is still a lower bound). Otherwise
// it is a full deletion followed by a full insertion. Node layout:
// cbtint.h.
#include "cbtint.h"

int B_mod_locate(cbt_tree *tree, const void *key, std::int16_t len, std::int32_t item, std::int32_t *leaf,
                 std::int16_t *pos)
{
    const int con = CON_LOCLEAF;
    std::int32_t n = tree->ctl->root_blk;
    if (n == 0) {
        B_err(CBE_EMPTY, con);
        return -1;
    }
    int levels = tree->ctl->height > 0 ? tree->ctl->height : 1;
    for (int step = 0;; step++) {
        if (step >= levels) {
            B_err(CBE_DAMAGED, con);
            return -1;
        }
        if (B_broken_off(con))
            return -1;
        unsigned char *b = B_pin_node(tree, n, con);
        if (!b)
            return -1;
        // A leaf above the height, or a root with neighbours on its level.
        if ((is_leaf(b) && step != levels - 1) || (step == 0 && (left_blk(b) != 0 || right_blk(b) != 0))) {
            B_release(tree, b, con);
            B_err(CBE_DAMAGED, con);
            return -1;
        }
        std::int16_t p = 0;
        int r = B_loc_key(tree, key, len, item, b, &p);
        if (is_leaf(b)) {
            if (B_release(tree, b, con) != 1)
                return -1;
            *leaf = n;
            *pos = p;
            if (r == 0)
                return 2;
            B_err(CBE_NOENTRY, con);
            return 3;
        }
        std::int32_t next = r == 0 ? child_blk(b, p) : (p == 0 ? low_blk(b) : child_blk(b, p - 1));
        if (B_release(tree, b, con) != 1)
            return -1;
        n = next;
    }
}

namespace {

int modify(cbt_tree *tree, const void *okey, std::int16_t olen, std::int32_t oitem, const void *nkey,
           std::int16_t nlen, std::int32_t nitem, std::int16_t dup_ok, bool *undone);

} // namespace

int cbmodify(cbt_tree *tree, const void *okey, std::int16_t olen, std::int32_t oitem,
             const void *nkey, std::int16_t nlen, std::int32_t nitem, std::int16_t dup_ok)
{
    cbfcncode = CBF_MODIFY;
    if (!B_tree_ok(tree) || !B_is_key_valid(nlen))
        return -1;
    if (B_begin_change(tree) != 1)
        return -1;
    bool undone = false;
    int r = modify(tree, okey, olen, oitem, nkey, nlen, nitem, dup_ok, &undone);
    if (undone) {
        // Refused after the old entry had gone, and the old entry is back:
        // the blocks changed, but the tree is whole and holds what it held,
        // so the change is kept like a successful one, not given up.
        B_end_change(tree, 1);
        return -1;
    }
    return B_end_change(tree, r);
}

namespace {

int modify(cbt_tree *tree, const void *okey, std::int16_t olen, std::int32_t oitem, const void *nkey,
           std::int16_t nlen, std::int32_t nitem, std::int16_t dup_ok, bool *undone)
{
    if (!B_key_fits_file(tree, nlen)) {
        B_err(CBE_KEYSIZE, CON_INSNODE);
        return -1;
    }
    if (B_key_item_cmp(tree, nkey, nlen, nitem, okey, olen, oitem) == 0)
        return 1;
    cbt_keyinfo nki{nkey, nlen, nitem, dup_ok, 0};
    nki.own = 1;
    std::int32_t nleaf = 0, oleaf = 0;
    std::int16_t npos = 0, opos = 0;
    int found = B_mod_locate(tree, nkey, nlen, nitem, &nleaf, &npos);
    if (found == -1)
        return -1;
    if (found != 3) {
        B_err(CBE_DUPENTRY, CON_INSNODE);
        return -1;
    }
    auto *b = static_cast<unsigned char *>(get_blk(tree->ctl->blkfile, nleaf));
    if (!b) {
        B_err(CBE_PIN, CON_LOCLEAF);
        return -1;
    }
    blkfile *f = tree->ctl->blkfile;
    if (B_is_dup_error(tree, &nki, b, npos)) {
        rlse_blk(f, b);
        B_err(CBE_DUPKEY, CON_INSNODE);
        return -1;
    }
    if (B_mod_locate(tree, okey, olen, oitem, &oleaf, &opos) != 2) {
        rlse_blk(f, b);
        return -1;
    }
    // The leaf is held only while the change stays inside it. A deletion or
    // insertion of its own may pin every buffer of a small pool, and may
    // itself change, move or release this leaf: it is put back first.
    bool here = oleaf == nleaf;
    if (here) {
        B_del_key(tree, nleaf, b, opos);
        if (opos < npos)
            npos--;
        if (B_key_fit(tree, &nki, b, npos, 0, key_cnt(b) - 1)) {
            if (B_add_key(tree, &nki, nleaf, b, npos) != 1) {
                put_blk(f, b, 0);
                return -1;
            }
            if (put_blk(f, b, 0) != 1) {
                B_err(CBE_WRITE, CON_INSNODE);
                return -1;
            }
            return 1;
        }
        // It does not fit once the old entry is gone: the leaf keeps the
        // removal (no merge follows), and the new entry is inserted anew.
        if (put_blk(f, b, 0) != 1) {
            B_err(CBE_WRITE, CON_INSNODE);
            return -1;
        }
    } else {
        if (rlse_blk(f, b) != 1) {
            B_err(CBE_RELEASE, CON_INSNODE);
            return -1;
        }
        if (cbdelete(tree, okey, olen, oitem) != 1) {
            cbfcncode = CBF_MODIFY;
            return -1;
        }
    }
    if (cbinsert(tree, nkey, nlen, nitem, dup_ok) != 1) {
        cbfcncode = CBF_MODIFY;
        if (cberrcode == CBE_DUPKEY) {
            // The deletion's merging brought an equal key next to the new
            // place: the change is refused, and the old entry goes back
            // rather than being lost. Error 17 stays for the caller.
            std::int16_t err = cberrcode, con = cbconcode;
            if (cbinsert(tree, okey, olen, oitem, 1) == 1) {
                B_err(err, con);
                *undone = true;
            }
            cbfcncode = CBF_MODIFY;
        }
        return -1;
    }
    cbfcncode = CBF_MODIFY;
    return 1;
}

} // namespace
