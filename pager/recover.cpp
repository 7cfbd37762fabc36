// recover.cpp -- reading a journal back: what passes, and the putting back
// of the files it covers (the steps of a recovery: pager.h).
//
// A journal is applied only when all of it checks out; otherwise it is
// kept and nothing is changed, so that whatever went wrong can still be
// looked at, and a journal is never half applied:
//
//   - A header shorter than 512 bytes, or one that does not check with
//     nothing after it, was torn before its sync: no file was touched yet.
//     A bad header with anything after it is damage.
//   - Records follow one another up to the first that is not whole. One
//     that is not whole with a whole record of the same salt anywhere
//     after it is damage; otherwise it was torn at the end. A record must
//     name a file of the group, an offset on a sector boundary below that
//     file's committed length, exactly the bytes of that sector up to the
//     length, and a sector no other record saved.
//   - The journal must be these files': each file that existed must hold
//     its committed bytes, or the journal must hold the sectors it lacks
//     (so a file is never made longer than the records cover), and its
//     first and last committed sectors, taken from the journal where it
//     saved them, must check as the header says. A file that existed and
//     is not there now cannot be put back. A file the transaction made is
//     removed: the header recorded it as absent before it was made. A
//     transaction makes no file of its group or every one (the store makes
//     a database's files together), so a journal that records some as
//     absent and others as there is refused: a recovery never removes a
//     file its run did not make.
//
// Journals of the first layout ("QVFJNL1", lengths only) are read too.
#include "pgint.h"

#include "bytes.h"
#include "files.h"
#include "heap.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace {

constexpr std::size_t window = 65536;

// Reads of the journal through one window.
struct reader {
    int fd;
    std::int64_t size;
    unsigned char *buf;
    std::int64_t start;
    std::int64_t len;
    bool failed;
};

// Copy n bytes at off into out (n at most the window). False when they
// lie past the end or the read failed (then r.failed).
bool get(reader &r, std::int64_t off, void *out, std::size_t n)
{
    if (off < 0 || off + static_cast<std::int64_t>(n) > r.size)
        return false;
    if (off < r.start || off + static_cast<std::int64_t>(n) > r.start + r.len) {
        std::int64_t want = r.size - off < static_cast<std::int64_t>(window) ? r.size - off : static_cast<std::int64_t>(window);
        int got = pl_pread(r.fd, off, r.buf, static_cast<unsigned>(want));
        if (got != want) {
            r.failed = true;
            r.len = 0;
            return false;
        }
        r.start = off;
        r.len = want;
    }
    std::memcpy(out, r.buf + (off - r.start), n);
    return true;
}

std::int64_t get64(const unsigned char *p)
{
    return static_cast<std::int64_t>(static_cast<std::uint32_t>(get32(p))) |
           (static_cast<std::int64_t>(get32(p + 4)) << 32);
}

struct journal {
    int n;
    bool v2;
    std::uint32_t salt;
    std::int64_t committed[PG_FILES];
    std::uint32_t first_chk[PG_FILES], last_chk[PG_FILES];
    pg_bits saved[PG_FILES];
    std::int64_t first_at[PG_FILES], last_at[PG_FILES]; // where the records of those sectors lie, or -1
    std::int64_t end;                                     // where the whole records end
};

// The record at p: true with its file, offset and length when it is whole
// and fits the header.
bool record_at(reader &r, const journal &j, std::int64_t p, int *file, std::int64_t *off, int *len)
{
    unsigned char b[PG_REC_HEAD + PG_SECTOR + 4];
    if (!get(r, p, b, PG_REC_HEAD))
        return false;
    int i = get16(b + 4), n = get16(b + 6);
    std::int64_t o = get64(b + 8);
    if (static_cast<std::uint32_t>(get32(b)) != j.salt || i < 0 || i >= j.n || j.committed[i] < 0 || o < 0 ||
        o % PG_SECTOR != 0 || o >= j.committed[i])
        return false;
    std::int64_t want = j.committed[i] - o < PG_SECTOR ? j.committed[i] - o : PG_SECTOR;
    if (n != want || !get(r, p + PG_REC_HEAD, b + PG_REC_HEAD, static_cast<std::size_t>(n) + 4))
        return false;
    if (static_cast<std::uint32_t>(get32(b + PG_REC_HEAD + n)) != pg_check(j.salt, b, static_cast<std::size_t>(PG_REC_HEAD + n)))
        return false;
    *file = i;
    *off = o;
    *len = n;
    return true;
}

// Whether a whole record of the journal's salt lies anywhere from p on.
bool whole_record_from(reader &r, const journal &j, std::int64_t p)
{
    for (; p + PG_REC_HEAD + 5 <= r.size; p++) {
        unsigned char s[4];
        if (!get(r, p, s, 4))
            return false;
        int i, len;
        std::int64_t off;
        if (static_cast<std::uint32_t>(get32(s)) == j.salt && record_at(r, j, p, &i, &off, &len))
            return true;
    }
    return false;
}

enum verdict { OK, TORN, DAMAGED, FOREIGN, UNREAD };

// Read the header and every record, and note what was saved. TORN: a
// header that never reached the disk whole.
verdict read_journal(reader &r, journal &j, int n)
{
    unsigned char h[PG_HEAD];
    if (r.size < PG_HEAD)
        return TORN;
    if (!get(r, 0, h, PG_HEAD))
        return UNREAD;
    bool v1 = std::memcmp(h, "QVFJNL1", 8) == 0, v2 = std::memcmp(h, PG_MAGIC, sizeof PG_MAGIC) == 0;
    j.salt = static_cast<std::uint32_t>(get32(h + 8));
    if ((!v1 && !v2) || static_cast<std::uint32_t>(get32(h + 508)) != pg_check(j.salt, h, 508))
        return r.size == PG_HEAD ? TORN : DAMAGED;
    j.v2 = v2;
    j.n = get16(h + 12);
    if (j.n != n)
        return FOREIGN;
    for (int i = 0; i < n; i++) {
        const unsigned char *e = v2 ? h + 16 + PG_FILE_HEAD * i : h + 16 + 8 * i;
        j.committed[i] = get64(e);
        j.first_chk[i] = v2 ? static_cast<std::uint32_t>(get32(e + 8)) : 0;
        j.last_chk[i] = v2 ? static_cast<std::uint32_t>(get32(e + 12)) : 0;
        j.first_at[i] = j.last_at[i] = -1;
        if (j.committed[i] < -1 || j.committed[i] > INT32_MAX)
            return DAMAGED;
    }
    // A transaction that makes files makes every file of its group (a
    // database's two files are made together): a journal that records one
    // file as made by its run and another as there before is not one this
    // pager wrote, and would have the recovery remove a file that its run
    // did not make.
    int absent = 0;
    for (int i = 0; i < n; i++)
        absent += j.committed[i] < 0;
    if (absent != 0 && absent != n)
        return FOREIGN;
    std::int64_t p = PG_HEAD;
    while (p + PG_REC_HEAD <= r.size) {
        int i, len;
        std::int64_t off;
        if (!record_at(r, j, p, &i, &off, &len)) {
            if (r.failed)
                return UNREAD;
            if (whole_record_from(r, j, p + 1))
                return DAMAGED;
            if (r.failed)
                return UNREAD;
            break;
        }
        std::int64_t s = off / PG_SECTOR;
        if (pg_bit(j.saved[i], s))
            return DAMAGED; // a transaction saves a sector once
        if (!pg_setbit(j.saved[i], s)) {
            errno = ENOMEM;
            return UNREAD;
        }
        if (s == 0)
            j.first_at[i] = p;
        if (s == (j.committed[i] - 1) / PG_SECTOR)
            j.last_at[i] = p;
        p += PG_REC_HEAD + len + 4;
    }
    j.end = p;
    return OK;
}

// The check of file i's sector at off as the transaction found it: from
// its record when the journal holds one (at), else from the file.
bool found_check(reader &r, const journal &j, int i, int fd, std::int64_t off, std::int64_t at, std::uint32_t *out)
{
    unsigned len = static_cast<unsigned>(j.committed[i] - off < PG_SECTOR ? j.committed[i] - off : PG_SECTOR);
    unsigned char b[PG_SECTOR];
    if (at >= 0 ? !get(r, at + PG_REC_HEAD, b, len) : pl_pread(fd, off, b, len) != static_cast<int>(len))
        return false;
    *out = pg_check(j.salt, b, len);
    return true;
}

// Whether file i, open at fd, is the file the journal was written for.
bool is_its_file(reader &r, const journal &j, int i, int fd)
{
    std::int64_t cur = pl_filesize(fd);
    if (cur < 0)
        return false;
    // The committed bytes the file lacks must all be in the journal.
    for (std::int64_t s = cur / PG_SECTOR; cur < j.committed[i] && s * PG_SECTOR < j.committed[i]; s++)
        if (!pg_bit(j.saved[i], s))
            return false;
    if (!j.v2 || j.committed[i] == 0)
        return true;
    std::uint32_t first, last;
    std::int64_t lastoff = (j.committed[i] - 1) / PG_SECTOR * PG_SECTOR;
    return found_check(r, j, i, fd, 0, j.first_at[i], &first) && first == j.first_chk[i] &&
           found_check(r, j, i, fd, lastoff, j.last_at[i], &last) && last == j.last_chk[i];
}

} // namespace

pg_recovery pg_put_back(pg_group *g, int jfd, bool apply)
{
    reader r = {jfd, pl_filesize(jfd), nullptr, 0, 0, false};
    journal j;
    std::memset(static_cast<void *>(&j), 0, sizeof j);
    int fd[PG_FILES];
    bool mine[PG_FILES] = {};
    bool touched[PG_FILES] = {}; // written back or cut here
    for (int i = 0; i < PG_FILES; i++)
        fd[i] = -1;
    pg_recovery result = PG_RECOVER_FAILED;
    bool removed = false;

    if (r.size < 0) {
        pg_say("The journal %s cannot be read (%s): it was kept", g->path, std::strerror(errno));
        return PG_RECOVER_FAILED;
    }
    r.buf = static_cast<unsigned char *>(pl_malloc(window));
    if (!r.buf) {
        pg_say("No memory to read the journal %s: it was kept", g->path);
        return PG_RECOVER_FAILED;
    }

    // Step 1: the journal, read whole and checked.
    switch (read_journal(r, j, g->n)) {
    case TORN: result = PG_RECOVER_NOTHING; goto done;
    case DAMAGED:
        pg_say("The journal %s is damaged: it was kept, and nothing was changed", g->path);
        result = PG_RECOVER_REFUSED;
        goto done;
    case FOREIGN:
        pg_say("The journal %s is not this database's: it was kept, and nothing was changed", g->path);
        result = PG_RECOVER_REFUSED;
        goto done;
    case UNREAD:
        pg_say("The journal %s cannot be read (%s): it was kept", g->path, std::strerror(errno ? errno : EIO));
        goto done;
    case OK: break;
    }

    // Step 2: every file it covers, opened; and checked to be its own.
    for (int i = 0; i < g->n; i++) {
        const pg_file &f = g->f[i];
        if (j.committed[i] < 0)
            continue;
        fd[i] = pg_handle_of(g, i);
        if (fd[i] < 0) {
            fd[i] = apply ? pl_open(f.path) : pl_open_read(f.path);
            if (fd[i] < 0) {
                if (errno == ENOENT)
                    pg_say("The database cannot be put back: %s is missing; the journal %s was kept", f.path, g->path);
                else
                    pg_say("The database cannot be put back: %s cannot be opened (%s); the journal %s was kept", f.path,
                           std::strerror(errno), g->path);
                goto done;
            }
            mine[i] = true;
        }
        if (!is_its_file(r, j, i, fd[i])) {
            if (r.failed)
                pg_say("The journal %s cannot be read (%s): it was kept", g->path, std::strerror(errno ? errno : EIO));
            else {
                pg_say("The journal %s is not this database's: it was kept, and nothing was changed", g->path);
                result = PG_RECOVER_REFUSED;
            }
            goto done;
        }
    }
    if (!apply) {
        pg_say("The database needs to be put back from its journal %s, which cannot be done here", g->path);
        result = PG_RECOVER_NEEDED;
        goto done;
    }

    // Step 3: the old bytes back, each file cut to its committed length,
    // the files made by the transaction removed.
    pg_inside++;
    for (std::int64_t p = PG_HEAD; p < j.end;) {
        int i, len;
        std::int64_t off;
        unsigned char b[PG_SECTOR];
        if (!record_at(r, j, p, &i, &off, &len) || !get(r, p + PG_REC_HEAD, b, static_cast<std::size_t>(len)) ||
            pl_pwrite(fd[i], off, b, static_cast<unsigned>(len)) != len) {
            pg_inside--;
            pg_say("The database cannot be put back (%s): the journal %s was kept", std::strerror(errno ? errno : EIO),
                   g->path);
            goto done;
        }
        touched[i] = true;
        p += PG_REC_HEAD + len + 4;
    }
    for (int i = 0; i < g->n; i++) {
        if (j.committed[i] < 0) {
            struct stat st;
            if (stat(g->f[i].host, &st) == 0) {
                if (pl_unlink(g->f[i].path) != 0) {
                    pg_inside--;
                    pg_say("The database cannot be put back: %s cannot be removed (%s); the journal %s was kept",
                           g->f[i].path, std::strerror(errno), g->path);
                    goto done;
                }
                removed = true;
            }
            continue;
        }
        // Step 4: each file durable as it was. One with no record and its
        // committed length holds the bytes its last commit synced: the
        // transaction did not change it on the disk.
        std::int64_t cur = pl_filesize(fd[i]);
        if (cur != j.committed[i])
            touched[i] = true;
        if (cur < 0 || (cur != j.committed[i] && pl_ftruncate(fd[i], j.committed[i]) != 0) ||
            (touched[i] && pl_fsync(fd[i]) != 0)) {
            pg_inside--;
            pg_say("The database cannot be put back: %s cannot be written (%s); the journal %s was kept", g->f[i].path,
                   std::strerror(errno), g->path);
            goto done;
        }
    }
    pg_inside--;
    if (removed && pl_syncdir(g->f[0].path) != 0) {
        pg_say("The database cannot be put back (%s): the journal %s was kept", std::strerror(errno), g->path);
        goto done;
    }
    result = removed ? PG_RECOVER_REMOVED : PG_RECOVER_DONE;

done:
    for (int i = 0; i < g->n; i++) {
        if (mine[i])
            pl_close(fd[i]);
        pg_freebits(j.saved[i]);
    }
    pl_free(r.buf);
    return result;
}
