// getrlen.cpp -- the length field of a slot, and of an index's current
// record; and the windows through which the store reads its data files.
//
// Records are small and read one by one, two reads each (length, body),
// mostly near one read before: the store reads a stretch of the data file
// at a time into one of a few windows and serves what they hold from
// there. The store is the only writer of its data files, and every write
// it makes goes through I_dwrote, which puts the bytes into the windows
// too, so a window always holds what the file holds. A window holds no write of its own:
// it is a copy for reading.
#include "bytes.h"
#include "pager.h"
#include "isam.h"
#include "isamint.h"

#include <cstdio>
#include <cstring>

namespace {

// A few windows, the least recently used taken for the next stretch: the
// word file builder reads the records of one length in the order of the
// words, which walks two or three stretches of the file at once when the
// list held, say, its capitalised words apart from the rest.
constexpr int win_size = 8192;
constexpr int win_count = 4;

struct window {
    int fd = -1;           // whose file the window holds, or -1
    std::int32_t start = 0;
    int len = 0;           // bytes held from start (fewer at the end of the file)
    unsigned long used = 0; // when it last served a read
    unsigned char data[win_size];
};

window wins[win_count];
unsigned long win_clock = 0;

} // namespace

int I_dread(int fd, std::int32_t p, void *buf, int n)
{
    if (n <= 0)
        return n == 0 ? 0 : -1;
    std::int64_t end = static_cast<std::int64_t>(p) + n;
    window *w = nullptr, *oldest = &wins[0];
    for (window &x : wins) {
        if (x.fd == fd && p >= x.start && end <= static_cast<std::int64_t>(x.start) + x.len) {
            w = &x;
            break;
        }
        if (x.used < oldest->used)
            oldest = &x;
    }
    if (!w) {
        if (n > win_size)
            return pg_read(fd, p, buf, static_cast<unsigned>(n));
        w = oldest;
        w->fd = -1;
        int r = pg_read(fd, p, w->data, win_size);
        if (r < 0)
            return -1;
        w->fd = fd;
        w->start = p;
        w->len = r;
        if (n > r)
            n = r;
    }
    w->used = ++win_clock;
    std::memcpy(buf, w->data + (p - w->start), static_cast<std::size_t>(n));
    return n;
}

void I_dwrote(int fd, std::int32_t p, const void *data, int n)
{
    if (n <= 0)
        return;
    for (window &w : wins) {
        if (w.fd != fd)
            continue;
        std::int64_t from = p > w.start ? p : w.start;
        std::int64_t to = static_cast<std::int64_t>(p) + n;
        std::int64_t end = static_cast<std::int64_t>(w.start) + w.len;
        if (to > end)
            to = end;
        if (to > from)
            std::memcpy(w.data + (from - w.start), static_cast<const unsigned char *>(data) + (from - p),
                        static_cast<std::size_t>(to - from));
        // Bytes written right behind what the window saw of the file's end
        // are not in it: the window ends where it did.
    }
}

void I_dforget(int fd)
{
    for (window &w : wins)
        if (fd == w.fd)
            w.fd = -1;
}

int I_slotlen(int fd, std::int32_t p, std::int16_t *n)
{
    unsigned char b[2];
    int got = I_dread(fd, p, b, 2);
    *n = 0;
    if (got < 0) {
        isam_errno = ISAM_IOERR;
        return -1;
    }
    if (got < 2)
        return 0;
    *n = get16(b);
    return 1;
}

int I_reclen(int fd, std::int32_t p, std::int16_t *n)
{
    unsigned char b[2];
    if (I_dread(fd, p, b, 2) != 2) {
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
