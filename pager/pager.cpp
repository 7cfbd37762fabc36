// pager.cpp -- handles, writes and kept appends, transactions and commits
// of the groups (states, steps and the journal's layout in pager.h; the
// reading back of a journal in recover.cpp).
//
// Every handle the pager opens is noted in a table indexed by its number,
// grown as numbers grow: a program that has a thousand files open before
// the database is as well protected as any other. A handle on one of a
// group's files belongs to that group; its writes begin the transaction,
// save what they overwrite, and may be kept back when they append.
#include "pgint.h"

#include "bytes.h"
#include "files.h"
#include "heap.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

int pg_inside = 0;

namespace {

constexpr std::size_t keep_size = 65536;   // appends kept back, at most, per file
constexpr std::size_t gather_max = 65536;  // records gathered before they go to the journal file
constexpr std::size_t hold_max = 524288;   // bytes of overwrites held back, at most, per group
constexpr int held_max = 4096;             // overwrites held back, at most, per group

pg_group *groups = nullptr;
char why[512];

// The permission bits a new file gets from the umask.
int new_mode()
{
    mode_t m = umask(0);
    umask(m);
    return static_cast<int>(0666 & ~m);
}

// ---- Handles ------------------------------------------------------------------------

struct handle {
    bool open;        // opened through the pager and not yet closed
    pg_group *g;      // its group, or nullptr
    int file;
};
handle *handles = nullptr;
int nhandles = 0;

handle *handle_at(int fd)
{
    return fd >= 0 && fd < nhandles && handles[fd].open ? &handles[fd] : nullptr;
}

// Make room for handle fd. False when no memory could be had.
bool room_for(int fd)
{
    if (fd < nhandles)
        return true;
    int n = nhandles ? nhandles : 64;
    while (n <= fd)
        n *= 2;
    auto *p = static_cast<handle *>(pl_malloc(sizeof(handle) * static_cast<std::size_t>(n)));
    if (!p)
        return false;
    if (nhandles)
        std::memcpy(p, handles, sizeof(handle) * static_cast<std::size_t>(nhandles));
    std::memset(p + nhandles, 0, sizeof(handle) * static_cast<std::size_t>(n - nhandles));
    pl_free(handles);
    handles = p;
    nhandles = n;
    return true;
}

// Host transfers to a group's files, made by the pager itself.
int write_host(int fd, std::int64_t off, const void *buf, std::size_t n)
{
    pg_inside++;
    const unsigned char *p = static_cast<const unsigned char *>(buf);
    std::size_t done = 0;
    while (done < n) {
        int r = pl_pwrite(fd, off + static_cast<std::int64_t>(done), p + done, static_cast<unsigned>(n - done));
        if (r <= 0) {
            if (r == 0)
                errno = ENOSPC; // a regular file takes less only when the disk is full
            pg_inside--;
            return -1;
        }
        done += static_cast<std::size_t>(r);
    }
    pg_inside--;
    return 0;
}

// ---- Groups' state --------------------------------------------------------------------

// A child of fork shares the files with its parent, whose groups and
// journals they are: the child leaves them alone, and writes none of what
// the parent kept back.
void forget_in_child()
{
    for (pg_group *g = groups; g; g = g->next) {
        g->foreign = true;
        g->nover = 0;
        for (int i = 0; i < g->n; i++)
            g->f[i].klen = 0, g->f[i].nover = 0;
    }
    for (int fd = 0; fd < nhandles; fd++)
        handles[fd].g = nullptr;
}

// The one way into PG_ERROR: a step of the transaction failed. -1, with
// errno as the failure left it (EIO when it left none).
int fail(pg_group *g)
{
    int e = errno ? errno : EIO;
    if (g->state != PG_CLOSED)
        g->state = PG_ERROR;
    errno = e;
    return -1;
}

// Whether a group takes a change now; errno EIO (EBADF for a read-only
// group) when it does not.
bool takes_changes(const pg_group *g)
{
    if (g->readonly) {
        errno = EBADF;
        return false;
    }
    if (g->state == PG_ERROR || g->state == PG_CLOSED) {
        errno = EIO;
        return false;
    }
    return true;
}

std::uint32_t new_salt()
{
    static std::uint32_t count = 0;
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    std::uint64_t x = static_cast<std::uint64_t>(ts.tv_nsec) ^ (static_cast<std::uint64_t>(ts.tv_sec) << 20) ^
                      (static_cast<std::uint64_t>(getpid()) << 40) ^ (++count * 0x9E3779B97F4A7C15ull);
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdull;
    x ^= x >> 33;
    return static_cast<std::uint32_t>(x) | 1u;
}

void put64(unsigned char *p, std::int64_t v)
{
    put32(p, static_cast<std::int32_t>(v & 0xffffffff));
    put32(p + 4, static_cast<std::int32_t>(v >> 32));
}

void header(const pg_group *g, unsigned char *h)
{
    std::memset(h, 0, PG_HEAD);
    std::memcpy(h, PG_MAGIC, sizeof PG_MAGIC);
    put32(h + 8, static_cast<std::int32_t>(g->salt));
    put16(h + 12, g->n);
    for (int i = 0; i < g->n; i++) {
        unsigned char *e = h + 16 + PG_FILE_HEAD * i;
        put64(e, g->f[i].committed);
        put32(e + 8, static_cast<std::int32_t>(g->f[i].first_chk));
        put32(e + 12, static_cast<std::int32_t>(g->f[i].last_chk));
    }
    put32(h + 508, static_cast<std::int32_t>(pg_check(g->salt, h, 508)));
}

bool write_header(pg_group *g)
{
    unsigned char h[PG_HEAD];
    header(g, h);
    return pl_pwrite(g->jfd, 0, h, PG_HEAD) == PG_HEAD && pl_fsync(g->jfd) == 0;
}

// The check of the sector at off of file i, as the file holds it now: its
// bytes up to the committed length. 0 for nothing. False when it cannot
// be read.
bool sector_check(const pg_group *g, int i, int fd, std::int64_t off, std::uint32_t *out)
{
    const pg_file &f = g->f[i];
    *out = 0;
    if (f.committed <= 0)
        return true;
    unsigned len = static_cast<unsigned>(f.committed - off < PG_SECTOR ? f.committed - off : PG_SECTOR);
    unsigned char b[PG_SECTOR];
    if (pl_pread(fd, off, b, len) != static_cast<int>(len))
        return false;
    *out = pg_check(g->salt, b, len);
    return true;
}

// What the header records of file i as the transaction finds it: the two
// sector checks.
bool identify(pg_group *g, int i)
{
    pg_file &f = g->f[i];
    f.first_chk = f.last_chk = 0;
    if (f.committed <= 0)
        return true;
    int fd = pg_handle_of(g, i);
    bool mine = fd < 0;
    if (mine && (fd = pl_open_read(f.path)) < 0)
        return false;
    std::int64_t last = (f.committed - 1) / PG_SECTOR * PG_SECTOR;
    bool ok = sector_check(g, i, fd, 0, &f.first_chk) && sector_check(g, i, fd, last, &f.last_chk);
    if (mine)
        pl_close(fd);
    return ok;
}

// Begin a transaction: the header, with the committed lengths and the
// files' identity, on the disk (and the journal's name in its directory)
// before any file changes.
bool begin(pg_group *g)
{
    if (g->jfd < 0) {
        // A stale journal was dealt with at open, under the lock; whatever
        // has the name now (a link planted since) is removed, not followed.
        struct stat st;
        int mode = 0644;
        if (g->f[0].known && stat(g->f[0].host, &st) == 0)
            mode = static_cast<int>(st.st_mode & 07777);
        g->jfd = pl_creat_new(g->path, mode);
        if (g->jfd < 0 && errno == EEXIST && pl_unlink(g->path) == 0)
            g->jfd = pl_creat_new(g->path, mode);
        if (g->jfd < 0)
            return false;
        g->made_here = true;
    }
    g->salt = new_salt();
    for (int i = 0; i < g->n; i++)
        if (!identify(g, i))
            return false;
    if (!write_header(g))
        return false;
    if (g->made_here && pl_syncdir(g->path) != 0)
        return false;
    g->made_here = false;
    g->jend = PG_HEAD;
    g->used = 0;
    g->unsynced = false;
    g->state = PG_WRITING;
    return true;
}

// Write what is gathered to the journal file, unsynced.
bool write_gathered(pg_group *g)
{
    if (g->used == 0)
        return true;
    if (write_host(g->jfd, g->jend, g->buf, g->used) != 0)
        return false;
    g->jend += static_cast<std::int64_t>(g->used);
    g->used = 0;
    g->unsynced = true;
    return true;
}

// Write what is gathered and sync the journal when anything in it is not
// yet synced: every sector saved is then durable.
bool sync_journal(pg_group *g)
{
    if (!write_gathered(g))
        return false;
    if (g->unsynced) {
        if (pl_fsync(g->jfd) != 0)
            return false;
        g->unsynced = false;
    }
    for (int i = 0; i < g->n; i++) {
        pg_file &f = g->f[i];
        for (std::size_t w = 0; w < f.saved.words; w++)
            if (f.saved.w[w]) {
                if (w >= f.durable.words && !pg_setbit(f.durable, static_cast<std::int64_t>(w) * 64))
                    return false;
                f.durable.w[w] |= f.saved.w[w];
            }
    }
    return true;
}

// Whether every committed sector that n bytes at off cover has its record
// on the disk.
bool all_durable(const pg_file &f, std::int64_t off, std::int64_t n)
{
    std::int64_t end = off + n < f.committed ? off + n : f.committed;
    for (std::int64_t s = off / PG_SECTOR; s * PG_SECTOR < end; s++)
        if (!pg_bit(f.durable, s))
            return false;
    return true;
}

// Whether n bytes at off of file i meet a sector of an overwrite held back.
bool meets_held(const pg_file &f, std::int64_t off, std::int64_t n)
{
    if (f.nover == 0)
        return false;
    for (std::int64_t s = off / PG_SECTOR; s * PG_SECTOR < off + n; s++)
        if (pg_bit(f.over, s))
            return true;
    return false;
}

void drop_held(pg_group *g)
{
    g->nover = 0;
    g->hused = 0;
    for (int i = 0; i < g->n; i++) {
        g->f[i].nover = 0;
        pg_clearbits(g->f[i].over);
    }
}

// Sync the journal and write every overwrite held back to its file: their
// records are durable first, as for any overwrite.
bool write_held(pg_group *g)
{
    if (g->nover == 0)
        return true;
    if (!sync_journal(g))
        return false;
    for (int k = 0; k < g->nover; k++) {
        const pg_group::over_write &h = g->over[k];
        if (write_host(h.fd, h.off, g->hbuf + h.at, h.len) != 0)
            return false;
    }
    drop_held(g);
    return true;
}

// Hold back an overwrite of n bytes at off of file i, wholly below its
// committed length, whose records are not yet synced, to be written
// through fd (a close of a handle of the file writes them out first).
// False when there is no room: the caller syncs and writes.
bool hold(pg_group *g, int i, int fd, std::int64_t off, const void *buf, std::size_t n)
{
    if (n > hold_max / 8)
        return false;
    if (!g->hbuf) {
        g->hbuf = static_cast<unsigned char *>(pl_malloc(hold_max));
        g->over = static_cast<pg_group::over_write *>(pl_malloc(sizeof(pg_group::over_write) * held_max));
        if (!g->hbuf || !g->over) {
            pl_free(g->hbuf);
            pl_free(g->over);
            g->hbuf = nullptr;
            g->over = nullptr;
            return false;
        }
    }
    if (g->nover == held_max || g->hused + n > hold_max)
        return false;
    pg_file &f = g->f[i];
    // A bit set for an overwrite that is then not held only costs a look.
    for (std::int64_t s = off / PG_SECTOR; s * PG_SECTOR < off + static_cast<std::int64_t>(n); s++)
        if (!pg_setbit(f.over, s))
            return false;
    g->over[g->nover++] = {i, fd, off, n, g->hused};
    std::memcpy(g->hbuf + g->hused, buf, n);
    g->hused += n;
    f.nover++;
    return true;
}

// A write of n bytes at off of file i that meets the overwrites held back:
// 1 when it is one of them again, now holding the new bytes; 0 when it
// overlaps none of them; -1 when it overlaps others, which must reach the
// file first.
int rewrite_held(pg_group *g, int i, std::int64_t off, const void *buf, std::size_t n)
{
    int found = -1;
    for (int k = g->nover - 1; k >= 0; k--) {
        const pg_group::over_write &h = g->over[k];
        if (h.file != i || h.off >= off + static_cast<std::int64_t>(n) || h.off + static_cast<std::int64_t>(h.len) <= off)
            continue;
        if (found >= 0 || h.off != off || h.len != n)
            return -1;
        found = k;
    }
    if (found < 0)
        return 0;
    std::memcpy(g->hbuf + g->over[found].at, buf, n);
    return 1;
}

// Save sector s of file i, read through fd, unless it is saved already.
bool save_sector(pg_group *g, int i, int fd, std::int64_t s)
{
    pg_file &f = g->f[i];
    if (pg_bit(f.saved, s))
        return true;
    std::int64_t off = s * PG_SECTOR;
    unsigned len = static_cast<unsigned>(f.committed - off < PG_SECTOR ? f.committed - off : PG_SECTOR);
    std::size_t need = PG_REC_HEAD + len + 4;
    if (g->used + need > g->cap) {
        std::size_t cap = g->cap ? 2 * g->cap : 8192;
        while (cap < g->used + need)
            cap *= 2;
        auto *p = static_cast<unsigned char *>(pl_malloc(cap));
        if (!p) {
            errno = ENOMEM;
            return false;
        }
        if (g->used)
            std::memcpy(p, g->buf, g->used);
        pl_free(g->buf);
        g->buf = p;
        g->cap = cap;
    }
    unsigned char *r = g->buf + g->used;
    put32(r, static_cast<std::int32_t>(g->salt));
    put16(r + 4, i);
    put16(r + 6, static_cast<std::int32_t>(len));
    put64(r + 8, off);
    // The committed bytes are the host's: nothing kept back lies below the
    // committed length.
    if (pl_pread(fd, off, r + PG_REC_HEAD, len) != static_cast<int>(len)) {
        if (errno == 0)
            errno = EIO;
        return false;
    }
    put32(r + PG_REC_HEAD + len, static_cast<std::int32_t>(pg_check(g->salt, r, PG_REC_HEAD + len)));
    if (!pg_setbit(f.saved, s)) {
        errno = ENOMEM;
        return false;
    }
    g->used += need;
    // Far more gathered than a sync is worth holding back: to the file.
    return g->used < gather_max || write_gathered(g);
}

bool save_range(pg_group *g, int i, int fd, std::int64_t off, std::int64_t n)
{
    std::int64_t end = off + n < g->f[i].committed ? off + n : g->f[i].committed;
    for (std::int64_t s = off / PG_SECTOR; s * PG_SECTOR < end; s++)
        if (!save_sector(g, i, fd, s))
            return false;
    return true;
}

// Hand file i's kept appends to the host. A failure is a failed write of
// the transaction.
bool settle(pg_group *g, int i)
{
    pg_file &f = g->f[i];
    if (f.klen == 0)
        return true;
    std::size_t n = f.klen;
    f.klen = 0;
    if (write_host(f.kfd, f.kstart, f.kept, n) != 0) {
        fail(g);
        return false;
    }
    return true;
}

// Write n bytes at off of file i: into the kept appends when they fall in
// them or extend them, else to the host (after the kept bytes, when the
// write reaches them or lies beyond the file's end).
bool put_bytes(pg_group *g, int i, int fd, std::int64_t off, const void *buf, std::size_t n)
{
    pg_file &f = g->f[i];
    if (f.klen > 0) {
        if (off >= f.kstart && off <= f.kstart + static_cast<std::int64_t>(f.klen) &&
            off + static_cast<std::int64_t>(n) - f.kstart <= static_cast<std::int64_t>(keep_size)) {
            std::memcpy(f.kept + (off - f.kstart), buf, n);
            std::size_t end = static_cast<std::size_t>(off - f.kstart) + n;
            if (end > f.klen)
                f.klen = end;
            return true;
        }
        // Wholly in front of them, a write leaves them kept: a pool that
        // writes back an old block between two new ones costs one write.
        if (off + static_cast<std::int64_t>(n) > f.kstart && !settle(g, i))
            return false;
    }
    if (off == f.size && n < keep_size && f.klen == 0) {
        if (!f.kept)
            f.kept = static_cast<unsigned char *>(pl_malloc(keep_size));
        if (f.kept) {
            std::memcpy(f.kept, buf, n);
            f.kstart = off;
            f.klen = n;
            f.kfd = fd;
            return true;
        }
    }
    return write_host(fd, off, buf, n) == 0;
}

void restat(pg_group *g)
{
    for (int i = 0; i < g->n; i++) {
        pg_file &f = g->f[i];
        struct stat st;
        if (stat(f.host, &st) == 0) {
            f.known = true;
            f.dev = st.st_dev;
            f.ino = st.st_ino;
            f.committed = f.size = st.st_size;
        } else {
            f.known = false;
            f.committed = -1;
            f.size = 0;
        }
        f.written = f.created = false;
        f.klen = 0;
        pg_clearbits(f.saved);
        pg_clearbits(f.durable);
    }
    drop_held(g);
}

// End the transaction: the journal emptied on the disk, and each file's
// committed length its new one (a commit) or its old one (a rollback).
bool end_txn(pg_group *g, bool commit)
{
    if (g->jfd >= 0 && (pl_ftruncate(g->jfd, 0) != 0 || pl_fsync(g->jfd) != 0))
        return false;
    for (int i = 0; i < g->n; i++) {
        pg_file &f = g->f[i];
        if (commit)
            f.committed = f.known ? f.size : -1;
        else
            f.size = f.committed >= 0 ? f.committed : 0;
        f.written = f.created = false;
        f.klen = 0;
        pg_clearbits(f.saved);
        pg_clearbits(f.durable);
    }
    drop_held(g);
    g->used = 0;
    g->jend = 0;
    g->unsynced = false;
    return true;
}

// Sync file i, through a handle of it, or one opened for the sync when
// every handle was closed in the transaction; the name must still be the
// file the transaction wrote.
bool sync_file(pg_group *g, int i)
{
    int fd = pg_handle_of(g, i);
    if (fd >= 0)
        return pl_fsync(fd) == 0;
    const pg_file &f = g->f[i];
    if ((fd = pl_open_read(f.path)) < 0)
        return false;
    struct stat st;
    bool ok = fstat(fd, &st) == 0 && f.known && st.st_dev == f.dev && st.st_ino == f.ino;
    if (!ok)
        errno = ESTALE;
    ok = ok && pl_fsync(fd) == 0;
    int e = errno;
    pl_close(fd);
    errno = e;
    return ok;
}

// The group and file a host path names (a file of a group made since is
// known by its number, so a second name for it is found too).
pg_group *group_of_path(const char *hostpath, int *file)
{
    struct stat st;
    bool exists = stat(hostpath, &st) == 0;
    for (pg_group *g = groups; g; g = g->next)
        for (int i = 0; !g->foreign && i < g->n; i++) {
            const pg_file &f = g->f[i];
            if (f.known && exists ? (f.dev == st.st_dev && f.ino == st.st_ino) : std::strcmp(f.host, hostpath) == 0) {
                *file = i;
                return g;
            }
        }
    return nullptr;
}

// Note a handle just opened; for a file of a group, take the file's number.
// -1 (the handle closed) when no memory could be had.
int noted(int fd, pg_group *g, int i)
{
    if (fd < 0)
        return fd;
    if (!room_for(fd)) {
        pl_close(fd);
        errno = ENOMEM;
        return -1;
    }
    handles[fd] = {true, g, i};
    if (g) {
        struct stat st;
        if (fstat(fd, &st) == 0) {
            g->f[i].known = true;
            g->f[i].dev = st.st_dev;
            g->f[i].ino = st.st_ino;
        }
    }
    return fd;
}

} // namespace

// ---- Shared with recover.cpp ------------------------------------------------------------

std::uint32_t pg_check(std::uint32_t h, const unsigned char *p, std::size_t n)
{
    for (std::size_t i = 0; i < n; i++) {
        h ^= p[i];
        h *= 16777619u;
    }
    return h;
}

int pg_handle_of(const pg_group *g, int i)
{
    for (int fd = 0; fd < nhandles; fd++)
        if (handles[fd].open && handles[fd].g == g && handles[fd].file == i)
            return fd;
    return -1;
}

bool pg_bit(const pg_bits &b, std::int64_t s)
{
    std::size_t w = static_cast<std::size_t>(s / 64);
    return w < b.words && (b.w[w] & (std::uint64_t{1} << (s % 64)));
}

bool pg_setbit(pg_bits &b, std::int64_t s)
{
    std::size_t w = static_cast<std::size_t>(s / 64);
    if (w >= b.words) {
        std::size_t words = w + 1 > 2 * b.words ? w + 1 : 2 * b.words;
        auto *p = static_cast<std::uint64_t *>(pl_malloc(words * sizeof(std::uint64_t)));
        if (!p)
            return false;
        if (b.words)
            std::memcpy(p, b.w, b.words * sizeof(std::uint64_t));
        std::memset(p + b.words, 0, (words - b.words) * sizeof(std::uint64_t));
        pl_free(b.w);
        b.w = p;
        b.words = words;
    }
    b.w[w] |= std::uint64_t{1} << (s % 64);
    return true;
}

void pg_clearbits(pg_bits &b)
{
    if (b.words)
        std::memset(b.w, 0, b.words * sizeof(std::uint64_t));
}

void pg_freebits(pg_bits &b)
{
    pl_free(b.w);
    b.w = nullptr;
    b.words = 0;
}

void pg_say(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(why, sizeof why, fmt, ap);
    va_end(ap);
}

// ---- Groups ---------------------------------------------------------------------------

pg_group *pg_attach(const char *jnlpath, const char *const *paths, int n, bool readonly)
{
    for (pg_group *g = groups; g; g = g->next)
        if (!g->foreign && std::strcmp(g->path, jnlpath) == 0) {
            g->users++;
            return g;
        }
    if (n < 1 || n > PG_FILES)
        return nullptr;
    static bool hooked = false;
    if (!hooked && pthread_atfork(nullptr, nullptr, forget_in_child) != 0)
        return nullptr;
    hooked = true;
    auto *g = static_cast<pg_group *>(pl_malloc(sizeof(pg_group)));
    if (!g)
        return nullptr;
    std::memset(static_cast<void *>(g), 0, sizeof *g);
    g->users = 1;
    g->n = n;
    g->jfd = -1;
    g->readonly = readonly;
    g->state = PG_NONE;
    std::size_t len = std::strlen(jnlpath) + 1;
    g->path = static_cast<char *>(pl_malloc(len));
    bool ok = g->path != nullptr;
    if (ok)
        std::memcpy(g->path, jnlpath, len);
    for (int i = 0; ok && i < n; i++) {
        len = std::strlen(paths[i]) + 1;
        g->f[i].path = static_cast<char *>(pl_malloc(len));
        ok = g->f[i].path && (std::memcpy(g->f[i].path, paths[i], len), true) &&
             pl_hostpath(paths[i], g->f[i].host, sizeof g->f[i].host) == 0;
    }
    if (!ok) {
        for (int i = 0; i < n; i++)
            pl_free(g->f[i].path);
        pl_free(g->path);
        pl_free(g);
        return nullptr;
    }
    restat(g);
    g->next = groups;
    groups = g;
    return g;
}

pg_recovery pg_recover(pg_group *g)
{
    why[0] = '\0';
    // A group this program is using has its journal in hand.
    if (g->users > 1 || g->jfd >= 0 || g->foreign)
        return PG_RECOVER_NOTHING;
    // What the attach saw of the files was seen before the lock: another
    // program may have made, grown or put them back since.
    restat(g);
    int jfd = pl_open_read(g->path);
    if (jfd < 0) {
        if (errno == ENOENT)
            return PG_RECOVER_NOTHING;
        pg_say("The journal %s cannot be read (%s): it was kept", g->path, std::strerror(errno));
        return PG_RECOVER_FAILED;
    }
    pg_recovery r = pg_put_back(g, jfd, !g->readonly);
    pl_close(jfd);
    if (r == PG_RECOVER_NOTHING && g->readonly)
        return r; // no transaction in it; a writer removes it
    if (r == PG_RECOVER_NOTHING || r == PG_RECOVER_DONE || r == PG_RECOVER_REMOVED) {
        // Step 5: the journal goes, and its directory says so.
        if (pl_unlink(g->path) != 0 || pl_syncdir(g->path) != 0) {
            pg_say("The journal %s cannot be removed (%s)", g->path, std::strerror(errno));
            return PG_RECOVER_FAILED;
        }
        restat(g);
    }
    return r;
}

int pg_commit(pg_group *g)
{
    if (g->foreign || g->readonly)
        return 0;
    if (g->state == PG_ERROR || g->state == PG_CLOSED) {
        errno = EIO;
        return -1;
    }
    if (g->state == PG_NONE || g->held)
        return 0;
    g->state = PG_COMMITTING;
    // Step 1: the kept appends and the overwrites held back to their files.
    for (int i = 0; i < g->n; i++)
        if (!settle(g, i))
            return -1;
    if (!write_held(g))
        return fail(g);
    // Step 2: every file written, synced.
    bool dir = false;
    for (int i = 0; i < g->n; i++) {
        pg_file &f = g->f[i];
        if (!f.written)
            continue;
        if (!sync_file(g, i))
            return fail(g);
        dir = dir || f.created;
    }
    // Step 3: the files of a group lie in one directory, the journal's.
    if (dir && pl_syncdir(g->path) != 0)
        return fail(g);
    // Step 4: the files are whole on the disk; the journal is done with.
    if (!end_txn(g, true))
        return fail(g);
    g->state = PG_NONE;
    return 0;
}

void pg_hold(pg_group *g, bool hold)
{
    g->held = hold;
}

int pg_rollback(pg_group *g)
{
    if (g->foreign || g->readonly)
        return 0;
    if (g->state == PG_NONE || g->state == PG_CLOSED) {
        g->state = PG_CLOSED;
        return 0;
    }
    // What was kept back lies past the committed lengths, and what was held
    // back overwrites what the rollback puts back: it goes unwritten.
    for (int i = 0; i < g->n; i++)
        g->f[i].klen = 0;
    drop_held(g);
    pg_recovery r = g->jfd >= 0 ? pg_put_back(g, g->jfd, true) : PG_RECOVER_NOTHING;
    if (r == PG_RECOVER_FAILED || r == PG_RECOVER_REFUSED)
        return fail(g);
    // PG_RECOVER_NOTHING: the header never reached the disk, so no file
    // was touched.
    if (!end_txn(g, false))
        return fail(g);
    g->state = PG_CLOSED;
    return 0;
}

int pg_detach(pg_group *g)
{
    if (--g->users > 0)
        return 0;
    int r = 0;
    bool keep = g->foreign;
    if (!g->foreign && !g->readonly && g->state != PG_NONE && g->state != PG_CLOSED && pg_rollback(g) != 0) {
        r = -1;
        keep = true; // for the next open to put the files back
    }
    if (g->jfd >= 0) {
        if (g->foreign)
            ::close(g->jfd); // the number only: the parent's file is untouched
        else if (pl_close(g->jfd) != 0)
            r = -1;
        // A journal let go is empty on the disk by now (the commit
        // or the rollback cut and synced it): should its removal be lost,
        // an empty journal is no transaction, and the next writer removes
        // it. So the directory is not synced for it.
        if (!keep && pl_unlink(g->path) != 0)
            r = -1;
    }
    for (int fd = 0; fd < nhandles; fd++)
        if (handles[fd].g == g)
            handles[fd].g = nullptr;
    for (pg_group **pp = &groups; *pp; pp = &(*pp)->next)
        if (*pp == g) {
            *pp = g->next;
            break;
        }
    for (int i = 0; i < g->n; i++) {
        pl_free(g->f[i].path);
        pl_free(g->f[i].kept);
        pg_freebits(g->f[i].saved);
        pg_freebits(g->f[i].durable);
        pg_freebits(g->f[i].over);
    }
    pl_free(g->over);
    pl_free(g->hbuf);
    pl_free(g->buf);
    pl_free(g->path);
    pl_free(g);
    return r;
}

pg_state pg_state_of(const pg_group *g)
{
    return g->state;
}

pg_group *pg_group_of(int fd)
{
    handle *h = handle_at(fd);
    return h ? h->g : nullptr;
}

const char *pg_why()
{
    return why;
}

// ---- Files ------------------------------------------------------------------------------

int pg_open(const char *path, bool readonly)
{
    char h[PATH_MAX];
    if (pl_hostpath(path, h, sizeof h) != 0)
        return -1;
    int i = 0;
    pg_group *g = group_of_path(h, &i);
    bool ro = readonly || (g && g->readonly);
    int fd = ro ? pl_open_read(path) : pl_open(path);
    return noted(fd, g, i);
}

int pg_creat(const char *path, bool exclusive)
{
    char h[PATH_MAX];
    if (pl_hostpath(path, h, sizeof h) != 0)
        return -1;
    int i = 0;
    pg_group *g = group_of_path(h, &i);
    struct stat st;
    if (exclusive && lstat(h, &st) == 0) {
        errno = EEXIST;
        return -1;
    }
    if (!g)
        return noted(exclusive ? pl_creat_new(path, new_mode()) : pl_creat(path), nullptr, 0);
    if (!takes_changes(g))
        return -1;
    // Made anew, the file has nothing a rollback could give back: a
    // rollback removes it. The journal says so before the file is touched.
    // A header that has the file absent already (a new database's files,
    // all absent when the transaction began) needs no second writing.
    pg_file &f = g->f[i];
    if (f.nover > 0 && !write_held(g))
        return fail(g);
    bool absent = f.committed < 0;
    f.committed = -1;
    f.klen = 0;
    pg_clearbits(f.saved);
    pg_clearbits(f.durable);
    if (g->state == PG_NONE ? !begin(g) : g->jfd < 0 || (!absent && !write_header(g)))
        return fail(g);
    int fd = exclusive ? pl_creat_new(path, new_mode()) : pl_creat(path);
    if (fd < 0)
        return fail(g);
    if (noted(fd, g, i) < 0)
        return fail(g);
    f.size = 0;
    f.written = f.created = true;
    return fd;
}

int pg_close(int fd)
{
    handle *h = handle_at(fd);
    int r = 0;
    if (h && h->g && !h->g->foreign) {
        pg_group *g = h->g;
        pg_file &f = g->f[h->file];
        int i = h->file;
        // The overwrites held back are written through its handles.
        if (f.nover > 0 && (g->state == PG_WRITING || g->state == PG_COMMITTING) && !write_held(g))
            r = fail(g);
        h->open = false;
        // Its kept appends go through another handle of the file, or now.
        // The file is synced by the commit, which opens it again when no
        // handle is left: a file closed and opened again in a transaction
        // (a database being made) is synced once.
        if (f.klen > 0 && f.kfd == fd) {
            int other = pg_handle_of(g, i);
            if (other >= 0)
                f.kfd = other;
            else if (!settle(g, i))
                r = -1;
        }
    }
    if (h)
        *h = {false, nullptr, 0};
    if (pl_close(fd) != 0)
        r = -1;
    return r;
}

// A read of the host and of the kept appends.
static int read_kept(handle *h, int fd, std::int32_t off, void *buf, unsigned n)
{
    if (!h || !h->g || h->g->f[h->file].klen == 0)
        return pl_pread(fd, off, buf, n);
    const pg_file &f = h->g->f[h->file];
    std::int64_t end = static_cast<std::int64_t>(off) + n;
    if (end <= f.kstart)
        return pl_pread(fd, off, buf, n);
    // Bytes kept back are read as written.
    unsigned char *p = static_cast<unsigned char *>(buf);
    int got = 0;
    if (off < f.kstart) {
        unsigned before = static_cast<unsigned>(f.kstart - off);
        got = pl_pread(fd, off, p, before);
        if (got != static_cast<int>(before))
            return got;
    }
    std::int64_t from = off > f.kstart ? off : f.kstart;
    std::int64_t to = end < f.kstart + static_cast<std::int64_t>(f.klen) ? end : f.kstart + static_cast<std::int64_t>(f.klen);
    if (to > from) {
        std::memcpy(p + (from - off), f.kept + (from - f.kstart), static_cast<std::size_t>(to - from));
        got += static_cast<int>(to - from);
    }
    return got;
}

int pg_read(int fd, std::int32_t off, void *buf, unsigned n)
{
    handle *h = handle_at(fd);
    if (off < 0) {
        errno = EINVAL;
        return -1;
    }
    int got = read_kept(h, fd, off, buf, n);
    if (got <= 0 || !h || !h->g || !meets_held(h->g->f[h->file], off, got))
        return got;
    // Overwrites held back are read as written: the host has the committed
    // bytes under them.
    const pg_group *g = h->g;
    unsigned char *p = static_cast<unsigned char *>(buf);
    std::int64_t end = static_cast<std::int64_t>(off) + got;
    for (int k = 0; k < g->nover; k++) {
        const pg_group::over_write &w = g->over[k];
        std::int64_t from = w.off > off ? w.off : off;
        std::int64_t to = w.off + static_cast<std::int64_t>(w.len) < end ? w.off + static_cast<std::int64_t>(w.len) : end;
        if (w.file == h->file && to > from)
            std::memcpy(p + (from - off), g->hbuf + w.at + (from - w.off), static_cast<std::size_t>(to - from));
    }
    return got;
}

int pg_write(int fd, std::int32_t off, const void *buf, unsigned n)
{
    handle *h = handle_at(fd);
    if (off < 0) {
        errno = EINVAL;
        return -1;
    }
    if (!h || !h->g || h->g->foreign)
        return pl_pwrite(fd, off, buf, n);
    pg_group *g = h->g;
    int i = h->file;
    pg_file &f = g->f[i];
    if (!takes_changes(g))
        return -1;
    if (g->state == PG_NONE && !begin(g))
        return fail(g);
    // A write that meets an overwrite held back takes its place when it is
    // the same one again; one that overlaps others waits for them.
    if (meets_held(f, off, n)) {
        int r = rewrite_held(g, i, off, buf, n);
        if (r > 0)
            return static_cast<int>(n);
        if (r < 0 && !write_held(g))
            return fail(g);
    }
    // An overwrite waits for the records of what it overwrites: it is held
    // back until one sync of the journal serves many, or, when it cannot
    // be, it waits for the sync now, which also writes those held back.
    if (off < f.committed) {
        if (!save_range(g, i, fd, off, n))
            return fail(g);
        if (!all_durable(f, off, n)) {
            f.written = true;
            if (static_cast<std::int64_t>(off) + n <= f.committed && hold(g, i, fd, off, buf, n))
                return static_cast<int>(n);
            if (!(g->nover ? write_held(g) : sync_journal(g)))
                return fail(g);
        }
    }
    f.written = true;
    if (!put_bytes(g, i, fd, off, buf, n))
        return fail(g);
    if (static_cast<std::int64_t>(off) + n > f.size)
        f.size = static_cast<std::int64_t>(off) + n;
    return static_cast<int>(n);
}

std::int32_t pg_size(int fd)
{
    handle *h = handle_at(fd);
    std::int64_t n = h && h->g && !h->g->foreign ? h->g->f[h->file].size : pl_filesize(fd);
    if (n > INT32_MAX) {
        errno = EOVERFLOW;
        return -1;
    }
    return static_cast<std::int32_t>(n);
}

int pg_save(int fd, std::int32_t off, unsigned n)
{
    handle *h = handle_at(fd);
    if (!h || !h->g || h->g->foreign || off >= h->g->f[h->file].committed)
        return 0;
    pg_group *g = h->g;
    if (!takes_changes(g))
        return -1;
    if ((g->state == PG_NONE && !begin(g)) || !save_range(g, h->file, fd, off, n))
        return fail(g);
    return 0;
}

int pg_flush()
{
    int r = 0;
    for (pg_group *g = groups; g; g = g->next) {
        for (int i = 0; !g->foreign && i < g->n; i++)
            if (!settle(g, i))
                r = -1;
        if (!g->foreign && g->state == PG_WRITING && !write_held(g))
            r = fail(g);
    }
    return r;
}

int pg_watched(int fd)
{
    return pg_group_of(fd) ? 1 : 0;
}

int pg_writing()
{
    return pg_inside > 0;
}
