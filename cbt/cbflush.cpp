// cbflush.cpp -- write a tree file's changed blocks, then its control block,
// then commit.
//
// Called by the record store and by cbclose. Node blocks go first and the
// control block last, so that block 0 never names blocks that are not
// there yet, and says the file is whole only once it is; then the file's
// journal group commits, and everything since the last commit is durable
// together. A file whose change failed part-way has its changes since the
// last commit given up instead: its journal group puts the files back.
#include "cbtint.h"

int B_flush(cbt_tree *tree)
{
    B_err(CBE_OK, 0);
    if (!B_tree_ok(tree))
        return -1;
    cbt_ctl *ctl = tree->ctl;
    if (ctl->broken) {
        // The blocks in the pool are half of a change: none of them goes
        // out. The files go back to the last commit, and the working copy
        // with them, so that reads see that tree; changes stay refused.
        abandon_blks(ctl->blkfile);
        ctl->changing = 0;
        if (B_ctlload(ctl) != 1)
            ctl->root_blk = 0;
        B_err(CBE_FLUSH, CON_FLUSH);
        return -1;
    }
    // A flush that fails changes nothing the next one cannot finish: the
    // blocks not written stay dirty in the pool, and the transaction stays
    // open until a flush commits it or the files are put back.
    if (flush_blks(ctl->blkfile) != 1) {
        B_err(CBE_FLUSH, CON_FLUSH);
        return -1;
    }
    std::int16_t was = ctl->changing;
    ctl->changing = 0;
    if (B_ctlsave(ctl) != 1) {
        ctl->changing = was;
        return -1;
    }
    if (commit_blks(ctl->blkfile) != 1) {
        B_err(CBE_FLUSH, CON_FLUSH);
        return -1;
    }
    return 1;
}

int cbflush(cbt_tree *tree)
{
    cbfcncode = CBF_FLUSH;
    return B_flush(tree);
}
