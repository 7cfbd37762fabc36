// journal.cpp -- groups of files that change together, with a rollback
// journal (layout and rules in journal.h).
//
// files.cpp tells this module of every open, close, write and cut of a
// handle (jnl* hooks, jnlint.h); a handle on one of a group's files is
// watched. Before a watched write goes to the host: the transaction is begun
// (the journal header, synced), the committed sectors the write covers are
// saved, and what has been saved is synced when the write overwrites
// committed bytes. The journal's own reads and writes, and the group's
// putting back of old bytes, go through the same calls with the group's
// watching turned off.
#include "journal.h"

#include "bytes.h"
#include "files.h"
#include "jnlint.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

signed char jnl_watched[JNL_MAX_FDS];

namespace {

constexpr int sector = 512;
constexpr int head_size = 512;
constexpr int rec_head = 16;
constexpr const char magic[8] = {'Q', 'V', 'F', 'J', 'N', 'L', '1', '\0'};
constexpr std::size_t gather_max = 65536; // records kept before they go to the journal file

struct jnl_file {
    char *path;             // DOS path, as given
    char host[PATH_MAX];    // host path, as mapped when the group was made
    bool known;             // dev and ino are the file's (it exists)
    dev_t dev;
    ino_t ino;
    off_t committed;        // length at the last commit; -1: it did not exist
    off_t size;             // length now, as written
    bool written;           // written, made or cut since the last commit
    bool created;           // made since the last commit: its directory is synced at commit
    std::uint64_t *saved;   // one bit per sector saved in this transaction
    std::uint64_t *durable; // of them, those whose record is synced
    std::size_t words;
};

} // namespace

struct pl_jnl {
    pl_jnl *next;
    int users;
    char *path;             // DOS path of the journal
    int n;
    jnl_file f[PL_JNL_FILES];
    int jfd;                // the journal file, or -1 until it is made
    bool made_here;         // the journal file was made by this group: its directory is synced
    bool txn;               // the header is on the disk: a transaction is open
    bool dead;              // rolled back, or a journal write failed: no more writes
    bool lost;              // a handle closed with its sync failed: the commit must fail
    bool inside;            // the group itself is reading or writing: nothing is watched
    bool foreign;           // inherited through fork: the parent's, never touched here
    bool held;              // commits wait (pl_jnl_hold)
    std::uint32_t salt;
    unsigned char *buf;     // records gathered, not yet in the journal file
    std::size_t used, cap;
    off_t jend;             // bytes in the journal file
    bool unsynced;          // the journal file holds bytes not yet synced
};

namespace {

pl_jnl *groups = nullptr;

// A child of fork shares the files with its parent, whose groups and
// journals they are: the child leaves them alone.
void forget_in_child()
{
    for (pl_jnl *g = groups; g; g = g->next)
        g->foreign = true;
    for (signed char &w : jnl_watched)
        w = 0;
}

// Every handle opened, with the file it is on, and its group.
struct opened_fd {
    bool valid;
    dev_t dev;
    ino_t ino;
    pl_jnl *g;
    int file;
};
opened_fd fds[JNL_MAX_FDS];

std::uint32_t check(std::uint32_t h, const unsigned char *p, std::size_t n)
{
    // FNV-1a, started from the salt.
    for (std::size_t i = 0; i < n; i++) {
        h ^= p[i];
        h *= 16777619u;
    }
    return h;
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

std::int64_t get64(const unsigned char *p)
{
    return static_cast<std::int64_t>(static_cast<std::uint32_t>(get32(p))) |
           (static_cast<std::int64_t>(get32(p + 4)) << 32);
}

// Read n bytes at off of a handle, keeping its position: 1 when all came,
// 0 when the file ends first (in the journal: a record not whole), -1 when
// the read failed (then nothing can be said of what the file holds).
int read_at(int fd, off_t off, void *buf, unsigned n)
{
    std::int32_t was = pl_tell(fd);
    if (was < 0 || off > INT32_MAX || pl_lseek(fd, static_cast<std::int32_t>(off), SEEK_SET) != off)
        return -1;
    int r = pl_read(fd, buf, n);
    pl_lseek(fd, was, SEEK_SET);
    return r < 0 ? -1 : r == static_cast<int>(n) ? 1 : 0;
}

// Write exactly n bytes at off of a handle, keeping its position.
bool write_at(int fd, off_t off, const void *buf, unsigned n)
{
    std::int32_t was = pl_tell(fd);
    bool ok = was >= 0 && off <= INT32_MAX && pl_lseek(fd, static_cast<std::int32_t>(off), SEEK_SET) == off &&
              pl_write(fd, buf, n) == static_cast<int>(n);
    if (was >= 0)
        pl_lseek(fd, was, SEEK_SET);
    return ok;
}

// A handle of the group on file i, or -1.
int handle_of(const pl_jnl *g, int i)
{
    for (int fd = 0; fd < JNL_MAX_FDS; fd++)
        if (jnl_watched[fd] && fds[fd].g == g && fds[fd].file == i)
            return fd;
    return -1;
}

void clear_saved(jnl_file &f)
{
    if (f.saved) {
        std::memset(f.saved, 0, f.words * sizeof(std::uint64_t));
        std::memset(f.durable, 0, f.words * sizeof(std::uint64_t));
    }
}

// Whether every committed sector that n bytes at pos cover has its record
// on the disk.
bool all_durable(const jnl_file &f, off_t pos, off_t n)
{
    off_t end = pos + n < f.committed ? pos + n : f.committed;
    for (off_t s = pos / sector; s * sector < end; s++) {
        std::size_t w = static_cast<std::size_t>(s / 64);
        if (w >= f.words || !(f.durable[w] & (std::uint64_t{1} << (s % 64))))
            return false;
    }
    return true;
}

void header(const pl_jnl *g, unsigned char *h)
{
    std::memset(h, 0, head_size);
    std::memcpy(h, magic, sizeof magic);
    put32(h + 8, static_cast<std::int32_t>(g->salt));
    put16(h + 12, g->n);
    for (int i = 0; i < g->n; i++)
        put64(h + 16 + 8 * i, g->f[i].committed);
    put32(h + 508, static_cast<std::int32_t>(check(g->salt, h, 508)));
}

// Write what is gathered to the journal file, unsynced.
bool write_gathered(pl_jnl *g)
{
    if (g->used == 0)
        return true;
    if (!write_at(g->jfd, g->jend, g->buf, static_cast<unsigned>(g->used)))
        return false;
    g->jend += static_cast<off_t>(g->used);
    g->used = 0;
    g->unsynced = true;
    return true;
}

// Write what is gathered to the journal file, and sync it when anything
// there is not yet synced.
bool sync_journal(pl_jnl *g)
{
    if (!write_gathered(g))
        return false;
    if (g->unsynced) {
        if (pl_fsync(g->jfd) != 0)
            return false;
        g->unsynced = false;
    }
    for (int i = 0; i < g->n; i++)
        if (g->f[i].saved)
            std::memcpy(g->f[i].durable, g->f[i].saved, g->f[i].words * sizeof(std::uint64_t));
    return true;
}

// Begin a transaction: the header, with the committed lengths, on the disk
// (and the journal's own name in its directory) before any file changes.
bool begin(pl_jnl *g)
{
    if (g->jfd < 0) {
        g->jfd = pl_creat(g->path);
        if (g->jfd < 0)
            return false;
        g->made_here = true;
    }
    g->salt = new_salt();
    unsigned char h[head_size];
    header(g, h);
    if (!write_at(g->jfd, 0, h, head_size) || pl_fsync(g->jfd) != 0)
        return false;
    if (g->made_here && pl_syncdir(g->path) != 0)
        return false;
    g->made_here = false;
    g->jend = head_size;
    g->used = 0;
    g->unsynced = false;
    g->txn = true;
    return true;
}

// A journal step failed: the group takes no more writes. -1, errno EIO.
int die(pl_jnl *g)
{
    g->dead = true;
    errno = EIO;
    return -1;
}

// Save sector s of file i, read through fd, unless it is saved already.
bool save_sector(pl_jnl *g, int i, int fd, off_t s)
{
    jnl_file &f = g->f[i];
    std::size_t w = static_cast<std::size_t>(s / 64);
    std::uint64_t bit = std::uint64_t{1} << (s % 64);
    if (w < f.words && (f.saved[w] & bit))
        return true;
    if (w >= f.words) {
        std::size_t words = w + 1 > 2 * f.words ? w + 1 : 2 * f.words;
        auto *p = static_cast<std::uint64_t *>(std::realloc(f.saved, words * sizeof(std::uint64_t)));
        if (!p)
            return false;
        f.saved = p;
        auto *d = static_cast<std::uint64_t *>(std::realloc(f.durable, words * sizeof(std::uint64_t)));
        if (!d)
            return false;
        f.durable = d;
        std::memset(p + f.words, 0, (words - f.words) * sizeof(std::uint64_t));
        std::memset(d + f.words, 0, (words - f.words) * sizeof(std::uint64_t));
        f.words = words;
    }
    off_t off = s * sector;
    unsigned len = static_cast<unsigned>(f.committed - off < sector ? f.committed - off : sector);
    std::size_t need = rec_head + len + 4;
    if (g->used + need > g->cap) {
        std::size_t cap = g->cap ? 2 * g->cap : 8192;
        while (cap < g->used + need)
            cap *= 2;
        auto *p = static_cast<unsigned char *>(std::realloc(g->buf, cap));
        if (!p)
            return false;
        g->buf = p;
        g->cap = cap;
    }
    unsigned char *r = g->buf + g->used;
    put32(r, static_cast<std::int32_t>(g->salt));
    put16(r + 4, i);
    put16(r + 6, static_cast<std::int32_t>(len));
    put64(r + 8, off);
    if (read_at(fd, off, r + rec_head, len) != 1)
        return false;
    put32(r + rec_head + len, static_cast<std::int32_t>(check(g->salt, r, rec_head + len)));
    g->used += need;
    f.saved[w] |= bit;
    // Far more gathered than a sync is worth holding back: to the file.
    return g->used < gather_max || write_gathered(g);
}

// Save the committed sectors of file i that n bytes at pos cover.
bool save_range(pl_jnl *g, int i, int fd, off_t pos, off_t n)
{
    off_t end = pos + n < g->f[i].committed ? pos + n : g->f[i].committed;
    for (off_t s = pos / sector; s * sector < end; s++)
        if (!save_sector(g, i, fd, s))
            return false;
    return true;
}

// Everything a change needs before it reaches file i: the transaction
// begun, the covered committed bytes saved, and, for an overwrite, the
// journal synced. 0, or -1 with the group dead.
int prepare(pl_jnl *g, int i, int fd, off_t pos, off_t n)
{
    if (g->dead) {
        errno = EIO;
        return -1;
    }
    g->inside = true;
    bool ok = g->txn || begin(g);
    // An overwrite waits for the records of what it overwrites, and only
    // for those: a sync then also covers everything gathered before it.
    bool over = pos < g->f[i].committed;
    ok = ok && (!over || (save_range(g, i, fd, pos, n) && (all_durable(g->f[i], pos, n) || sync_journal(g))));
    g->inside = false;
    if (!ok)
        return die(g);
    g->f[i].written = true;
    return 0;
}

void restat(pl_jnl *g)
{
    for (int i = 0; i < g->n; i++) {
        jnl_file &f = g->f[i];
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
        clear_saved(f);
    }
}

// Put the files back from the journal at jfd. 0 when the journal is not
// whole (nothing to do), 1 when the files were put back, 2 when they were
// and a file was removed, -1 when that failed.
int put_back(pl_jnl *g, int jfd)
{
    unsigned char h[head_size];
    int got = read_at(jfd, 0, h, head_size);
    if (got < 0)
        return -1;
    if (got == 0 || std::memcmp(h, magic, sizeof magic) != 0 ||
        static_cast<std::uint32_t>(get32(h + 508)) != check(static_cast<std::uint32_t>(get32(h + 8)), h, 508) ||
        get16(h + 12) != g->n)
        return 0;
    std::uint32_t salt = static_cast<std::uint32_t>(get32(h + 8));
    off_t committed[PL_JNL_FILES];
    int fd[PL_JNL_FILES];
    bool mine[PL_JNL_FILES];
    for (int i = 0; i < g->n; i++) {
        committed[i] = get64(h + 16 + 8 * i);
        fd[i] = handle_of(g, i);
        mine[i] = false;
        if (fd[i] < 0 && committed[i] >= 0) {
            fd[i] = pl_open(g->f[i].path);
            mine[i] = fd[i] >= 0;
        }
    }
    bool ok = true;
    off_t at = head_size;
    unsigned char r[rec_head + sector + 4];
    bool unread = false; // a read of the journal failed: the files stay as they are
    for (;;) {
        int got = read_at(jfd, at, r, rec_head);
        if (got <= 0) {
            unread = got < 0;
            break;
        }
        int i = get16(r + 4), len = get16(r + 6);
        off_t off = get64(r + 8);
        if (static_cast<std::uint32_t>(get32(r)) != salt || i < 0 || i >= g->n || len <= 0 || len > sector || off < 0)
            break;
        got = read_at(jfd, at + rec_head, r + rec_head, static_cast<unsigned>(len + 4));
        if (got < 0)
            unread = true;
        if (got <= 0 ||
            static_cast<std::uint32_t>(get32(r + rec_head + len)) != check(salt, r, static_cast<std::size_t>(rec_head + len)))
            break;
        // A file that should hold these bytes and is not there was taken
        // away by someone else; there is nothing to put them into.
        if (fd[i] >= 0 && off + len <= committed[i] && !write_at(fd[i], off, r + rec_head, static_cast<unsigned>(len)))
            ok = false;
        at += rec_head + len + 4;
    }
    if (unread) {
        // Not knowing the rest of the journal, nothing is cut or removed:
        // the journal stays, and the next try puts everything back.
        for (int i = 0; i < g->n; i++)
            if (mine[i])
                pl_close(fd[i]);
        return -1;
    }
    bool removed = false;
    for (int i = 0; i < g->n; i++) {
        if (committed[i] < 0) {
            // Made in the transaction: it goes. A handle of the group on it
            // stays open on nothing.
            struct stat st;
            if (stat(g->f[i].host, &st) == 0) {
                if (pl_unlink(g->f[i].path) != 0)
                    ok = false;
                removed = true;
            }
            continue;
        }
        if (fd[i] < 0)
            continue;
        if (committed[i] > INT32_MAX || pl_ftruncate(fd[i], static_cast<std::int32_t>(committed[i])) != 0 ||
            pl_fsync(fd[i]) != 0)
            ok = false;
    }
    for (int i = 0; i < g->n; i++)
        if (mine[i])
            pl_close(fd[i]);
    if (removed && pl_syncdir(g->f[0].path) != 0)
        ok = false;
    if (!ok)
        return -1;
    return removed ? 2 : 1;
}

// End the transaction: the journal emptied on the disk, and each file's
// length its new committed one (a commit) or its old one (a rollback).
bool end_txn(pl_jnl *g, bool commit)
{
    if (pl_ftruncate(g->jfd, 0) != 0 || pl_fsync(g->jfd) != 0)
        return false;
    for (int i = 0; i < g->n; i++) {
        jnl_file &f = g->f[i];
        if (commit)
            f.committed = f.known ? f.size : -1;
        else
            f.size = f.committed >= 0 ? f.committed : 0;
        f.written = f.created = false;
        clear_saved(f);
    }
    g->txn = false;
    g->used = 0;
    g->jend = 0;
    g->unsynced = false;
    return true;
}

} // namespace

// ---- Hooks of the file calls ---------------------------------------------------

int jnl_before_create(const char *hostpath)
{
    struct stat st;
    bool exists = stat(hostpath, &st) == 0;
    for (pl_jnl *g = groups; g; g = g->next)
        for (int i = 0; g->foreign ? false : i < g->n; i++) {
            jnl_file &f = g->f[i];
            bool same = f.known && exists ? (f.dev == st.st_dev && f.ino == st.st_ino) : std::strcmp(f.host, hostpath) == 0;
            if (!same || g->inside)
                continue;
            if (g->dead) {
                errno = EIO;
                return -1;
            }
            // Made anew, the file has nothing a rollback could give back:
            // a rollback removes it. The journal says so before the file
            // is touched.
            f.committed = -1;
            clear_saved(f);
            g->inside = true;
            unsigned char h[head_size];
            bool ok = g->txn ? (header(g, h), write_at(g->jfd, 0, h, head_size) && pl_fsync(g->jfd) == 0) : begin(g);
            g->inside = false;
            if (!ok)
                return die(g);
            f.written = f.created = true;
            return 0;
        }
    return 0;
}

void jnl_opened(int fd, const char *hostpath, bool created)
{
    if (fd < 0 || fd >= JNL_MAX_FDS)
        return;
    opened_fd &o = fds[fd];
    struct stat st;
    o.valid = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    o.g = nullptr;
    jnl_watched[fd] = 0;
    if (!o.valid)
        return;
    o.dev = st.st_dev;
    o.ino = st.st_ino;
    for (pl_jnl *g = groups; g; g = g->next)
        for (int i = 0; g->foreign ? false : i < g->n; i++) {
            jnl_file &f = g->f[i];
            if (f.known ? (f.dev == o.dev && f.ino == o.ino) : std::strcmp(f.host, hostpath) == 0) {
                f.known = true;
                f.dev = o.dev;
                f.ino = o.ino;
                if (created)
                    f.created = f.written = true;
                o.g = g;
                o.file = i;
                jnl_watched[fd] = 1;
                return;
            }
        }
}

void jnl_closing(int fd)
{
    if (fd >= 0 && fd < JNL_MAX_FDS)
        fds[fd].valid = false;
    if (!jnl_watch(fd))
        return;
    pl_jnl *g = fds[fd].g;
    // What it wrote is made durable now, for the commit to come.
    if (g->txn && g->f[fds[fd].file].written && !g->inside && !g->dead && pl_fsync(fd) != 0)
        g->lost = true;
    jnl_watched[fd] = 0;
    fds[fd].g = nullptr;
    fds[fd].valid = false;
}

int jnl_before_write(int fd, off_t pos, std::size_t n)
{
    pl_jnl *g = fds[fd].g;
    if (g->inside)
        return 0;
    return prepare(g, fds[fd].file, fd, pos, static_cast<off_t>(n));
}

void jnl_after_write(int fd, off_t pos, ssize_t r)
{
    pl_jnl *g = fds[fd].g;
    jnl_file &f = g->f[fds[fd].file];
    if (r > 0 && pos + r > f.size)
        f.size = pos + r;
}

int jnl_before_truncate(int fd, off_t len)
{
    pl_jnl *g = fds[fd].g;
    if (g->inside)
        return 0;
    jnl_file &f = g->f[fds[fd].file];
    // A cut saves what it takes away of the committed bytes.
    off_t from = len < f.committed ? len : f.committed;
    return prepare(g, fds[fd].file, fd, from < 0 ? 0 : from, f.committed > from ? f.committed - from : 0);
}

void jnl_truncated(int fd, off_t len)
{
    fds[fd].g->f[fds[fd].file].size = len;
}

// ---- Groups ----------------------------------------------------------------------

pl_jnl *pl_jnl_attach(const char *jnlpath, const char *const *paths, int n)
{
    for (pl_jnl *g = groups; g; g = g->next)
        if (!g->foreign && std::strcmp(g->path, jnlpath) == 0) {
            g->users++;
            return g;
        }
    if (n < 1 || n > PL_JNL_FILES)
        return nullptr;
    static bool hooked = false;
    if (!hooked && pthread_atfork(nullptr, nullptr, forget_in_child) != 0)
        return nullptr;
    hooked = true;
    auto *g = static_cast<pl_jnl *>(std::calloc(1, sizeof(pl_jnl)));
    if (!g)
        return nullptr;
    g->users = 1;
    g->n = n;
    g->jfd = -1;
    g->path = strdup(jnlpath);
    bool ok = g->path != nullptr;
    for (int i = 0; ok && i < n; i++) {
        g->f[i].path = strdup(paths[i]);
        ok = g->f[i].path && pl_hostpath(paths[i], g->f[i].host, sizeof g->f[i].host) == 0;
    }
    if (!ok) {
        for (int i = 0; i < n; i++)
            std::free(g->f[i].path);
        std::free(g->path);
        std::free(g);
        return nullptr;
    }
    restat(g);
    g->next = groups;
    groups = g;
    // Handles opened before the group was made are its own too.
    for (int fd = 0; fd < JNL_MAX_FDS; fd++) {
        opened_fd &o = fds[fd];
        if (!o.valid || o.g)
            continue;
        for (int i = 0; i < n; i++)
            if (g->f[i].known && g->f[i].dev == o.dev && g->f[i].ino == o.ino) {
                o.g = g;
                o.file = i;
                jnl_watched[fd] = 1;
                break;
            }
    }
    return g;
}

int pl_jnl_recover(pl_jnl *g)
{
    // A group this program is using has its journal in hand.
    if (g->users > 1 || g->jfd >= 0 || g->foreign)
        return 0;
    int jfd = pl_open(g->path);
    if (jfd < 0)
        return errno == ENOENT ? 0 : -1;
    g->inside = true;
    int r = put_back(g, jfd);
    g->inside = false;
    pl_close(jfd);
    if (r == -1)
        return -1;
    if (pl_unlink(g->path) != 0 || pl_syncdir(g->path) != 0)
        return -1;
    restat(g);
    return r;
}

void pl_jnl_hold(pl_jnl *g, bool hold)
{
    g->held = hold;
}

int pl_jnl_commit(pl_jnl *g)
{
    if (g->foreign || g->held)
        return 0;
    if (g->dead || g->lost) {
        errno = EIO;
        return -1;
    }
    if (!g->txn)
        return 0;
    bool dir = false;
    for (int i = 0; i < g->n; i++) {
        jnl_file &f = g->f[i];
        if (!f.written)
            continue;
        int fd = handle_of(g, i);
        if (fd >= 0 && pl_fsync(fd) != 0)
            return -1;
        dir = dir || f.created;
    }
    // The files of a group lie in one directory (the journal's).
    if (dir && pl_syncdir(g->path) != 0)
        return -1;
    // The files are whole on the disk: the journal is done with.
    return end_txn(g, true) ? 0 : -1;
}

int pl_jnl_rollback(pl_jnl *g)
{
    if (g->foreign)
        return 0;
    g->dead = true;
    if (!g->txn)
        return 0;
    g->inside = true;
    int r = put_back(g, g->jfd);
    g->inside = false;
    // A journal that is not whole cannot be: its header was synced when the
    // transaction began. The journal stays for the next open.
    return r > 0 && end_txn(g, false) ? 0 : -1;
}

int pl_jnl_detach(pl_jnl *g)
{
    if (--g->users > 0)
        return 0;
    int r = 0;
    bool keep = g->foreign;
    if (g->txn && !g->foreign && pl_jnl_rollback(g) != 0) {
        r = -1;
        keep = true; // for the next open to put the files back
    }
    if (g->jfd >= 0) {
        if (g->foreign)
            ::close(g->jfd); // the number only: the parent's file is untouched
        else if (pl_close(g->jfd) != 0)
            r = -1;
        if (!keep && (pl_unlink(g->path) != 0 || pl_syncdir(g->path) != 0))
            r = -1;
    }
    for (int fd = 0; fd < JNL_MAX_FDS; fd++)
        if (fds[fd].g == g) {
            fds[fd].g = nullptr;
            jnl_watched[fd] = 0;
        }
    for (pl_jnl **pp = &groups; *pp; pp = &(*pp)->next)
        if (*pp == g) {
            *pp = g->next;
            break;
        }
    for (int i = 0; i < g->n; i++) {
        std::free(g->f[i].path);
        std::free(g->f[i].saved);
        std::free(g->f[i].durable);
    }
    std::free(g->buf);
    std::free(g->path);
    std::free(g);
    return r;
}

pl_jnl *pl_jnl_of(int fd)
{
    return jnl_watch(fd) ? fds[fd].g : nullptr;
}

int pl_jnl_save(int fd, std::int32_t off, unsigned n)
{
    if (!jnl_watch(fd))
        return 0;
    pl_jnl *g = fds[fd].g;
    int i = fds[fd].file;
    if (g->inside || g->foreign || off >= g->f[i].committed)
        return 0;
    if (g->dead) {
        errno = EIO;
        return -1;
    }
    g->inside = true;
    bool ok = (g->txn || begin(g)) && save_range(g, i, fd, off, n);
    g->inside = false;
    return ok ? 0 : die(g);
}
