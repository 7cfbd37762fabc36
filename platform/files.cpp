// files.cpp -- low-level files and streams by DOS path, over the host table.
//
// pl_creat, pl_open, pl_lseek, pl_read, pl_write, pl_close and pl_unlink are
// the DOS-style file calls the layers use; each maps its path with
// pl_hostpath and calls the installed pl_filetab. Streams are stdio streams
// whose I/O runs through the same table (a cookie stream per pl_fopen).
#include "files.h"

#include "heap.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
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
// Such a handle may also have a read-ahead window: a read of a few bytes
// (a record's length field, a record) fetches the aligned stretch of the
// file around it, and the reads that follow nearby are served from it.
// Every write through the handle that touches the stretch, or grows the
// file past what it held, empties it. Whole blocks and larger reads go
// straight to the host.
constexpr int win_size = 4096;
constexpr std::size_t win_below = 512; // reads shorter than this use the window
constexpr int max_wins = 8;

struct window {
    int fd;      // the handle using it, or -1
    bool full;   // start and len below describe data
    off_t start; // a multiple of win_size
    ssize_t len; // bytes of the file held from start (fewer at its end)
    unsigned char data[win_size];
};

window wins[max_wins];

struct fpos {
    bool ours;   // the position below is the handle's
    bool sized;  // size below is the file's length
    off_t pos;
    off_t size;  // the file's length: as opened, then grown by our writes
    dev_t dev;   // which file it is, to find a second handle on it
    ino_t ino;
    window *win; // its read-ahead window, or nullptr
};

constexpr int max_fds = 1024;
fpos fds[max_fds];

void drop_window(fpos &p)
{
    if (p.win)
        p.win->fd = -1;
    p.win = nullptr;
}

void take_window(int fd, fpos &p)
{
    static bool ready = false;
    if (!ready) {
        for (window &w : wins)
            w.fd = -1;
        ready = true;
    }
    for (window &w : wins)
        if (w.fd < 0) {
            w.fd = fd;
            w.full = false;
            p.win = &w;
            return;
        }
}

fpos *our_pos(int fd)
{
    return fd >= 0 && fd < max_fds && fds[fd].ours ? &fds[fd] : nullptr;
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
        p.ours = !(flags & O_APPEND) && fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
        p.pos = 0;
        p.sized = p.ours && (flags & O_ACCMODE) != O_RDONLY;
        p.win = nullptr;
        if (p.ours) {
            p.size = st.st_size;
            p.dev = st.st_dev;
            p.ino = st.st_ino;
            // Two handles on one file: neither can know the other's writes.
            for (fpos &q : fds)
                if (&q != &p && q.ours && q.dev == p.dev && q.ino == p.ino) {
                    q.sized = p.sized = false;
                    drop_window(q);
                }
            if (p.sized)
                take_window(fd, p);
        }
    }
    return fd;
}

int px_close(int fd)
{
    if (fpos *p = our_pos(fd)) {
        p->ours = false;
        drop_window(*p);
    }
    return ::close(fd);
}

// One transfer, as the host gives it; a signal that arrives first does not
// count as a failure. A regular file gives every byte asked for but at its
// end (reading) or when the disk is full (writing); a pipe or a terminal
// gives what it has, which is what a stream reading from one wants.
ssize_t px_read(int fd, void *buf, std::size_t n)
{
    fpos *p = our_pos(fd);
    if (p && p->win && n < win_below) {
        window *w = p->win;
        off_t start = p->pos - p->pos % win_size;
        if (p->pos + static_cast<off_t>(n) <= start + win_size) {
            if (!w->full || w->start != start) {
                ssize_t r;
                do
                    r = ::pread(fd, w->data, win_size, start);
                while (r < 0 && errno == EINTR);
                if (r < 0)
                    return r;
                w->full = true;
                w->start = start;
                w->len = r;
            }
            off_t have = w->start + w->len - p->pos;
            std::size_t m = have <= 0 ? 0 : (static_cast<std::size_t>(have) < n ? static_cast<std::size_t>(have) : n);
            std::memcpy(buf, w->data + (p->pos - start), m);
            p->pos += static_cast<off_t>(m);
            return static_cast<ssize_t>(m);
        }
    }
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
    do
        r = p ? ::pwrite(fd, buf, n, p->pos) : ::write(fd, buf, n);
    while (r < 0 && errno == EINTR);
    if (p && r > 0) {
        window *w = p->win;
        if (w && w->full &&
            ((p->pos < w->start + win_size && p->pos + r > w->start) ||
             (w->len < win_size && p->pos + r > w->start + w->len)))
            w->full = false;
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

const pl_filetab *files = &pl_posix_files;

// Map a DOS path into buf, or fail with errno set.
bool host(const char *path, char *buf)
{
    return pl_hostpath(path, buf, PATH_MAX) == 0;
}

} // namespace

const pl_filetab pl_posix_files = {px_open, px_close, px_read, px_write, px_lseek, px_unlink};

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
    return files->open(h, O_RDWR | O_CREAT | O_TRUNC, 0666);
}

int pl_open(const char *path)
{
    char h[PATH_MAX];
    if (!host(path, h))
        return -1;
    return files->open(h, O_RDWR, 0);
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
    ssize_t r = files->write(fd, buf, n);
    return r < 0 ? -1 : static_cast<int>(r);
}

int pl_close(int fd)
{
    return files->close(fd) < 0 ? -1 : 0;
}

int pl_unlink(const char *path)
{
    char h[PATH_MAX];
    if (!host(path, h))
        return -1;
    return files->unlink(h) < 0 ? -1 : 0;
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
