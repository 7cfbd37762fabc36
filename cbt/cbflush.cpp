// cbflush.cpp -- write a tree file's changed blocks, then its control block.
//
// Called by the record store and by cbclose. Node blocks go first and the
// control block last, always written through at once, so that block 0 on
// disk never names blocks that are not there yet, and says the file is whole
// only once it is.
#include "cbtint.h"

int B_flush(cbt_tree *tree)
{
    B_err(CBE_OK, 0);
    if (!B_tree_ok(tree))
        return -1;
    int result = 1;
    cbt_ctl *ctl = tree->ctl;
    if (flush_blks(ctl->blkfile) != 1) {
        B_err(CBE_FLUSH, CON_FLUSH);
        result = -1;
        ctl->broken = 1;
    }
    // Only when every changed block is on disk, and no change failed half
    // way, does block 0 say the tree on disk is whole again.
    if (!ctl->broken)
        ctl->changing = 0;
    std::int16_t err = cberrcode, con = cbconcode;
    if (B_ctlsave(ctl) != 1) {
        if (result == -1)
            B_err(err, con); // the first failure's codes stay
        result = -1;
    }
    return result;
}

int cbflush(cbt_tree *tree)
{
    cbfcncode = CBF_FLUSH;
    return B_flush(tree);
}
