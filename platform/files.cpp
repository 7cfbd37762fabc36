// files.cpp -- low-level files and streams by DOS path, over the host table.
//
// pl_creat, pl_open, pl_lseek, pl_read, pl_write, pl_close and pl_unlink are
// the DOS-style file calls the layers use; each maps its path with
// pl_hostpath and calls the installed pl_filetab. Streams are stdio streams
// whose I/O runs through the same table (a cookie stream per pl_fopen).
#include "files.h"

#include "heap.h"
#include "jnlint.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

// ---- The POSIX table -----------------------------------------------------------

namespace {

// Regular files keep their position here rather than in the host, and
// transfer with positional reads and writes: a block transfer, which the
// layers do as a seek and then a read or write, costs one system call
// instead of two. A handle open for writing, the only one this process has
// on its file, keeps the file's length too, so that finding the end for an
// append asks nothing of the host: such a file changes through this handle
// only (a writer holds its database alone). Streams open for appending,
// pipes, terminals and devices, and handles beyond the table keep the
// host's own position.
//
// Such a handle may also keep back what it appends (below). Nothing else
// is kept: every other write goes to the host at once, every read is the
// host's, and no file data is cached here (the buffer pool is the one
// cache of the index files).
struct fpos {
    bool ours;   // the position below is the handle's
    bool sized;  // size below is the file's length; its appends may be kept
    off_t pos;
    off_t size;  // the file's length: as opened, then grown by our writes
    dev_t dev;   // which file it is, to find a second handle on it
    ino_t ino;
    bool stream; // a stream's handle: its writes are never put off
    struct deferral *kept; // appends put off, or nullptr
};

constexpr int max_fds = 1024;
fpos fds[max_fds];

fpos *our_pos(int fd)
{
    return fd >= 0 && fd < max_fds && fds[fd].ours ? &fds[fd] : nullptr;
}

// ---- Appends put off
//
// A handle that alone writes its file may keep back what it appends, up to
// keep_size bytes, and hand it to the host in one write: before a read or
// a write that reaches into or past the kept bytes (a write right behind
// them is kept too, while there is room), before a seek to the end, a sync
// or a cut of the file, at close, at pl_flush_files, and at exit. Reads and
// writes wholly in front of them leave them kept. A write the host
// refuses then (a full disk) fails the call that hands it over, and the
// handle's length is what the host holds; a database's commit hands
// everything over before it syncs, so such a failure fails the commit and
// the journal puts the files back. Streams never put writes off: stdio's
// last flush at exit comes after ours.
constexpr std::size_t keep_size = 65536;
constexpr int max_kept = 4;

struct deferral {
    int fd;              // the handle keeping it, or -1
    off_t start;         // where its bytes go in the file
    std::size_t len;
    unsigned char *data; // keep_size bytes, allocated at first use
};

deferral keeps[max_kept] = {{-1, 0, 0, nullptr}, {-1, 0, 0, nullptr}, {-1, 0, 0, nullptr}, {-1, 0, 0, nullptr}};

// Hand what fd keeps back to the host. 0, or -1 with errno set: the kept
// bytes that did not reach the file are lost, and the length is what the
// host has.
int settle(int fd, fpos &p)
{
    deferral *d = p.kept;
    if (!d)
        return 0;
    p.kept = nullptr;
    d->fd = -1;
    std::size_t done = 0;
    while (done < d->len) {
        ssize_t r = ::pwrite(fd, d->data + done, d->len - done, d->start + static_cast<off_t>(done));
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0) {
            int e = r < 0 ? errno : ENOSPC;
            p.size = d->start + static_cast<off_t>(done);
            errno = e;
            return -1;
        }
        done += static_cast<std::size_t>(r);
    }
    return 0;
}

void settle_all_at_exit()
{
    pl_flush_files();
}

// A child of fork shares every file with its parent: what the parent kept
// back is the parent's to write, and no handle is any longer the only one
// on its file, so the child puts nothing off.
void forget_in_child()
{
    for (deferral &d : keeps)
        if (d.fd >= 0) {
            fds[d.fd].kept = nullptr;
            d.fd = -1;
        }
    for (fpos &p : fds)
        p.sized = false;
}

// Before the first write is kept back: what is kept back is written at
// exit, and a child of fork starts afresh. False when that could not be
// arranged: then nothing is kept.
bool hook_once()
{
    static int state = 0; // 0 not yet, 1 done, -1 failed
    if (state == 0)
        state = std::atexit(settle_all_at_exit) == 0 && pthread_atfork(nullptr, nullptr, forget_in_child) == 0 ? 1 : -1;
    return state == 1;
}

// Keep the n bytes of buf that fd writes at p.pos back, if that may be
// done: true when they were taken.
bool put_off(int fd, fpos &p, const void *buf, std::size_t n)
{
    if (!p.sized || p.stream || p.pos != p.size || n >= keep_size || !hook_once())
        return false;
    deferral *d = p.kept;
    if (d && d->len + n > keep_size)
        return false;
    if (!d) {
        for (deferral &k : keeps)
            if (k.fd < 0 && (k.data || (k.data = static_cast<unsigned char *>(std::malloc(keep_size))))) {
                d = &k;
                break;
            }
        if (!d)
            return false;
        d->fd = fd;
        d->start = p.pos;
        d->len = 0;
        p.kept = d;
    }
    std::memcpy(d->data + d->len, buf, n);
    d->len += n;
    return true;
}

// Whether n bytes at the handle's position lie wholly in front of what it
// keeps back: such a transfer meets none of the kept bytes, so they may
// stay kept. A pool that writes back an old block between two new ones
// then costs one write, not two.
bool clear_of_kept(const fpos &p, std::size_t n)
{
    return p.kept && p.pos <= p.kept->start && static_cast<off_t>(n) <= p.kept->start - p.pos;
}

int px_open(const char *path, int flags, int mode)
{
    int fd;
    do
        fd = ::open(path, flags | O_CLOEXEC, mode);
    while (fd < 0 && errno == EINTR);
    if (fd >= 0 && fd < max_fds) {
        struct stat st;
        fpos &p = fds[fd];
        // None: a handle's kept writes go at its close, unless the number
        // was closed behind the table's back.
        for (deferral &d : keeps)
            if (d.fd == fd)
                d.fd = -1;
        p.ours = !(flags & O_APPEND) && fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
        p.pos = 0;
        p.sized = p.ours && (flags & O_ACCMODE) != O_RDONLY;
        p.stream = false;
        p.kept = nullptr;
        if (p.ours) {
            p.dev = st.st_dev;
            p.ino = st.st_ino;
            // Two handles on one file: neither can know the other's writes.
            // What the other kept back goes to the file first.
            for (int q = 0; q < max_fds; q++)
                if (q != fd && fds[q].ours && fds[q].dev == p.dev && fds[q].ino == p.ino) {
                    if (fds[q].sized) {
                        settle(q, fds[q]);
                        if (fstat(fd, &st) != 0)
                            st.st_size = fds[q].size;
                    }
                    fds[q].sized = p.sized = false;
                }
            p.size = st.st_size;
        }
    }
    return fd;
}

int px_close(int fd)
{
    int failed = 0, e = 0;
    if (fpos *p = our_pos(fd)) {
        if (settle(fd, *p) != 0) {
            failed = 1;
            e = errno;
        }
        p->ours = p->sized = false;
    }
    int r = ::close(fd);
    if (failed) {
        errno = e;
        return -1;
    }
    return r;
}

// One transfer, as the host gives it; a signal that arrives first does not
// count as a failure. A regular file gives every byte asked for but at its
// end (reading) or when the disk is full (writing); a pipe or a terminal
// gives what it has, which is what a stream reading from one wants.
ssize_t px_read(int fd, void *buf, std::size_t n)
{
    fpos *p = our_pos(fd);
    if (p && !clear_of_kept(*p, n) && settle(fd, *p) != 0)
        return -1;
    ssize_t r;
    do
        r = p ? ::pread(fd, buf, n, p->pos) : ::read(fd, buf, n);
    while (r < 0 && errno == EINTR);
    if (p && r > 0)
        p->pos += r;
    return r;
}

ssize_t px_write(int fd, const void *buf, std::size_t n)
{
    fpos *p = our_pos(fd);
    ssize_t r;
    if (p && put_off(fd, *p, buf, n)) {
        r = static_cast<ssize_t>(n);
    } else {
        if (p && !clear_of_kept(*p, n) && settle(fd, *p) != 0)
            return -1;
        do
            r = p ? ::pwrite(fd, buf, n, p->pos) : ::write(fd, buf, n);
        while (r < 0 && errno == EINTR);
    }
    if (p && r > 0) {
        p->pos += r;
        if (p->sized && p->pos > p->size)
            p->size = p->pos;
    }
    return r;
}

// The host's rules: no position before the start, any position after the
// end (a write there leaves a hole, as on the host).
off_t px_lseek(int fd, off_t off, int whence)
{
    fpos *p = our_pos(fd);
    if (!p)
        return ::lseek(fd, off, whence);
    off_t base;
    switch (whence) {
    case SEEK_SET: base = 0; break;
    case SEEK_CUR: base = p->pos; break;
    case SEEK_END: {
        struct stat st;
        if (!p->sized && fstat(fd, &st) != 0)
            return -1;
        base = p->sized ? p->size : st.st_size;
        break;
    }
    default: errno = EINVAL; return -1;
    }
    if (off > 0 ? base > INT64_MAX - off : base + off < 0) {
        errno = off > 0 ? EOVERFLOW : EINVAL;
        return -1;
    }
    p->pos = base + off;
    return p->pos;
}

int px_unlink(const char *path)
{
    return ::unlink(path);
}

// A build for measuring what syncs cost (QV_NO_SYNC) skips them; nothing
// else may use it.
int sync_fd(int fd)
{
#ifdef QV_NO_SYNC
    (void)fd;
    return 0;
#endif
    int r;
    do
        r = ::fsync(fd);
    while (r != 0 && errno == EINTR);
    return r;
}

int px_fsync(int fd)
{
    fpos *p = our_pos(fd);
    if (p && settle(fd, *p) != 0)
        return -1;
    return sync_fd(fd);
}

int px_ftruncate(int fd, off_t len)
{
    fpos *p = our_pos(fd);
    if (p && settle(fd, *p) != 0)
        return -1;
    int r;
    do
        r = ::ftruncate(fd, len);
    while (r != 0 && errno == EINTR);
    if (r == 0 && p && p->sized)
        p->size = len;
    return r;
}

int px_rename(const char *from, const char *to)
{
    return ::rename(from, to);
}

// A directory is synced through a handle of its own, opened for reading.
int px_syncdir(const char *dir)
{
    int fd;
    do
        fd = ::open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return -1;
    int r = sync_fd(fd);
    int e = errno;
    ::close(fd);
    errno = e;
    return r;
}

const pl_filetab *files = &pl_posix_files;

// Map a DOS path into buf, or fail with errno set.
bool host(const char *path, char *buf)
{
    return pl_hostpath(path, buf, PATH_MAX) == 0;
}

} // namespace

const pl_filetab pl_posix_files = {px_open,  px_close,     px_read,   px_write,  px_lseek,
                                   px_unlink, px_fsync, px_ftruncate, px_rename, px_syncdir};

const pl_filetab *pl_set_files(const pl_filetab *tab)
{
    const pl_filetab *old = files;
    files = tab ? tab : &pl_posix_files;
    return old;
}

// ---- Low-level files ------------------------------------------------------------

int pl_creat(const char *path)
{
    char h[PATH_MAX];
    if (!host(path, h))
        return -1;
    if (jnl_before_create(h) != 0)
        return -1;
    int fd = files->open(h, O_RDWR | O_CREAT | O_TRUNC, 0666);
    if (fd >= 0)
        jnl_opened(fd, h, true);
    return fd;
}

int pl_open(const char *path)
{
    char h[PATH_MAX];
    if (!host(path, h))
        return -1;
    int fd = files->open(h, O_RDWR, 0);
    if (fd >= 0)
        jnl_opened(fd, h, false);
    return fd;
}

std::int32_t pl_lseek(int fd, std::int32_t off, int whence)
{
    if (whence != SEEK_SET && whence != SEEK_CUR && whence != SEEK_END) {
        errno = EINVAL;
        return -1;
    }
    off_t r = files->lseek(fd, off, whence);
    if (r < 0)
        return -1;
    if (r > INT32_MAX) {
        errno = EOVERFLOW;
        return -1;
    }
    return static_cast<std::int32_t>(r);
}

std::int32_t pl_tell(int fd)
{
    return pl_lseek(fd, 0, SEEK_CUR);
}

int pl_read(int fd, void *buf, unsigned n)
{
    if (n > INT_MAX)
        n = INT_MAX;
    ssize_t r = files->read(fd, buf, n);
    return r < 0 ? -1 : static_cast<int>(r);
}

int pl_write(int fd, const void *buf, unsigned n)
{
    if (n > INT_MAX)
        n = INT_MAX;
    if (!jnl_watch(fd)) {
        ssize_t r = files->write(fd, buf, n);
        return r < 0 ? -1 : static_cast<int>(r);
    }
    // A file of a journal group: the group sees every write first.
    off_t pos = files->lseek(fd, 0, SEEK_CUR);
    if (pos < 0 || jnl_before_write(fd, pos, n) != 0)
        return -1;
    ssize_t r = files->write(fd, buf, n);
    jnl_after_write(fd, pos, r);
    return r < 0 ? -1 : static_cast<int>(r);
}

int pl_flush_files()
{
    int r = 0;
    for (deferral &d : keeps)
        if (d.fd >= 0 && settle(d.fd, fds[d.fd]) != 0)
            r = -1;
    return r;
}

int pl_close(int fd)
{
    jnl_closing(fd);
    return files->close(fd) < 0 ? -1 : 0;
}

int pl_unlink(const char *path)
{
    char h[PATH_MAX];
    if (!host(path, h))
        return -1;
    return files->unlink(h) < 0 ? -1 : 0;
}

int pl_fsync(int fd)
{
    return files->fsync(fd) < 0 ? -1 : 0;
}

int pl_ftruncate(int fd, std::int32_t len)
{
    if (len < 0) {
        errno = EINVAL;
        return -1;
    }
    if (jnl_watch(fd) && jnl_before_truncate(fd, len) != 0)
        return -1;
    if (files->ftruncate(fd, len) < 0)
        return -1;
    if (jnl_watch(fd))
        jnl_truncated(fd, len);
    return 0;
}

int pl_rename(const char *from, const char *to)
{
    char hf[PATH_MAX], ht[PATH_MAX];
    if (!host(from, hf) || !host(to, ht))
        return -1;
    return files->rename(hf, ht) < 0 ? -1 : 0;
}

int pl_hostdir(const char *dospath, char *out, std::size_t size)
{
    if (pl_hostpath(dospath, out, size) != 0)
        return -1;
    char *slash = std::strrchr(out, '/');
    if (!slash)
        std::strcpy(out, ".");
    else if (slash == out)
        out[1] = '\0';
    else
        *slash = '\0';
    return 0;
}

int pl_syncdir(const char *path)
{
    char h[PATH_MAX];
    if (pl_hostdir(path, h, sizeof h) != 0)
        return -1;
    return files->syncdir(h) < 0 ? -1 : 0;
}

// ---- Streams ----------------------------------------------------------------------

namespace {

// One open stream: its handle, and its place on the list pl_fcloseall walks.
struct stream {
    stream *next;
    std::FILE *fp;
    int fd;
};

stream *streams = nullptr;

ssize_t st_read(void *c, char *buf, std::size_t n)
{
    return files->read(static_cast<stream *>(c)->fd, buf, n);
}

// stdio takes a count below n as a failed write; it must never see -1.
ssize_t st_write(void *c, const char *buf, std::size_t n)
{
    ssize_t r = files->write(static_cast<stream *>(c)->fd, buf, n);
    return r < 0 ? 0 : r;
}

int st_seek(void *c, off64_t *pos, int whence)
{
    off_t r = files->lseek(static_cast<stream *>(c)->fd, static_cast<off_t>(*pos), whence);
    if (r < 0)
        return -1;
    *pos = r;
    return 0;
}

int st_close(void *c)
{
    stream *s = static_cast<stream *>(c);
    for (stream **pp = &streams; *pp; pp = &(*pp)->next)
        if (*pp == s) {
            *pp = s->next;
            break;
        }
    int r = files->close(s->fd);
    pl_free(s);
    return r < 0 ? EOF : 0;
}

} // namespace

std::FILE *pl_fopen(const char *path, const char *mode)
{
    int flags;
    switch (mode[0]) {
    case 'r': flags = O_RDONLY; break;
    case 'w': flags = O_WRONLY | O_CREAT | O_TRUNC; break;
    case 'a': flags = O_WRONLY | O_CREAT | O_APPEND; break;
    default: errno = EINVAL; return nullptr;
    }
    if (std::strchr(mode, '+'))
        flags = (flags & ~(O_RDONLY | O_WRONLY)) | O_RDWR;

    char h[PATH_MAX];
    if (!host(path, h))
        return nullptr;
    stream *s = static_cast<stream *>(pl_malloc(sizeof(stream)));
    if (!s) {
        errno = ENOMEM;
        return nullptr;
    }
    s->fd = files->open(h, flags, 0666);
    if (s->fd < 0) {
        pl_free(s);
        return nullptr;
    }
    if (s->fd < max_fds)
        fds[s->fd].stream = true;
    // DOS opens no directory as a file; the host would, and fail each read.
    struct stat st;
    if (fstat(s->fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        files->close(s->fd);
        pl_free(s);
        errno = EISDIR;
        return nullptr;
    }
    cookie_io_functions_t io = {st_read, st_write, st_seek, st_close};
    s->fp = fopencookie(s, mode, io);
    if (!s->fp) {
        files->close(s->fd);
        pl_free(s);
        return nullptr;
    }
    s->next = streams;
    streams = s;
    return s->fp;
}

int pl_fcloseall()
{
    int n = 0;
    while (streams) {
        std::fclose(streams->fp); // st_close unlinks it
        n++;
    }
    return n;
}
