// closedb.cpp -- close a database: flush, index side, then data file.
//
// Called by the loader at the end of a run, by isamexit, and on the failure
// paths of iopen_db. Every part is released whatever became of the others;
// the result only says whether every flush and close succeeded.
#include "files.h"
#include "heap.h"
#include "isam.h"
#include "isamint.h"
#include "pager.h"

#include <initializer_list>

int I_iclose(Db_Handle *db, Index_Handle *h)
{
    int result = 1;
    pl_free(h->name);
    if (h->idxtree && cbclose(h->idxtree) != 1) {
        isam_errno = ISAM_CBT;
        result = -1;
    }
    pl_free(h->fldnums);
    del_member(&db->indexes, h);
    pl_free(h);
    return result;
}

int I_ifclose(Db_Handle *db)
{
    int result = 1;
    pl_free(db->ifname);
    db->ifname = nullptr;
    for (cbt_tree **t : {&db->cattree, &db->holetree}) {
        if (*t && cbclose(*t) != 1) {
            isam_errno = ISAM_CBT;
            result = -1;
        }
        *t = nullptr;
    }
    while (db->indexes) {
        if (I_iclose(db, static_cast<Index_Handle *>(db->indexes)) == -1)
            result = -1;
        db->nidx--;
    }
    return result;
}

int I_dfclose(Db_Handle *db)
{
    int result = 1;
    pl_free(db->dfname);
    if (db->fd != -1)
        I_dforget(db->fd);
    // The lock is the last thing to go: a transaction still open is given
    // up and the journal removed while the data file's handle holds it, so
    // that no other program opens the files, or makes a journal of its
    // own, in between.
    if (db->jnl && pg_detach(db->jnl) != 0) {
        isam_errno = ISAM_IOERR;
        result = -1;
    }
    db->jnl = nullptr;
    if (db->fd != -1) {
        if (pg_close(db->fd) != 0) {
            isam_errno = ISAM_IOERR;
            result = -1;
        }
        db->fd = -1;
    }
    pl_free(db->fldnames);
    pl_free(db->namebuf);
    del_member(&I_db_objs, db);
    pl_free(db);
    return result;
}

int iclose_db(void *handle)
{
    isam_errno = ISAM_OK;
    Db_Handle *db = I_db_open(handle);
    if (!db)
        return -1;
    int a = iflush_db(db);
    int b = I_ifclose(db);
    int c = I_dfclose(db);
    return (a == -1 || b == -1 || c == -1) ? -1 : 1;
}
