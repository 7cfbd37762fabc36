// flushdb.cpp -- write a database's changed index blocks to its index file.
//
// Records go to the data file directly, so only the index file has blocks
// in the engine's pool; one flush through any handle on the file writes them
// all, but each index handle is flushed as the store has always done.
#include "isam.h"
#include "isamint.h"

int iflush_db(void *handle)
{
    isam_errno = ISAM_OK;
    Db_Handle *db = I_db_open(handle);
    if (!db)
        return -1;
    int result = 1;
    for (void *p = db->indexes; p; p = static_cast<Index_Handle *>(p)->next) {
        Index_Handle *h = static_cast<Index_Handle *>(p);
        if (h->idxtree && cbflush(h->idxtree) != 1) {
            isam_errno = ISAM_CBT;
            result = -1;
        }
    }
    return result;
}
