// cbopen.cpp -- open a handle on an existing tree file.
//
// Called by the record store for every index it opens; it opens several
// handles on its one index file, each with its own compare function. The
// first handle on a path opens the file through the pool and reads block 0
// (B_ctlload); later handles on the same path text share that control
// record and read nothing.
#include "cbtint.h"

cbt_tree *cbopen(const char *path, cbt_cmp_fn cmp)
{
    cbfcncode = CBF_OPEN;
    B_err(CBE_OK, 0);
    if (!cmp)
        cmp = cbkeycmp;
    if (!B_cbtpool) {
        B_err(CBE_NOINIT, CON_OPEN);
        return nullptr;
    }
    cbt_ctl *ctl = B_ctlfind(path);
    bool made = false;
    if (!ctl) {
        ctl = B_ctlalloc(path);
        if (!ctl)
            return nullptr;
        made = true;
    }
    cbt_tree *tree = B_treealloc(cmp, ctl);
    if (!tree) {
        if (made) {
            B_ctlfree(ctl);
            B_err(CBE_NOMEM, CON_TREEALLOC);
        }
        return nullptr;
    }
    if (ctl->users <= 0) {
        ctl->blkfile = open_blks(path, B_cbtpool);
        if (!ctl->blkfile) {
            int err = bufpool_err == BP_TOOBIG ? CBE_BLKSIZE : CBE_OPEN;
            B_treefree(tree);
            B_ctlfree(ctl);
            B_err(err, CON_OPEN);
            return nullptr;
        }
        if (B_ctlload(ctl) != 1) {
            std::int16_t err = cberrcode, con = cbconcode;
            close_blks(ctl->blkfile);
            B_treefree(tree);
            B_ctlfree(ctl);
            B_err(err, con);
            return nullptr;
        }
    }
    ctl->users++;
    return tree;
}
