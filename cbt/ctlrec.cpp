// ctlrec.cpp -- control records and the control block (block 0).
//
// A control record stands for one open tree file and is shared by every
// handle on it; it holds the working copy of block 0, which reaches the
// disk only at a flush (B_ctlsave) and when the file is made (B_ctlmake).
// Block 0 carries a check word over its first twelve words; a file whose
// check word is wrong is never used, and neither is one whose fields no
// tree of the file can have (a check word holds over damage that was
// written whole): every block they name lies within 0 .. last_blk, and the
// height fits the root and the number of blocks. (That the file holds
// block last_blk is cbopen's test.)
// Called by cbcreate, cbopen, cbflush and cbclose; calls the buffer pool.
// Control block layout: cbtint.h.
#include "cbtint.h"

#include "files.h"

#include "heap.h"

#include <cstring>
#include <initializer_list>

namespace {

void store_fields(const cbt_ctl *ctl, unsigned char *b)
{
    put16(b + CTL_BLK_SIZE, ctl->blk_size);
    put32(b + CTL_ROOT, ctl->root_blk);
    put32(b + CTL_LAST, ctl->last_blk);
    put32(b + CTL_FIRST_LEAF, ctl->first_leaf);
    put32(b + CTL_LAST_LEAF, ctl->last_leaf);
    put32(b + CTL_FREE, ctl->free_blk);
    put16(b + CTL_HEIGHT, ctl->height);
    put16(b + CTL_PARITY, B_calc_parity(b, CTL_WORDS));
    put16(b + CTL_CHANGING, ctl->changing);
}

// Whether the fields of block 0 describe a tree a file of bs-byte blocks can
// hold, as far as they tell without reading another block.
bool fields_sound(std::int16_t bs, std::int32_t root, std::int32_t last, std::int32_t first,
                  std::int32_t lastleaf, std::int32_t free, std::int16_t height)
{
    if (last < 0 || last > B_max_blk(bs))
        return false;
    for (std::int32_t n : {root, first, lastleaf, free})
        if (n < 0 || n > last)
            return false;
    if (height < 0 || height > MAX_HEIGHT || height > last)
        return false;
    if (root == 0) // an empty tree: no height and no leaves
        return height == 0 && first == 0 && lastleaf == 0;
    if (height == 0 || first == 0 || lastleaf == 0)
        return false;
    return height > 1 || (first == root && lastleaf == root); // a root leaf is both ends
}

} // namespace

std::int16_t B_calc_parity(const unsigned char *words, int n)
{
    std::uint16_t p = 0;
    for (int i = 0; i < n; i++)
        p ^= getu16(words + 2 * i);
    return static_cast<std::int16_t>(p);
}

cbt_ctl *B_ctlalloc(const char *path)
{
    std::size_t len = std::strlen(path);
    cbt_ctl *ctl = static_cast<cbt_ctl *>(pl_malloc(sizeof(cbt_ctl) + len + 1));
    if (!ctl) {
        B_err(CBE_NOMEM, CON_CTLALLOC);
        return nullptr;
    }
    std::memset(ctl, 0, sizeof(cbt_ctl));
    ctl->path = reinterpret_cast<char *>(ctl + 1);
    std::memcpy(ctl->path, path, len + 1);
    ctl->users = 0;
    ctl->blkfile = nullptr;
    add_member(&B_valid_ctls, ctl);
    return ctl;
}

cbt_ctl *B_ctlfind(const char *path)
{
    for (cbt_ctl *c = static_cast<cbt_ctl *>(B_valid_ctls); c; c = static_cast<cbt_ctl *>(c->next))
        if (std::strcmp(c->path, path) == 0)
            return c;
    return nullptr;
}

int B_ctlfree(cbt_ctl *ctl)
{
    if (!B_is_ctl_valid(ctl))
        return -1;
    del_member(&B_valid_ctls, ctl);
    pl_free(ctl);
    return 1;
}

int B_is_ctl_valid(cbt_ctl *ctl)
{
    if (ctl && is_member(&B_valid_ctls, ctl))
        return 1;
    B_err(CBE_BADCTL, CON_VALID);
    return 0;
}

int B_ctlmake(cbt_ctl *ctl, std::int16_t blk_size)
{
    ctl->shape++; // no hint outlives the tree it was taken in
    ctl->blk_size = blk_size;
    ctl->root_blk = ctl->last_blk = ctl->first_leaf = ctl->last_leaf = ctl->free_blk = 0;
    ctl->height = 0;
    unsigned char *b = static_cast<unsigned char *>(empty_blk(ctl->blkfile, 0));
    if (!b) {
        B_err(CBE_NOBUF, CON_CTLMAKE);
        return -1;
    }
    store_fields(ctl, b);
    if (put_blk(ctl->blkfile, b, 1) != 1) {
        B_err(CBE_WRITE, CON_CTLMAKE);
        return -1;
    }
    return 1;
}

int B_ctlload(cbt_ctl *ctl)
{
    if (!B_is_ctl_valid(ctl)) {
        cbconcode = CON_CTLLOAD;
        return -1;
    }
    ctl->shape++; // the tree read now may not be the one the hints were taken in
    unsigned char *b = static_cast<unsigned char *>(get_blk(ctl->blkfile, 0));
    if (!b) {
        B_err(CBE_PIN, CON_CTLLOAD);
        return -1;
    }
    // A block size this engine never makes leaves no room for a node, and
    // below 26 bytes the check word itself would lie beyond the block read:
    // refuse it before anything else is read by it.
    std::int16_t bs = get16(b + CTL_BLK_SIZE);
    if (bs < MIN_BLK_SIZE) {
        rlse_blk(ctl->blkfile, b);
        B_err(CBE_DAMAGED, CON_CTLLOAD);
        return -1;
    }
    if (B_calc_parity(b, CTL_WORDS) != get16(b + CTL_PARITY)) {
        rlse_blk(ctl->blkfile, b);
        B_err(CBE_PARITY, CON_CTLLOAD);
        return -1;
    }
    // Left in the middle of changes: the tree on disk cannot be trusted.
    if (get16(b + CTL_CHANGING) != 0) {
        rlse_blk(ctl->blkfile, b);
        B_err(CBE_DAMAGED, CON_CTLLOAD);
        return -1;
    }
    std::int32_t root = get32(b + CTL_ROOT), last = get32(b + CTL_LAST), first = get32(b + CTL_FIRST_LEAF),
                 lastleaf = get32(b + CTL_LAST_LEAF), free = get32(b + CTL_FREE);
    std::int16_t height = get16(b + CTL_HEIGHT);
    if (rlse_blk(ctl->blkfile, b) != 1) {
        B_err(CBE_RELEASE, CON_CTLLOAD);
        return -1;
    }
    if (!fields_sound(bs, root, last, first, lastleaf, free, height)) {
        B_err(CBE_DAMAGED, CON_CTLLOAD);
        return -1;
    }
    ctl->blk_size = bs;
    ctl->root_blk = root;
    ctl->last_blk = last;
    ctl->first_leaf = first;
    ctl->last_leaf = lastleaf;
    ctl->free_blk = free;
    ctl->height = height;
    return 1;
}

int B_ctlsave(cbt_ctl *ctl)
{
    if (!B_is_ctl_valid(ctl)) {
        cbconcode = CON_CTLSAVE;
        return -1;
    }
    unsigned char *b = static_cast<unsigned char *>(get_blk(ctl->blkfile, 0));
    if (!b) {
        B_err(CBE_PIN, CON_CTLSAVE);
        return -1;
    }
    // A block 0 that already says all this is not written again: a flush
    // with nothing changed writes nothing.
    unsigned char was[CTL_CHANGING + 2];
    std::memcpy(was, b, sizeof was);
    store_fields(ctl, b);
    if (!ctl->unsaved && std::memcmp(was, b, sizeof was) == 0) {
        rlse_blk(ctl->blkfile, b);
        return 1;
    }
    if (put_blk(ctl->blkfile, b, 1) != 1) {
        ctl->unsaved = 1;
        B_err(CBE_WRITE, CON_CTLSAVE);
        return -1;
    }
    ctl->unsaved = 0;
    return 1;
}

int B_begin_change(cbt_tree *tree)
{
    cbt_ctl *ctl = tree->ctl;
    if (ctl->broken) {
        B_err(CBE_DAMAGED, CON_CTLSAVE);
        return -1;
    }
    ctl->began = 0;
    if (!ctl->changing) {
        // Nothing has changed since the last flush, so block 0 holds what
        // the working copy says; it goes out with the word set before any
        // other block of the change can.
        unsigned char *b = static_cast<unsigned char *>(get_blk(ctl->blkfile, 0));
        if (!b) {
            B_err(CBE_PIN, CON_CTLSAVE);
            return -1;
        }
        put16(b + CTL_CHANGING, 1);
        if (put_blk(ctl->blkfile, b, 0) != 1) {
            ctl->broken = 1;
            B_err(CBE_WRITE, CON_CTLSAVE);
            return -1;
        }
        ctl->changing = 1;
        ctl->began = 1;
    }
    ctl->base = blk_changes(ctl->blkfile);
    return 1;
}

int B_end_change(cbt_tree *tree, int r)
{
    if (!is_member(&B_valid_ctls, tree->ctl))
        return r;
    cbt_ctl *ctl = tree->ctl;
    if (blk_changes(ctl->blkfile) == ctl->base) {
        // No block changed. When this operation set the changing word and
        // block 0 has not gone out since, it is put back as it was.
        if (ctl->began && blk_guarded(ctl->blkfile)) {
            if (unsigned char *b = static_cast<unsigned char *>(get_blk(ctl->blkfile, 0))) {
                put16(b + CTL_CHANGING, 0);
                rlse_blk(ctl->blkfile, b);
                unguard_blks(ctl->blkfile);
                ctl->changing = 0;
            }
        }
        ctl->began = 0;
        return r;
    }
    ctl->began = 0;
    if (r == -1)
        ctl->broken = 1;
    return r;
}
