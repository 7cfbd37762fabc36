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
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

// ---- The POSIX table -----------------------------------------------------------

namespace {

// Every call is the host's own, tried again when a signal interrupts it
// before anything happened. Nothing is kept back here and nothing is
// cached: what is not yet on a database's disk is the pager's (pager.h).

// Try a call again while a signal interrupts it before anything happened.
template <typename F> auto again(F call)
{
    decltype(call()) r;
    do
        r = call();
    while (r < 0 && errno == EINTR);
    return r;
}

int px_open(const char *path, int flags, int mode)
{
    return again([&] { return ::open(path, flags | O_CLOEXEC, mode); });
}

int px_close(int fd)
{
    return ::close(fd);
}

// One transfer, as the host gives it: a regular file gives every byte
// asked for but at its end (reading) or when the disk is full (writing); a
// pipe or a terminal gives what it has, which is what a stream reading
// from one wants.
ssize_t px_read(int fd, void *buf, std::size_t n)
{
    return again([&] { return ::read(fd, buf, n); });
}

ssize_t px_write(int fd, const void *buf, std::size_t n)
{
    return again([&] { return ::write(fd, buf, n); });
}

ssize_t px_pread(int fd, void *buf, std::size_t n, off_t off)
{
    return again([&] { return ::pread(fd, buf, n, off); });
}

ssize_t px_pwrite(int fd, const void *buf, std::size_t n, off_t off)
{
    return again([&] { return ::pwrite(fd, buf, n, off); });
}

off_t px_lseek(int fd, off_t off, int whence)
{
    return ::lseek(fd, off, whence);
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
    return again([&] { return ::fsync(fd); });
}

int px_fsync(int fd)
{
    return sync_fd(fd);
}

int px_ftruncate(int fd, off_t len)
{
    return again([&] { return ::ftruncate(fd, len); });
}

int px_rename(const char *from, const char *to)
{
    return ::rename(from, to);
}

// A directory is synced through a handle of its own, opened for reading.
int px_syncdir(const char *dir)
{
    int fd = again([&] { return ::open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
    if (fd < 0)
        return -1;
    int r = sync_fd(fd);
    int e = errno;
    ::close(fd);
    errno = e;
    return r;
}

int px_flock(int fd, int op)
{
    return again([&] { return ::flock(fd, op); });
}

const pl_filetab *files = &pl_posix_files;

// Map a DOS path into buf, or fail with errno set.
bool host(const char *path, char *buf)
{
    return pl_hostpath(path, buf, PATH_MAX) == 0;
}

} // namespace

const pl_filetab pl_posix_files = {px_open,   px_close, px_read,      px_write,  px_pread,   px_pwrite, px_lseek,
                                   px_unlink, px_fsync, px_ftruncate, px_rename, px_syncdir, px_flock};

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

int pl_creat_new(const char *path, int mode)
{
    char h[PATH_MAX];
    if (!host(path, h))
        return -1;
    int fd = files->open(h, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, mode);
    // The umask has no say: the file takes the bits it is given.
    if (fd >= 0 && ::fchmod(fd, static_cast<mode_t>(mode)) != 0) {
        int e = errno;
        files->close(fd);
        files->unlink(h);
        errno = e;
        return -1;
    }
    return fd;
}

int pl_open(const char *path)
{
    char h[PATH_MAX];
    if (!host(path, h))
        return -1;
    return files->open(h, O_RDWR, 0);
}

int pl_open_read(const char *path)
{
    char h[PATH_MAX];
    if (!host(path, h))
        return -1;
    return files->open(h, O_RDONLY, 0);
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

int pl_pread(int fd, std::int64_t off, void *buf, unsigned n)
{
    if (off < 0) {
        errno = EINVAL;
        return -1;
    }
    if (n > INT_MAX)
        n = INT_MAX;
    ssize_t r = files->pread(fd, buf, n, static_cast<off_t>(off));
    return r < 0 ? -1 : static_cast<int>(r);
}

int pl_pwrite(int fd, std::int64_t off, const void *buf, unsigned n)
{
    if (off < 0) {
        errno = EINVAL;
        return -1;
    }
    if (n > INT_MAX)
        n = INT_MAX;
    ssize_t r = files->pwrite(fd, buf, n, static_cast<off_t>(off));
    return r < 0 ? -1 : static_cast<int>(r);
}

std::int64_t pl_filesize(int fd)
{
    off_t r = files->lseek(fd, 0, SEEK_END);
    return r < 0 ? -1 : static_cast<std::int64_t>(r);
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

int pl_fsync(int fd)
{
    return files->fsync(fd) < 0 ? -1 : 0;
}

int pl_ftruncate(int fd, std::int64_t len)
{
    if (len < 0) {
        errno = EINVAL;
        return -1;
    }
    return files->ftruncate(fd, static_cast<off_t>(len)) < 0 ? -1 : 0;
}

int pl_flock(int fd, int op)
{
    return files->flock(fd, op) < 0 ? -1 : 0;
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

int pl_fileno(std::FILE *fp)
{
    for (stream *s = streams; s; s = s->next)
        if (s->fp == fp)
            return s->fd;
    return fp ? fileno(fp) : -1;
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
