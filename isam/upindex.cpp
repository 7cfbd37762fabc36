// upindex.cpp -- add a new record's key to the indexes of its database.
#include "isam.h"
#include "isamint.h"

int I_up1index(Index_Handle *index, char **record, std::int32_t position, bool append)
{
    int length = I_mkkey(index, record, I_db_key.buf, I_db_key.size);
    if (length == -1)
        return -1;
    I_db_key.len = static_cast<std::int16_t>(length);
    // A key above every other goes in at the end of the last leaf
    // (cbappend), which cbinsert would locate and split for.
    int r = append ? cbappend(index->idxtree, I_db_key.buf, I_db_key.len, position, 1)
                   : cbinsert(index->idxtree, I_db_key.buf, I_db_key.len, position, 1);
    if (r == -1) {
        isam_errno = ISAM_CBT;
        return -1;
    }
    return 1;
}

int I_upindexes(Db_Handle *db, char **record, std::int32_t position)
{
    // One index that fails does not keep the others from their keys.
    int result = 1;
    for (void *p = db->indexes; p; p = static_cast<Index_Handle *>(p)->next) {
        Index_Handle *h = static_cast<Index_Handle *>(p);
        if (h->number != 0 && I_up1index(h, record, position) != 1)
            result = -1;
    }
    return result;
}

int iaddkey(void *handle, void *index, char **record, std::int32_t position)
{
    Db_Handle *db;
    Index_Handle *h;
    if (I_keyed_handles(handle, index, &db, &h) != 1)
        return -1;
    int r = I_up1index(h, record, position, true);
    if (r != 1)
        db->broken = 1;
    return r;
}
