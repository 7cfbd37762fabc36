// getkey.cpp -- read the key of an index's current record.
//
// The key holds the values of the index's fields, so a walk that needs no
// more than those reads the index file alone and never the data file: the
// word file builder walks "lenidx" so.
#include "isam.h"
#include "isamint.h"

#include <cstring>

int igetkey(void *handle, void *index, char *buffer, std::int16_t size, std::int16_t *len)
{
    Db_Handle *db;
    Index_Handle *h;
    if (I_handles(handle, index, &db, &h) != 1)
        return -1;
    if (h->number == 0) {
        isam_errno = ISAM_NOTALLOWED; // the Physical Index has no keys
        return -1;
    }
    if (h->state != 1)
        return h->state;
    if (size < 1) {
        isam_errno = ISAM_KEYLONG;
        return -1;
    }
    std::int16_t n;
    int r = cbkeylen(h->idxtree, &n);
    if (r == 1)
        r = cbkey(h->idxtree, buffer, size);
    if (r == -2 || r == -3) {
        h->state = static_cast<std::int16_t>(r);
        return r;
    }
    if (r != 1) {
        isam_errno = ISAM_CBT;
        return -1;
    }
    // The copy begins with the index's number, which is no value: the
    // values move down over it.
    std::int16_t got = n < size ? n : size;
    if (got > 0)
        std::memmove(buffer, buffer + 1, static_cast<std::size_t>(got - 1));
    buffer[got > 0 ? got - 1 : 0] = '\0';
    *len = static_cast<std::int16_t>(n > 0 ? n - 1 : 0);
    return 1;
}
