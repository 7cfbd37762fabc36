// addrec.cpp -- add a record: choose its slot, write it, index it.
//
// Called by the loader for every new word. The slot is the largest hole
// when that can hold the record (worst fit), else the end of the data file;
// the data file is written directly, and every index then gets its key.
// Slot layout: isamint.h, "Databases".
#include "bytes.h"
#include "pager.h"
#include "heap.h"
#include "isam.h"
#include "isamint.h"

#include <cstdio>
#include <cstring>

void I_calc_fieldlens(char **record, std::int16_t count, std::int32_t *lengths)
{
    for (std::int16_t i = 0; i < count; i++)
        lengths[i] = static_cast<std::int32_t>(std::strlen(record[i])) + 1;
}

std::int32_t I_calc_reclen(const std::int32_t *lengths, std::int16_t count)
{
    std::int32_t n = 0;
    for (std::int16_t i = 0; i < count; i++)
        n += lengths[i];
    return n;
}

int I_putlen(int fd, std::int32_t p, std::int16_t v)
{
    unsigned char b[2];
    put16(b, v);
    if (pg_write(fd, p, b, 2) != 2) {
        I_dforget(fd);
        isam_errno = ISAM_IOERR;
        return -1;
    }
    I_dwrote(fd, p, b, 2);
    return 1;
}

int I_putrec(int fd, std::int32_t p, std::int16_t n, std::int16_t count, char **record, const std::int32_t *lengths)
{
    // The slot goes to the file in one transfer: its length field, then each
    // field's text and NUL, the same bytes as one write each would put there.
    // I_adddata keeps a body within 32767 bytes.
    static unsigned char slot[2 + 32767];
    put16(slot, n);
    std::size_t len = 2;
    for (std::int16_t i = 0; i < count; i++) {
        std::memcpy(slot + len, record[i], static_cast<std::size_t>(lengths[i]));
        len += static_cast<std::size_t>(lengths[i]);
    }
    if (pg_write(fd, p, slot, static_cast<unsigned>(len)) != static_cast<int>(len)) {
        I_dforget(fd);
        isam_errno = ISAM_IOERR;
        return -1;
    }
    I_dwrote(fd, p, slot, static_cast<int>(len));
    return 1;
}

namespace {

// Whether a slot, or the end of the data file, begins at p: a hole that
// both files agree on but that lies over live records ends where no slot
// begins.
bool slot_follows(Db_Handle *db, std::int32_t p)
{
    std::int32_t end = pg_size(db->fd);
    if (end < 0 || p > end)
        return false;
    if (p == end)
        return true;
    std::int16_t len;
    return I_reclen(db->fd, p, &len) == 1 && len != 0 && len != INT16_MIN &&
           static_cast<std::int64_t>(p) + 2 + (len < 0 ? -len : len) <= end;
}

} // namespace

std::int32_t I_emptyrec(Db_Handle *db, std::int16_t *n)
{
    int r = 0;
    std::int16_t size = 0;
    std::int32_t hpos = 0;
    if (db->holetree) {
        r = I_bighole(db->holetree, &size, &hpos);
        if (r == -1)
            return 0;
        // The hole list lives in another file than the holes: a hole the
        // list names must be that hole in the data file, or the record
        // would be written over whatever lies there.
        std::int16_t stored;
        if (r == 1 && (I_reclen(db->fd, hpos, &stored) != 1 || stored != -size || !slot_follows(db, hpos + 2 + size))) {
            isam_errno = ISAM_CORRUPT;
            return 0;
        }
    }
    if (r == 1 && *n <= size) {
        // What would remain of the hole needs its 2-byte length and a byte.
        if (size <= *n + 2) {
            *n = size;
            return I_rmvhole(db->holetree, size, hpos);
        }
        std::int16_t rest = static_cast<std::int16_t>(size - *n - 2);
        if (I_movhole(db, size, hpos, rest, hpos + *n + 2) == 0)
            return 0;
        return hpos;
    }
    std::int32_t end = pg_size(db->fd);
    if (end < 0) {
        isam_errno = ISAM_IOERR;
        return 0;
    }
    return end;
}

int I_adddata(Db_Handle *db, char **record, std::int32_t *position)
{
    std::int32_t *lengths = static_cast<std::int32_t *>(
        pl_malloc(sizeof(std::int32_t) * static_cast<std::size_t>(db->nflds > 0 ? db->nflds : 1)));
    if (!lengths) {
        isam_errno = ISAM_NOMEM;
        return -1;
    }
    I_calc_fieldlens(record, db->nflds, lengths);
    std::int32_t total = I_calc_reclen(lengths, db->nflds);
    int result = -1;
    // A body must fit its int16 length field.
    if (total > 32767) {
        isam_errno = ISAM_IOERR;
    } else {
        std::int16_t n = static_cast<std::int16_t>(total);
        std::int32_t p = I_emptyrec(db, &n);
        if (p != 0 && I_putrec(db->fd, p, n, db->nflds, record, lengths) == 1) {
            *position = p;
            result = 1;
        }
    }
    pl_free(lengths);
    return result;
}

int iaddrec(void *handle, void *index, char **record)
{
    isam_errno = ISAM_OK;
    Db_Handle *db = I_db_open(handle);
    if (!db)
        return -1;
    std::int32_t position = 0;
    int r = I_adddata(db, record, &position);
    if (r == 1)
        r = I_upindexes(db, record, position);
    // A record half added (its slot, some of its keys, a hole changed) is
    // given up with everything since the last commit.
    if (r != 1)
        db->broken = 1;
    if (index && r == 1) {
        Index_Handle *h = static_cast<Index_Handle *>(index);
        h->state = 1;
        if (h->number == 0) {
            h->recpos = position;
        } else {
            int len = I_mkkey(h, record, I_db_key.buf, I_db_key.size);
            if (len == -1) {
                r = -1;
            } else {
                I_db_key.len = static_cast<std::int16_t>(len);
                std::int32_t item = position;
                if (cbfinditem(h->idxtree, I_db_key.buf, I_db_key.len, &item) != 2)
                    r = -1;
            }
        }
    }
    return r;
}

int iaddrec_in(void *handle, void *index, char **record, std::int32_t *position)
{
    Db_Handle *db;
    Index_Handle *h;
    if (I_keyed_handles(handle, index, &db, &h) != 1)
        return -1;
    db->in_part = 1;
    int r = I_adddata(db, record, position);
    if (r == 1)
        r = I_up1index(h, record, *position, true);
    if (r != 1)
        db->broken = 1;
    return r;
}

int ipaired_db(void *handle)
{
    isam_errno = ISAM_OK;
    Db_Handle *db = I_db_open(handle);
    if (!db)
        return -1;
    db->in_part = 0;
    return 1;
}
