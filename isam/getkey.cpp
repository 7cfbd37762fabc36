// getkey.cpp -- read the key of an index's current record.
//
// The key holds the values of the index's fields, so a walk that needs no
// more than those reads the index file alone and never the data file: the
// word file builder walks "lenidx" so.
#include "isam.h"
#include "isamint.h"

#include <cstring>

namespace {

// The index handle of a call that reads keys: 1 with *h on a current
// record, -2 / -3 without one, -1 when the handles are not sound or name
// the Physical Index, which has no keys (error 6).
int keyed(void *handle, void *index, Index_Handle **h)
{
    Db_Handle *db;
    if (I_keyed_handles(handle, index, &db, h) != 1)
        return -1;
    return (*h)->state;
}

} // namespace

int igetkey(void *handle, void *index, char *buffer, std::int16_t size, std::int16_t *len)
{
    Index_Handle *h;
    if (int r = keyed(handle, index, &h); r != 1)
        return r;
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

namespace {

// What iscankeys hands the engine's walk: the index whose keys it wants
// (each key begins with the index's number), and the caller's function.
struct scan {
    unsigned char number;
    int (*fn)(void *ctx, const char *values, std::int16_t len);
    void *ctx;
    bool past;   // a key of another index was reached: the index's keys ended
    bool failed; // fn said so
};

int scan_key(void *ctx, const unsigned char *key, std::int16_t len, std::int32_t)
{
    scan *s = static_cast<scan *>(ctx);
    if (len < 1 || key[0] != s->number) {
        s->past = true;
        return 0;
    }
    int r = s->fn(s->ctx, reinterpret_cast<const char *>(key) + 1, static_cast<std::int16_t>(len - 1));
    s->failed = r != 0 && r != 1;
    return r;
}

} // namespace

int iscankeys(void *handle, void *index, int (*fn)(void *ctx, const char *values, std::int16_t len), void *ctx)
{
    Index_Handle *h;
    if (int r = keyed(handle, index, &h); r != 1)
        return r;
    scan s{static_cast<unsigned char>(h->number & 0xFF), fn, ctx, false, false};
    int r = cbscan(h->idxtree, scan_key, &s);
    if (r == -3 || (r == 0 && s.past)) {
        h->state = -3;
        return 1;
    }
    if (r == 0)
        return 0;
    if (!s.failed) // the engine's walk; a failure of fn's is its own
        isam_errno = ISAM_CBT;
    return -1;
}
