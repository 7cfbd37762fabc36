// geblock.cpp -- taking a block for a new node.
//
// Called by the first leaf of a tree, by splits and by new roots. Released
// blocks are reused first, the last released first; only when the free
// chain is empty does the file grow, and then the new block is written at
// once so that the file on disk covers every block number in use, up to
// the last block number whose bytes lie within 32-bit file positions.
// Released block layout: cbtint.h, "Node blocks".
#include "cbtint.h"

unsigned char *B_get_empty_block(cbt_tree *tree, std::int32_t *blkno)
{
    cbt_ctl *ctl = tree->ctl;
    cbconcode = CON_EMPTYBLK;
    if (ctl->free_blk != 0) {
        // A released block keeps its old bytes; the caller formats the header.
        if (ctl->free_blk < 1 || ctl->free_blk > ctl->last_blk) {
            B_err(CBE_DAMAGED, CON_EMPTYBLK);
            return nullptr;
        }
        auto *b = static_cast<unsigned char *>(get_blk(ctl->blkfile, ctl->free_blk));
        if (!b) {
            B_err(CBE_PIN, CON_EMPTYBLK);
            return nullptr;
        }
        // A damaged chain could hand out a block in use: a released block
        // has a low_blk of 0, which no node has (a block handed out is
        // formatted at once, so a chain that loops is caught at its second
        // round).
        if (low_blk(b) != 0) {
            rlse_blk(ctl->blkfile, b);
            B_err(CBE_DAMAGED, CON_EMPTYBLK);
            return nullptr;
        }
        *blkno = ctl->free_blk;
        ctl->free_blk = left_blk(b);
        return b;
    }
    if (ctl->last_blk < 0 || ctl->last_blk >= B_max_blk(ctl->blk_size)) {
        B_err(CBE_WRITE, CON_EMPTYBLK); // the file cannot grow any further
        return nullptr;
    }
    std::int32_t n = ctl->last_blk + 1;
    auto *b = static_cast<unsigned char *>(empty_blk(ctl->blkfile, n));
    if (!b) {
        B_err(CBE_NOBUF, CON_EMPTYBLK);
        return nullptr;
    }
    ctl->last_blk = n;
    *blkno = n;
    if (put_blk(ctl->blkfile, b, 1) != 1) {
        B_err(CBE_WRITE, CON_EMPTYBLK);
        return nullptr;
    }
    b = static_cast<unsigned char *>(get_blk(ctl->blkfile, n));
    if (!b) {
        B_err(CBE_PIN, CON_EMPTYBLK);
        return nullptr;
    }
    return b;
}
