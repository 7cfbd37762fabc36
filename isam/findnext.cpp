// findnext.cpp -- move an index to its next record.
#include "isam.h"
#include "isamint.h"

// Moves an index one record forward: ifindnext takes the next key of a tree, while I_next_phys
// steps through the data file's slots by their lengths. State picks the start: -2 begins at the
// head, -3 stays at the end.
int I_next_phys(Db_Handle *db, Index_Handle *index)
{
    if (index->state == -2)
        return ifindhead(db, index);
    if (index->state == -3)
        return -3;
    std::int16_t n;
    if (I_reclen(db->fd, index->recpos, &n) == -1) {
        isam_errno = ISAM_IOERR;
        return -1;
    }
    // A negative length marks a slot the walk passes over, its size being the absolute value; 2
    // more covers the length itself. From recpos 100, n of 30 or -30 leads to 132.
    index->recpos += (n < 0 ? -n : n) + 2;
    for (;;) {
        int r = I_slotlen(db->fd, index->recpos, &n);
        if (r == -1)
            return -1; // a read that failed is no end of the slots
        if (r == 0) {
            // The end of the data file ends the walk.
            index->state = -3;
            return -3;
        }
        if (n >= 0) {
            index->state = 1;
            return 1;
        }
        index->recpos += -n + 2;
    }
}

int ifindnext(void *handle, void *index)
{
    Db_Handle *db;
    Index_Handle *h;
    if (I_handles(handle, index, &db, &h) != 1)
        return -1;
    if (h->state == -2)
        return ifindhead(db, h);
    if (h->state == -3)
        return -3;
    if (h->number == 0)
        return I_next_phys(db, h);
    std::int32_t item;
    int r = cbnext(h->idxtree, &item);
    if (r == 1) {
        // The tree can run on into another index's keys, so a changed number ends this walk.
        int m = I_mat_prefix(h->idxtree, h->number);
        if (m == -1)
            return -1;
        h->state = m == 1 ? 1 : -3;
        return h->state;
    }
    if (r == -2 || r == -3) {
        h->state = static_cast<std::int16_t>(r);
        return r;
    }
    if (r == -1)
        isam_errno = ISAM_CBT;
    return r;
}
