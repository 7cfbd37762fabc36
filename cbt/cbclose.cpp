// cbclose.cpp -- close a tree handle; the file goes with its last handle.
//
// Called by the record store for each index handle, and by cbexit (through
// B_close, which leaves the function code alone). Flushes first: when that
// fails the handle stays open, so the caller can try again.
#include "cbtint.h"

int B_close(cbt_tree *tree)
{
    B_err(CBE_OK, 0);
    if (!B_tree_ok(tree))
        return -1;
    cbt_ctl *ctl = tree->ctl;
    int result = 1;
    if (B_flush(tree) != 1) {
        // A file whose changes were given up closes all the same, and says
        // so, and so does a file of a journal group: its changes since the
        // last commit are given up, since the journal puts the files back.
        // Any other failed flush leaves the handle open for a new try.
        if (!ctl->broken && !blk_journaled(ctl->blkfile))
            return -1;
        if (!ctl->broken) {
            std::int16_t err = cberrcode, con = cbconcode;
            abandon_blks(ctl->blkfile);
            ctl->broken = 1;
            ctl->shape++; // the other handles' hints were taken in the tree given up
            B_err(err, con);
        }
        result = -1;
    }
    std::int16_t err = cberrcode, con = cbconcode;
    B_treefree(tree);
    if (--ctl->users <= 0) {
        if (close_blks(ctl->blkfile) != 1 && result == 1) {
            B_err(CBE_CLOSE, CON_CLOSE);
            result = -1;
        }
        ctl->blkfile = nullptr;
        B_ctlfree(ctl);
    }
    if (result == -1 && err != CBE_OK && cberrcode == CBE_OK)
        B_err(err, con);
    return result;
}

int cbclose(cbt_tree *tree)
{
    cbfcncode = CBF_CLOSE;
    return B_close(tree);
}
