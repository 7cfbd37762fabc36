// cbopen.cpp -- open a handle on an existing tree file.
//
// Called by the record store for every index it opens; it opens several
// handles on its one index file, each with its own compare function. The
// first handle on a path opens the file through the pool and reads block 0
// (B_ctlload), then holds last_blk against the file's length: block 0 that
// names blocks the file does not hold is damaged, and the tree's new blocks
// would go far past the end of the file. Later handles on the same path
// text share that control record and read nothing.
#include "cbtint.h"

#include "files.h"

#include <climits>
#include <sys/stat.h>

namespace {

// Whether the file at path holds every byte of blocks 0 .. last of bs
// bytes: 1, 0, or -1 when its length cannot be had. The length is the
// host's: it is asked by name, since a second handle on the file would
// take from the pool's handle what the file table does for a file's only
// handle.
int holds_blocks(const char *path, std::int32_t last, int bs)
{
    char host[PATH_MAX];
    struct stat st;
    if (pl_hostpath(path, host, sizeof host) != 0 || stat(host, &st) != 0)
        return -1;
    return (static_cast<long long>(last) + 1) * bs <= static_cast<long long>(st.st_size) ? 1 : 0;
}

} // namespace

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
        int r = B_ctlload(ctl);
        if (r == 1 && ctl->last_blk > 0) {
            int held = holds_blocks(path, ctl->last_blk, ctl->blk_size);
            if (held != 1) {
                B_err(held == 0 ? CBE_DAMAGED : CBE_OPEN, held == 0 ? CON_CTLLOAD : CON_OPEN);
                r = -1;
            }
        }
        if (r != 1) {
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
