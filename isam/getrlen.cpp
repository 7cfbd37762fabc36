// getrlen.cpp -- the length field of a slot, and of an index's current record.
#include "bytes.h"
#include "files.h"
#include "isam.h"
#include "isamint.h"

#include <cstdio>

int I_reclen(int fd, std::int32_t p, std::int16_t *n)
{
    unsigned char b[2];
    if (pl_lseek(fd, p, SEEK_SET) != p || pl_read(fd, b, 2) != 2) {
        *n = 0;
        isam_errno = ISAM_IOERR;
        return -1;
    }
    *n = get16(b);
    return 1;
}

int I_currec(void *handle, void *index, Db_Handle **dbp, std::int32_t *position)
{
    Db_Handle *db;
    Index_Handle *h;
    if (I_handles(handle, index, &db, &h) != 1)
        return -1;
    if (h->state != 1)
        return h->state;
    if (h->number == 0) {
        if (h->recpos == 0) {
            isam_errno = ISAM_NOCUR;
            return -1;
        }
        *position = h->recpos;
    } else {
        int r = cbcurr(h->idxtree, position);
        if (r == -2 || r == -3) {
            h->state = static_cast<std::int16_t>(r);
            return r;
        }
        if (r != 1) {
            isam_errno = ISAM_CBT;
            return r;
        }
    }
    h->state = 1;
    *dbp = db;
    return 1;
}

int igetreclen(void *handle, void *index, std::int16_t *n)
{
    *n = 0;
    Db_Handle *db = nullptr;
    std::int32_t position = 0;
    int r = I_currec(handle, index, &db, &position);
    if (r != 1)
        return r;
    return I_reclen(db->fd, position, n);
}
