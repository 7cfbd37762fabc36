// createdb.cpp -- create a database: its data file header, and an index file
// holding the Physical Index's descriptor.
//
// Called by the loader once, when its database does not exist yet. Writes
// the data file directly through the platform and makes the index file with
// the engine. Layouts: isamint.h, "Databases".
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

int I_dfcreate(const char *path, char **fields, bool exclusive)
{
    // Exclusive: made only where no file is, so that a database another
    // program made since this one looked is never replaced.
    int fd = pg_creat(path, exclusive);
    if (fd < 0) {
        isam_errno = errno == EEXIST ? ISAM_EXISTS : ISAM_IOERR;
        return -1;
    }
    std::int32_t at = 4;
    bool ok = true;
    std::int16_t total = 0, count = 0;
    for (char **f = fields; ok && f && *f; f++) {
        unsigned n = static_cast<unsigned>(std::strlen(*f)) + 1;
        ok = pg_write(fd, at, *f, n) == static_cast<int>(n);
        at += static_cast<std::int32_t>(n);
        total = static_cast<std::int16_t>(total + n);
        count++;
    }
    unsigned char head[4];
    put16(head, total);
    put16(head + 2, count);
    ok = ok && pg_write(fd, 0, head, 4) == 4;
    if (pg_close(fd) != 0)
        ok = false;
    if (!ok) {
        isam_errno = ISAM_IOERR;
        pl_unlink(path);
        return -1;
    }
    return 1;
}

int I_mkdesc(const char *name, char **fields, unsigned char *out, std::int16_t capacity)
{
    int len = 0;
    if (capacity < 1) {
        isam_errno = ISAM_KEYLONG;
        return -1;
    }
    out[len++] = I_pfx_index;
    const char *part = name;
    for (char **f = fields;; part = *f++) {
        int n = static_cast<int>(std::strlen(part)) + 1;
        if (len + n > capacity) {
            isam_errno = ISAM_KEYLONG;
            return -1;
        }
        std::memcpy(out + len, part, static_cast<std::size_t>(n));
        len += n;
        if (!f || !*f)
            break;
    }
    return len;
}

int I_ifcreate(const char *path, std::int16_t blk_size)
{
    cbt_tree *tree = cbcreate(path, nullptr, blk_size);
    if (!tree) {
        isam_errno = cberrcode == 13 ? ISAM_BLKSIZE : ISAM_CBT;
        return -1;
    }
    bool ok = false;
    std::int16_t size = static_cast<std::int16_t>(std::strlen(iphysical) + 2);
    unsigned char *desc = static_cast<unsigned char *>(pl_malloc(static_cast<std::size_t>(size)));
    if (!desc) {
        isam_errno = ISAM_NOMEM;
    } else {
        int len = I_mkdesc(iphysical, nullptr, desc, size);
        if (len > 0 && cbinsert(tree, desc, static_cast<std::int16_t>(len), 0, 0) == 1)
            ok = true;
        else
            isam_errno = ISAM_CBT;
        pl_free(desc);
    }
    // A file whose descriptor never reached the disk is no index file.
    if (cbclose(tree) != 1 && ok) {
        isam_errno = ISAM_CBT;
        ok = false;
    }
    if (!ok) {
        pl_unlink(path);
        return -1;
    }
    return 1;
}

namespace {

void *create(const char *name, std::int16_t blk_size, char **fields, bool exclusive)
{
    if (I_dbstart(name) != 1)
        return nullptr;
    char dname[80], iname[80];
    if (!I_dbfilenames(name, dname, iname))
        return nullptr;
    // One program makes a database at a time, and no program opens one
    // half made: the directory stays locked until the database's own
    // handle holds the data file's lock. A database that another program
    // has open is not replaced under it: the existing data file stays
    // locked while both files are made anew.
    int dirlock = pl_lockdir(dname, true);
    int guard = exclusive ? -1 : pl_open(dname);
    if (guard >= 0 && pl_lockfd(guard) == -1) {
        isam_errno = errno == EWOULDBLOCK ? ISAM_INUSE : ISAM_NOLOCK;
        pl_close(guard);
        pl_unlockdir(dirlock);
        return nullptr;
    }
    // Both files are made in a transaction of their group: a run that
    // stops before they are whole leaves a journal that removes them.
    char jname[84];
    I_jnlfilename(dname, jname);
    const char *paths[] = {dname, iname};
    pg_group *g = pg_attach(jname, paths, 2);
    if (!g) {
        if (guard >= 0)
            pl_close(guard);
        pl_unlockdir(dirlock);
        isam_errno = ISAM_NOMEM;
        return nullptr;
    }
    // It stays one transaction until the database's first commit
    // (iflush_db, iclose_db), which comes once its maker has made its
    // indexes too.
    pg_hold(g, true);
    int r = I_dfcreate(dname, fields, exclusive);
    if (r == 1 && I_ifcreate(iname, blk_size) == -1) {
        pl_unlink(dname);
        r = -1;
    }
    if (guard >= 0)
        pl_close(guard);
    // The database's handle takes the group over.
    void *db = r == 1 ? I_opendb(name, false, false) : nullptr;
    std::int16_t why = isam_errno;
    pg_detach(g);
    pl_unlockdir(dirlock);
    isam_errno = why;
    return db;
}

} // namespace

void *icreate_db(const char *name, std::int16_t blk_size, char **fields)
{
    return create(name, blk_size, fields, false);
}

void *icreate_new_db(const char *name, std::int16_t blk_size, char **fields)
{
    return create(name, blk_size, fields, true);
}
