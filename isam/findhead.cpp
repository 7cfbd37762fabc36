// findhead.cpp -- move an index to its first record.
//
// An index with a tree starts at its first key; the Physical Index at the
// first live slot of the data file.
#include "isam.h"
#include "isamint.h"

int I_head_phys(Db_Handle *db, Index_Handle *index)
{
    index->recpos = db->datastart;
    std::int16_t n;
    int r;
    while ((r = I_slotlen(db->fd, index->recpos, &n)) == 1 && n != 0) {
        if (n > 0) {
            index->state = 1;
            return 1;
        }
        index->recpos += -n + 2;
    }
    if (r == -1)
        return -1; // a read that failed is no end of the slots
    index->state = -3;
    index->recpos = 0;
    return -3;
}

int ifindhead(void *handle, void *index)
{
    Db_Handle *db;
    Index_Handle *h;
    if (I_handles(handle, index, &db, &h) != 1)
        return -1;
    if (h->number == 0)
        return I_head_phys(db, h);
    unsigned char first = static_cast<unsigned char>(h->number & 0xFF);
    std::int32_t item;
    int r = cbfind(h->idxtree, &first, 1, &item);
    if (r == 2 || r == 3) {
        int m = I_mat_prefix(h->idxtree, h->number);
        if (m == -1)
            return -1;
        h->state = m == 1 ? 1 : -3;
        return h->state;
    }
    if (r == -3) {
        h->state = -3;
        return -3;
    }
    isam_errno = ISAM_CBT;
    return r;
}
