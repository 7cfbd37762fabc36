// findkey.cpp -- find a record by the values of an index's fields.
//
// The loader's one look-up per input word.
#include "isam.h"
#include "isamint.h"

// Builds a key from the values in the shared I_db_key buffer and looks it up in the index's tree.
// Returns 2 for a match and 3 for none; state records whether the index now stands on a record,
// which ifindnext and igetkey go by.
int ifindkey(void *handle, void *index, char **values)
{
    Db_Handle *db;
    Index_Handle *h;
    if (I_keyed_handles(handle, index, &db, &h) != 1)
        return -1;
    int length = I_mkfindkey(h, values, I_db_key.buf, I_db_key.size);
    if (length == -1) {
        isam_errno = ISAM_KEYLONG;
        return -1;
    }
    I_db_key.len = static_cast<std::int16_t>(length);
    std::int32_t item;
    int r = cbfind(h->idxtree, I_db_key.buf, I_db_key.len, &item);
    switch (r) {
    case 2:
        h->state = 1;
        return 2;
    case 3: {
        // Without a match the tree may stop on another index's key; this index then has no current
        // record.
        int m = I_mat_prefix(h->idxtree, h->number);
        if (m == -1)
            return -1;
        h->state = m == 1 ? 1 : -3;
        return 3;
    }
    case -2:
    case -3:
        h->state = static_cast<std::int16_t>(r);
        return 3;
    default:
        isam_errno = ISAM_CBT;
        return r;
    }
}
