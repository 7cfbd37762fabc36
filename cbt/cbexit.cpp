// cbexit.cpp -- stop the engine: close every handle, free the pool.
//
// Called by the record store when it shuts down (also at program exit).
// Closes the handles newest first through B_close, then frees the pool.
// A handle whose close fails (its flush cannot write) is disposed of all
// the same: the engine always ends stopped with no handle left.
#include "cbtint.h"

#include "heap.h"

namespace {

// Drop a handle whose close failed: no further flush is tried beyond the
// one close_blks makes, and its failure is not reported again.
void drop(cbt_tree *tree)
{
    cbt_ctl *ctl = tree->ctl;
    del_member(&B_valid_trees, tree);
    pl_free(tree);
    if (is_member(&B_valid_ctls, ctl) && --ctl->users <= 0) {
        if (ctl->blkfile)
            close_blks(ctl->blkfile);
        del_member(&B_valid_ctls, ctl);
        pl_free(ctl);
    }
}

} // namespace

int cbexit()
{
    cbfcncode = CBF_EXIT;
    B_err(CBE_OK, 0);
    if (!B_cbtpool) {
        B_err(CBE_NOINIT, CON_EXIT);
        return -1;
    }
    bool failed = false;
    std::int16_t err = 0, con = 0;
    while (B_valid_trees) {
        cbt_tree *tree = static_cast<cbt_tree *>(B_valid_trees);
        if (B_close(tree) != 1) {
            if (!failed) {
                failed = true;
                err = cberrcode;
                con = cbconcode;
            }
            if (is_member(&B_valid_trees, tree))
                drop(tree);
        }
    }
    // A record whose handles are all gone is freed with its last handle, so
    // none can be left here; free any all the same rather than leak it.
    while (B_valid_ctls) {
        cbt_ctl *ctl = static_cast<cbt_ctl *>(B_valid_ctls);
        if (ctl->blkfile)
            close_blks(ctl->blkfile);
        del_member(&B_valid_ctls, ctl);
        pl_free(ctl);
    }
    if (free_pool(B_cbtpool) != 1 && !failed) {
        failed = true;
        err = CBE_INIT;
        con = CON_EXIT_POOL;
    }
    B_clearbufs();
    if (failed) {
        B_err(err, con);
        return -1;
    }
    B_err(CBE_OK, 0);
    return 1;
}
