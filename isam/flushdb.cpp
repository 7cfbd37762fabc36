// flushdb.cpp -- commit a database: its changed index blocks to the index
// file, then both files durable together.
//
// Records go to the data file directly, so only the index file has blocks
// in the engine's pool; one flush through any handle on the file writes them
// all and commits the journal group of both files. A database whose change
// failed part-way, or whose records lack keys, is put back to its last
// commit instead.
#include "isam.h"
#include "isamint.h"
#include "pager.h"

int iflush_db(void *handle)
{
    isam_errno = ISAM_OK;
    Db_Handle *db = I_db_open(handle);
    if (!db)
        return -1;
    if (db->broken || db->in_part) {
        // Nothing of the failed change may be committed: the files go back
        // now, and the group takes no more writes, so the index blocks
        // still in the pool never reach the file. So for records that lack
        // some of their keys (iaddrec_in).
        db->broken = 1;
        if (db->jnl)
            pg_rollback(db->jnl);
        I_dforget(db->fd);
        isam_errno = ISAM_CBT;
        return -1;
    }
    // A database just made commits for the first time here.
    if (db->jnl)
        pg_hold(db->jnl, false);
    int result = 1;
    for (void *p = db->indexes; p; p = static_cast<Index_Handle *>(p)->next) {
        Index_Handle *h = static_cast<Index_Handle *>(p);
        if (h->idxtree && cbflush(h->idxtree) != 1) {
            isam_errno = ISAM_CBT;
            result = -1;
        }
    }
    if (result == 1 && db->cattree && cbflush(db->cattree) != 1) {
        isam_errno = ISAM_CBT;
        result = -1;
    }
    // Records written with no index block changed commit here.
    if (result == 1 && db->jnl && pg_commit(db->jnl) != 0) {
        isam_errno = ISAM_IOERR;
        result = -1;
    }
    return result;
}
