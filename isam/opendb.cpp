// opendb.cpp -- open a database: its data file header, then its index side
// (the catalogue and the hole handle, and one handle per index).
//
// Called by the loader and by icreate_db. A database whose index side cannot
// be opened stays open with its Physical Index alone, so its records can
// still be read in file order. The data file stays locked while the
// database is open, and one that another program holds is not opened. Layouts: isamint.h, "Databases".
#include "bytes.h"
#include "fileops.h"
#include "files.h"
#include "heap.h"
#include "isam.h"
#include "isamint.h"
#include "pager.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

char *I_strdup(const char *s)
{
    std::size_t n = std::strlen(s) + 1;
    char *p = static_cast<char *>(pl_malloc(n));
    if (p)
        std::memcpy(p, s, n);
    return p;
}

Db_Handle *I_dballoc()
{
    Db_Handle *db = static_cast<Db_Handle *>(pl_malloc(sizeof(Db_Handle)));
    if (!db) {
        isam_errno = ISAM_NOMEM;
        return nullptr;
    }
    std::memset(db, 0, sizeof *db);
    db->fd = -1;
    add_member(&I_db_objs, db);
    return db;
}

int I_jnlattach(Db_Handle *db, const char *dname, const char *iname, bool readonly)
{
    char jname[84];
    I_jnlfilename(dname, jname);
    const char *paths[] = {dname, iname};
    db->jnl = pg_attach(jname, paths, 2, readonly);
    if (!db->jnl) {
        isam_errno = ISAM_NOMEM;
        return -1;
    }
    return 1;
}

int irecovered(void *handle)
{
    Db_Handle *db = I_db_open(handle);
    return db && db->recovered ? 1 : 0;
}

int I_dfopen(Db_Handle *db, const char *path)
{
    db->dfname = I_strdup(path);
    if (!db->dfname) {
        isam_errno = ISAM_NOMEM;
        return -1;
    }
    db->fd = pg_open(path, db->readonly);
    if (db->fd < 0) {
        // Only a file that is not there is "not found": the loader creates
        // the database anew on that answer, which must never replace one
        // that exists but failed to open.
        isam_errno = (errno == ENOENT || errno == ENOTDIR) ? ISAM_NOFILE : ISAM_IOERR;
        return -1;
    }
    // One program at a time: the lock lives as long as this handle, and a
    // database that cannot be locked is not changed unlocked.
    if (pl_lockfd(db->fd) == -1) {
        isam_errno = errno == EWOULDBLOCK ? ISAM_INUSE : ISAM_NOLOCK;
        return -1;
    }
    // Holding the lock, before a byte is read: a run that did not end left
    // its journal, which puts both files back to their last commit.
    I_dforget(db->fd);
    switch (pg_recover(db->jnl)) {
    case PG_RECOVER_FAILED:
    case PG_RECOVER_REFUSED: isam_errno = ISAM_JOURNAL; return -1;
    case PG_RECOVER_NEEDED: isam_errno = ISAM_RECOVERY; return -1;
    case PG_RECOVER_DONE: db->recovered = 1; break;
    case PG_RECOVER_REMOVED: isam_errno = ISAM_NOFILE; return -1; // made by that run, and removed
    case PG_RECOVER_NOTHING: break;
    }
    // A header that the file ends inside is a damaged header, not a
    // failed read: only a read that fails is an I/O error.
    unsigned char head[4];
    int got = pg_read(db->fd, 0, head, 4);
    if (got != 4) {
        isam_errno = got < 0 ? ISAM_IOERR : ISAM_BADHEAD;
        return -1;
    }
    std::int16_t total = get16(head);
    db->nflds = get16(head + 2);
    // A header that gives no names, or no fields (a record of none would
    // be a slot of no bytes), is not one this store wrote.
    if (total <= 0 || db->nflds <= 0) {
        isam_errno = ISAM_BADHEAD;
        return -1;
    }
    db->fldnames = static_cast<char **>(pl_malloc(sizeof(char *) * (static_cast<std::size_t>(db->nflds) + 1)));
    db->namebuf = static_cast<char *>(pl_malloc(static_cast<std::size_t>(total)));
    if (!db->fldnames || !db->namebuf) {
        isam_errno = ISAM_NOMEM;
        return -1;
    }
    got = pg_read(db->fd, 4, db->namebuf, static_cast<unsigned>(total));
    if (got != total) {
        isam_errno = got < 0 ? ISAM_IOERR : ISAM_BADHEAD;
        return -1;
    }
    db->datastart = total + 4;

    // Each of the N names must end within the block; a header that says
    // otherwise is not one this store wrote.
    char *p = db->namebuf, *end = db->namebuf + total;
    for (std::int16_t i = 0; i < db->nflds; i++) {
        char *nul = p < end ? static_cast<char *>(std::memchr(p, '\0', static_cast<std::size_t>(end - p))) : nullptr;
        if (!nul) {
            isam_errno = ISAM_BADHEAD;
            return -1;
        }
        db->fldnames[i] = p;
        p = nul + 1;
    }
    db->fldnames[db->nflds] = nullptr;
    return 1;
}

Index_Handle *I_ialloc()
{
    Index_Handle *h = static_cast<Index_Handle *>(pl_malloc(sizeof(Index_Handle)));
    if (!h) {
        isam_errno = ISAM_NOMEM;
        return nullptr;
    }
    std::memset(h, 0, sizeof *h);
    h->state = -2;
    return h;
}

int I_descfields(Db_Handle *db, const unsigned char *desc, std::int16_t length, Index_Handle *h)
{
    const char *names = reinterpret_cast<const char *>(desc) + 1;
    names += std::strlen(names) + 1;
    const char *end = reinterpret_cast<const char *>(desc) + length;

    if (h->number == 0) {
        h->nflds = db->nflds;
    } else {
        h->nflds = 0;
        for (const char *p = names; p < end; p++)
            if (*p == '\0')
                h->nflds++;
    }
    // Exact size again: an index without fields cannot be had.
    h->fldnums = h->nflds > 0 ? static_cast<std::int16_t *>(pl_malloc(sizeof(std::int16_t) * static_cast<std::size_t>(h->nflds)))
                              : nullptr;
    if (!h->fldnums) {
        isam_errno = ISAM_NOMEM;
        return -1;
    }
    const char *p = names;
    for (std::int16_t i = 0; i < h->nflds; i++) {
        if (h->number == 0) {
            h->fldnums[i] = i;
            continue;
        }
        std::int16_t k = 0;
        while (db->fldnames[k] && !I_strieq(db->fldnames[k], p))
            k++;
        if (!db->fldnames[k]) {
            isam_errno = ISAM_CORRUPT;
            return -1;
        }
        h->fldnums[i] = k;
        p += std::strlen(p) + 1;
    }
    return 1;
}

namespace {

// Give back an index handle that was never put on its database's list.
void free_index(Index_Handle *h)
{
    if (h->idxtree)
        cbclose(h->idxtree);
    pl_free(h->name);
    pl_free(h->fldnums);
    pl_free(h);
}

} // namespace

Index_Handle *I_iopen(Db_Handle *db, const unsigned char *desc, std::int16_t length, std::int16_t number)
{
    Index_Handle *h = I_ialloc();
    if (!h)
        return nullptr;
    h->name = I_strdup(reinterpret_cast<const char *>(desc) + 1);
    if (!h->name) {
        isam_errno = ISAM_NOMEM;
        free_index(h);
        return nullptr;
    }
    h->number = number;
    if (number != 0) {
        h->idxtree = cbopen(db->ifname, nullptr);
        if (!h->idxtree) {
            isam_errno = ISAM_CBT;
            free_index(h);
            return nullptr;
        }
    }
    h->db = db;
    if (I_descfields(db, desc, length, h) != 1) {
        free_index(h);
        return nullptr;
    }
    return h;
}

int I_nextdesc(cbt_tree *tree, unsigned char *buf, std::int16_t capacity, std::int16_t *length,
               std::int16_t *number)
{
    std::int32_t item;
    int r = cbnext(tree, &item);
    if (r == -3)
        return -3;
    if (r != 1) {
        if (r == -1)
            isam_errno = ISAM_CBT;
        return -1;
    }
    *number = static_cast<std::int16_t>(item);
    if (cbkeylen(tree, length) == -1 || cbkey(tree, buf, capacity) == -1) {
        isam_errno = ISAM_CBT;
        return -1;
    }
    if (buf[0] != I_pfx_index)
        return -3;
    // The descriptor is read as strings: it must lie whole in the buffer
    // with the NUL that cbkey puts after a shorter key.
    if (*length >= capacity) {
        isam_errno = ISAM_KEYLONG;
        return -1;
    }
    return 1;
}

namespace {

// An index file that is there, and sound for all anyone knows, but cannot
// be opened to be written (its permissions, a read-only file system) is
// said to be so, not to be damaged: a user told that an index is
// corrupted may well delete it.
bool unopenable(const char *path)
{
    if (cberrcode != CBE_OPEN)
        return false;
    int fd = pl_open_read(path);
    if (fd < 0)
        return false;
    pl_close(fd);
    return true;
}

} // namespace

int I_ifopen(Db_Handle *db, const char *path)
{
    db->ifname = I_strdup(path);
    if (!db->ifname) {
        isam_errno = ISAM_NOMEM;
        return -1;
    }
    db->cattree = cbopen(path, nullptr);
    if (!db->cattree) {
        isam_errno = unopenable(path) ? ISAM_IOERR : ISAM_CORRUPT;
        return -1;
    }
    db->holetree = cbopen(path, I_holecmp);
    if (!db->holetree) {
        isam_errno = unopenable(path) ? ISAM_IOERR : ISAM_CORRUPT;
        return -1;
    }
    // A database opened to be changed has its index file walked once,
    // block by block, before anything reads a key: a change follows links
    // -- along levels, down to children, off the free chain -- that the
    // engine tests only where it meets them, and damage it does not meet
    // would be carried into a commit, or met half-way through a run. The
    // walk costs about one read of the file in large chunks, and leaves
    // the pool as it found it; a reader opens without it. Nothing of the
    // file is in the pool changed yet, nor held back by the pager, though
    // the walk would see either as a pin would.
    if (!db->readonly && cbcheckshape(db->cattree, nullptr, 0) != 1) {
        isam_errno = ISAM_CORRUPT;
        return -1;
    }
    db->indexes = nullptr;
    std::int16_t length, number;
    int r;
    // Every index of the file has its own number, 0 for the Physical Index
    // and 1 to I_MAXIDX for the others: a catalogue that says otherwise
    // would have two handles write one index, or keys read as no index's.
    bool seen[I_MAXIDX + 1] = {};
    while ((r = I_nextdesc(db->cattree, I_db_key.buf, I_db_key.size, &length, &number)) == 1) {
        bool physical = std::strcmp(reinterpret_cast<const char *>(I_db_key.buf) + 1, iphysical) == 0;
        if (number < 0 || number > I_MAXIDX || seen[number] || (number == 0) != physical) {
            isam_errno = ISAM_CORRUPT;
            r = -1;
            break;
        }
        seen[number] = true;
        Index_Handle *h = I_iopen(db, I_db_key.buf, length, number);
        if (!h) {
            r = -1;
            break;
        }
        db->nidx++;
        add_member(&db->indexes, h);
    }
    if (r != -1 && !db->readonly && I_holes_clear(db) != 1)
        r = -1;
    return r == -1 ? -1 : 1;
}

int I_physonly(Db_Handle *db)
{
    Index_Handle *h = I_ialloc();
    if (!h)
        return -1;
    h->name = I_strdup(iphysical);
    h->db = db;
    h->nflds = db->nflds;
    h->fldnums = h->nflds > 0 ? static_cast<std::int16_t *>(pl_malloc(sizeof(std::int16_t) * static_cast<std::size_t>(h->nflds)))
                              : nullptr;
    if (!h->name || !h->fldnums) {
        isam_errno = ISAM_NOMEM;
        free_index(h);
        return -1;
    }
    for (std::int16_t i = 0; i < h->nflds; i++)
        h->fldnums[i] = i;
    db->nidx = 1;
    add_member(&db->indexes, h);
    return 1;
}

int I_dbstart(const char *name)
{
    isam_errno = ISAM_OK;
    if (cbbufsize() == 0 && isaminit(5, 512) != 1)
        return -1;
    if (idbhandle(name)) {
        isam_errno = ISAM_INUSE;
        return -1;
    }
    return 1;
}

void *iopen_db(const char *name)
{
    return I_opendb(name, true, false);
}

void *iopen_db_read(const char *name)
{
    return I_opendb(name, true, true);
}

const char *ijnlmsg()
{
    return pg_why();
}

void *I_opendb(const char *name, bool lockdir, bool readonly)
{
    if (I_dbstart(name) != 1)
        return nullptr;
    if (!I_db_key.buf) {
        I_db_key.size = cbbufsize();
        I_db_key.buf = static_cast<unsigned char *>(pl_malloc(static_cast<std::size_t>(I_db_key.size)));
        if (!I_db_key.buf) {
            isam_errno = ISAM_NOMEM;
            return nullptr;
        }
        I_db_key.len = 0;
    }
    Db_Handle *db = I_dballoc();
    if (!db)
        return nullptr;
    db->readonly = readonly;

    char dname[80], iname[80];
    if (!I_dbfilenames(name, dname, iname) || I_jnlattach(db, dname, iname, readonly) == -1) {
        I_dfclose(db);
        return nullptr;
    }
    // A database being made in this directory is not opened half made:
    // the maker holds the directory's lock until its own handle holds the
    // data file's.
    int dirlock = lockdir ? pl_lockdir(dname, false) : -1;
    int r = I_dfopen(db, dname);
    pl_unlockdir(dirlock);
    if (r == -1) {
        I_dfclose(db);
        return nullptr;
    }
    if (I_ifopen(db, iname) == -1) {
        std::int16_t why = isam_errno;
        I_ifclose(db);
        if (I_physonly(db) == -1) {
            I_ifclose(db);
            I_dfclose(db);
            return nullptr;
        }
        isam_errno = why;
    }
    return db;
}
