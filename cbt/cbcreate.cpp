// cbcreate.cpp -- make a new, empty tree file and open a handle on it.
//
// Called by the record store when it creates a database's index file. The
// block size is written with the platform's file calls, since the pool
// opens only files that already carry their block size; everything after
// that goes through the pool (open_blks, then B_ctlmake for block 0).
#include "cbtint.h"

#include "pager.h"

namespace {
const int DEFAULT_BLK_SIZE = 512;

void undo(cbt_tree *tree, cbt_ctl *ctl)
{
    B_treefree(tree);
    B_ctlfree(ctl);
}
} // namespace

cbt_tree *cbcreate(const char *path, cbt_cmp_fn cmp, std::int16_t blk_size)
{
    cbfcncode = CBF_CREATE;
    B_err(CBE_OK, 0);
    if (!cmp)
        cmp = cbkeycmp;
    if (blk_size == 0)
        blk_size = DEFAULT_BLK_SIZE;
    if (blk_size < MIN_BLK_SIZE)
        blk_size = MIN_BLK_SIZE;
    if (B_bufsize < blk_size) {
        B_err(CBE_BLKSIZE, CON_CTLMAKE);
        return nullptr;
    }
    if (!B_cbtpool) {
        B_err(CBE_NOINIT, CON_CREATE);
        return nullptr;
    }
    // Cutting a file that handles have open would pull it from under their
    // cached blocks: refuse, and leave the file alone.
    if (B_ctlfind(path)) {
        B_err(CBE_CREATE, CON_CREATE);
        return nullptr;
    }
    cbt_ctl *ctl = B_ctlalloc(path);
    if (!ctl)
        return nullptr;
    cbt_tree *tree = B_treealloc(cmp, ctl);
    if (!tree) {
        B_ctlfree(ctl);
        B_err(CBE_NOMEM, CON_TREEALLOC);
        return nullptr;
    }
    int fd = pg_creat(path);
    if (fd < 0) {
        undo(tree, ctl);
        B_err(CBE_CREATE, CON_CREATE);
        return nullptr;
    }
    unsigned char size[2];
    put16(size, blk_size);
    if (pg_write(fd, 0, size, 2) != 2) {
        pg_close(fd);
        undo(tree, ctl);
        B_err(CBE_WRITE, CON_CREATE);
        return nullptr;
    }
    pg_close(fd);
    ctl->blkfile = open_blks(path, B_cbtpool);
    if (!ctl->blkfile) {
        undo(tree, ctl);
        B_err(CBE_OPEN, CON_OPEN);
        return nullptr;
    }
    if (B_ctlmake(ctl, blk_size) != 1) {
        std::int16_t err = cberrcode, con = cbconcode;
        close_blks(ctl->blkfile);
        undo(tree, ctl);
        B_err(err, con);
        return nullptr;
    }
    ctl->users++;
    return tree;
}
