// getrec.cpp -- read records: an index's current record into the caller's
// buffer, and a whole record for the store's own use.
//
// igetrec serves the word file builder, igetrecat the database checker
// that reads as the builder does; I_fetchrec serves the filling of a new
// index. Slot layout: isamint.h, "Databases".
#include "files.h"
#include "heap.h"
#include "isam.h"
#include "isamint.h"

#include <cstdio>
#include <cstring>

namespace {

Fetched_Rec fetched = {nullptr, 0, nullptr};

} // namespace

Index_Handle *I_idx_open(Db_Handle *db, void *index)
{
    if (!index || !is_member(&db->indexes, index)) {
        isam_errno = ISAM_BADIDX;
        return nullptr;
    }
    return static_cast<Index_Handle *>(index);
}

int I_handles(void *handle, void *ihandle, Db_Handle **db, Index_Handle **index)
{
    isam_errno = ISAM_OK;
    *db = I_db_open(handle);
    if (!*db)
        return -1;
    *index = I_idx_open(*db, ihandle);
    return *index ? 1 : -1;
}

int I_keyed_handles(void *handle, void *ihandle, Db_Handle **db, Index_Handle **index)
{
    if (I_handles(handle, ihandle, db, index) != 1)
        return -1;
    if ((*index)->number == 0) {
        isam_errno = ISAM_NOTALLOWED;
        return -1;
    }
    return 1;
}

int I_readrec(int fd, std::int32_t p, std::int16_t k, char *buffer)
{
    if (k < 0 || I_dread(fd, p + 2, buffer, k) != k) {
        isam_errno = ISAM_IOERR;
        return -1;
    }
    return k;
}

void I_splitrec(char *buffer, std::int16_t k, char **pointers, std::int16_t count)
{
    std::int16_t i = 0;
    char *p = buffer;
    while (i < count && k > 0) {
        pointers[i++] = p;
        while (k > 0 && *p != '\0') {
            p++;
            k--;
        }
        if (k > 0) { // past the NUL
            p++;
            k--;
        }
    }
    while (i <= count)
        pointers[i++] = nullptr;
}

int I_rlserec(Fetched_Rec *f)
{
    pl_free(f->fldptrs);
    pl_free(f->buf);
    f->fldptrs = nullptr;
    f->buf = nullptr;
    return 1;
}

Fetched_Rec *I_fetchrec(int fd, std::int32_t p, std::int16_t count)
{
    Fetched_Rec *f = &fetched;
    if (I_reclen(fd, p, &f->len) == -1)
        return nullptr;
    // One byte more than the body: a NUL after it, so that a damaged last
    // field still ends inside the buffer.
    f->buf = f->len >= 0 ? static_cast<char *>(pl_malloc(static_cast<std::size_t>(f->len) + 1)) : nullptr;
    f->fldptrs = static_cast<char **>(pl_malloc(sizeof(char *) * (static_cast<std::size_t>(count) + 1)));
    if (!f->buf || !f->fldptrs) {
        I_rlserec(f);
        isam_errno = ISAM_NOMEM;
        return nullptr;
    }
    int k = I_readrec(fd, p, f->len, f->buf);
    if (k == -1) {
        I_rlserec(f);
        return nullptr;
    }
    f->buf[k] = '\0';
    I_splitrec(f->buf, static_cast<std::int16_t>(k), f->fldptrs, count);
    return f;
}

namespace {

int getrec_at(Db_Handle *db, std::int32_t position, char **pointers, char *buffer, std::int16_t size)
{
    std::int16_t n;
    if (I_reclen(db->fd, position, &n) == -1)
        return -1;
    if (n >= size)
        n = static_cast<std::int16_t>(size - 1);
    // A slot whose length is not a record's (a hole, or damage) reads nothing.
    if (n < 0)
        n = 0;
    int k = I_readrec(db->fd, position, n, buffer);
    if (k == -1)
        return -1;
    buffer[k] = '\0';
    I_splitrec(buffer, static_cast<std::int16_t>(k), pointers, db->nflds);
    return 1;
}

} // namespace

int igetrec(void *handle, void *index, char **pointers, char *buffer, std::int16_t size)
{
    Db_Handle *db = nullptr;
    std::int32_t position = 0;
    int r = I_currec(handle, index, &db, &position);
    if (r != 1)
        return r;
    return getrec_at(db, position, pointers, buffer, size);
}

int igetrecat(void *handle, std::int32_t position, char **pointers, char *buffer, std::int16_t size)
{
    isam_errno = ISAM_OK;
    Db_Handle *db = I_db_open(handle);
    if (!db)
        return -1;
    return getrec_at(db, position, pointers, buffer, size);
}
