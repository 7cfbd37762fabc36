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
#include <initializer_list>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/vfs.h>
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
// Such a handle also reads through a cache of the file's pages: aligned
// stretches of page_size bytes, at most max_pages of them for all handles
// together, the least recently used given up first. Every write goes into
// the cached pages it touches, so a page always holds the file's bytes as
// this process wrote them; it spares the host the reads of what this
// process has just read or written. Overwrites may stay in the pages
// alone (keep_in_pages, below); all other writes go to the host at once.
// A page that holds the file's end is given up when a write grows the
// file through it, and every page a failed or short write touches is
// given up; a page that holds kept writes hands them to the host when it
// goes. Reads of big_read bytes or more go straight to the host, after
// the kept writes of the pages in their stretch.
constexpr int page_size = 4096;
constexpr int max_pages = 1024; // 4 MiB
constexpr std::size_t big_read = 16384;
constexpr int page_buckets = 2048;

struct page {
    int fd;               // the handle whose file it holds
    off_t start;          // a multiple of page_size
    ssize_t len;          // bytes of the file held from start (fewer at its end)
    bool dirty;           // holds bytes written to it that the host has not
    page *older, *newer;  // the list from the least recently used
    page *hnext;          // the next page in the same bucket
    unsigned char data[page_size];
};

struct page_cache {
    page *bucket[page_buckets];
    page *oldest, *newest;
    int count;            // pages allocated, at most max_pages
};

page_cache cache;

struct fpos {
    bool ours;   // the position below is the handle's
    bool sized;  // size below is the file's length; its reads use the cache
    off_t pos;
    off_t size;  // the file's length: as opened, then grown by our writes
    dev_t dev;   // which file it is, to find a second handle on it
    ino_t ino;
    int pages;   // pages of the cache that hold this handle's file
    int dirty;   // of them, pages holding writes the host has not had
    int lost;    // errno of a page write that failed, to report; or 0
    bool overwrite_safe; // the host's file system needs no new space to overwrite
    bool stream; // a stream's handle: its writes are never put off
    bool no_room; // the host sets no space aside for this file
    off_t room;  // the file has space set aside up to here (from size up)
    struct deferral *kept; // appends put off, or nullptr
};

constexpr int max_fds = 1024;
fpos fds[max_fds];

int bucket_of(int fd, off_t start)
{
    return static_cast<int>((static_cast<std::uint64_t>(start / page_size) * 31u + static_cast<unsigned>(fd)) %
                            page_buckets);
}

page *find_page(int fd, off_t start)
{
    for (page *g = cache.bucket[bucket_of(fd, start)]; g; g = g->hnext)
        if (g->fd == fd && g->start == start)
            return g;
    return nullptr;
}

void unlist(page *g)
{
    (g->older ? g->older->newer : cache.oldest) = g->newer;
    (g->newer ? g->newer->older : cache.newest) = g->older;
    g->older = g->newer = nullptr;
}

void list_newest(page *g)
{
    g->older = cache.newest;
    g->newer = nullptr;
    (cache.newest ? cache.newest->newer : cache.oldest) = g;
    cache.newest = g;
}

void unhash(page *g)
{
    for (page **pp = &cache.bucket[bucket_of(g->fd, g->start)]; *pp; pp = &(*pp)->hnext)
        if (*pp == g) {
            *pp = g->hnext;
            break;
        }
    fds[g->fd].pages--;
    g->fd = -1;
}

// Hand a page's kept writes to the host. On failure the bytes are lost
// and the handle remembers why, to report at its next flush or close.
void write_back(page *g)
{
    if (!g->dirty)
        return;
    g->dirty = false;
    fpos &p = fds[g->fd];
    p.dirty--;
    std::size_t done = 0, n = static_cast<std::size_t>(g->len);
    while (done < n) {
        ssize_t r = ::pwrite(g->fd, g->data + done, n - done, g->start + static_cast<off_t>(done));
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0) {
            p.lost = r < 0 ? errno : ENOSPC;
            return;
        }
        done += static_cast<std::size_t>(r);
    }
}

// Give a page up: it goes to the oldest end, holding nothing, to be taken
// first. Its kept writes go to the host first.
void drop_page(page *g)
{
    write_back(g);
    unhash(g);
    unlist(g);
    g->newer = cache.oldest;
    (cache.oldest ? cache.oldest->older : cache.newest) = g;
    cache.oldest = g;
}

void drop_pages(int fd)
{
    if (fds[fd].pages == 0)
        return;
    for (page *g = cache.newest; g && fds[fd].pages > 0;) {
        page *next = g->older;
        if (g->fd == fd)
            drop_page(g);
        g = next;
    }
}

// A page to fill: a new one while there are fewer than max_pages, else
// the least recently used. The cache is no layer's data: its memory comes
// from the host directly, and without it reads simply go to the host.
page *take_page()
{
    page *g;
    if (cache.count < max_pages && !(cache.oldest && cache.oldest->fd < 0) &&
        (g = static_cast<page *>(std::malloc(sizeof(page))))) {
        cache.count++;
        g->older = g->newer = nullptr;
    } else {
        g = cache.oldest;
        if (!g)
            return nullptr;
        if (g->fd >= 0) {
            write_back(g);
            unhash(g);
        }
        unlist(g);
    }
    g->fd = -1;
    g->dirty = false;
    return g;
}

// The page of fd's file at start, read from the host when it is not
// cached; nullptr with errno set when the read fails.
page *get_page(int fd, fpos &p, off_t start)
{
    page *g = find_page(fd, start);
    if (g) {
        if (cache.newest != g) {
            unlist(g);
            list_newest(g);
        }
        return g;
    }
    g = take_page();
    if (!g) {
        errno = ENOMEM;
        return nullptr;
    }
    ssize_t r;
    do
        r = ::pread(fd, g->data, page_size, start);
    while (r < 0 && errno == EINTR);
    if (r < 0) {
        int e = errno;
        g->newer = cache.oldest;
        (cache.oldest ? cache.oldest->older : cache.newest) = g;
        cache.oldest = g;
        errno = e;
        return nullptr;
    }
    g->fd = fd;
    g->start = start;
    g->len = r;
    page **head = &cache.bucket[bucket_of(fd, start)];
    g->hnext = *head;
    *head = g;
    p.pages++;
    list_newest(g);
    return g;
}

// Read n bytes at p.pos through the cache. Like the host: fewer at the end
// of the file, -1 only when nothing could be read.
ssize_t cached_read(int fd, fpos &p, unsigned char *buf, std::size_t n)
{
    std::size_t done = 0;
    while (done < n) {
        off_t at = p.pos + static_cast<off_t>(done);
        if (at >= p.size)
            break;
        off_t start = at - at % page_size;
        page *g = get_page(fd, p, start);
        if (!g) {
            if (done == 0)
                return -1;
            break;
        }
        off_t have = start + g->len - at;
        if (have <= 0)
            break;
        std::size_t m = static_cast<std::size_t>(have) < n - done ? static_cast<std::size_t>(have) : n - done;
        std::memcpy(buf + done, g->data + (at - start), m);
        done += m;
        if (g->len < page_size)
            break;
    }
    p.pos += static_cast<off_t>(done);
    return static_cast<ssize_t>(done);
}

// Copy into page g the bytes of a write of data at pos that lie in it,
// before upto.
void put_bytes(page *g, off_t pos, const unsigned char *data, off_t upto)
{
    off_t from = pos > g->start ? pos : g->start;
    off_t to = upto < g->start + g->len ? upto : g->start + g->len;
    if (to > from)
        std::memcpy(g->data + (from - g->start), data + (from - pos), static_cast<std::size_t>(to - from));
}

// After a write of n bytes at p.pos of which r reached the file (-1:
// none): the cached pages it touches take the bytes, or are given up when
// the write failed or fell short; the page that held the file's end goes
// when the file grows, since the bytes behind that end (written, or a hole
// of zeros) are not in it. Pages past the end are never cached.
void written(int fd, const fpos &p, const unsigned char *data, std::size_t n, ssize_t r)
{
    if (p.pages == 0)
        return;
    off_t pos = p.pos, end = pos + static_cast<off_t>(n);
    if (r > 0 && pos + r > p.size)
        if (page *g = find_page(fd, p.size - p.size % page_size))
            drop_page(g);
    off_t got = r > 0 ? pos + r : pos; // the bytes that reached the file end here
    for (off_t start = pos - pos % page_size; start < end && start < p.size; start += page_size) {
        page *g = find_page(fd, start);
        if (!g)
            continue;
        put_bytes(g, pos, data, got);
        if (r != static_cast<ssize_t>(n))
            drop_page(g);
    }
}

fpos *our_pos(int fd)
{
    return fd >= 0 && fd < max_fds && fds[fd].ours ? &fds[fd] : nullptr;
}

// A write of n bytes at p.pos over bytes the host's file already has, all
// of them in cached pages, on a file system that overwrites in place: the
// bytes go into the pages only, which the host gets when they leave the
// cache, at pl_flush_files, at close and at exit. Such an overwrite asks
// the disk for no space, so it cannot meet a full disk later that it would
// not have met now. True when the write was taken so.
bool keep_in_pages(int fd, fpos &p, off_t host_end, const unsigned char *buf, std::size_t n)
{
    off_t pos = p.pos, end = pos + static_cast<off_t>(n);
    if (!p.sized || p.stream || !p.overwrite_safe || n == 0 || end > host_end || p.pages == 0)
        return false;
    off_t first = pos - pos % page_size, last = (end - 1) - (end - 1) % page_size;
    if (last - first > page_size)
        return false;
    page *g1 = find_page(fd, first);
    page *g2 = last == first ? g1 : find_page(fd, last);
    if (!g1 || !g2 || end > g2->start + g2->len || (g1 != g2 && g1->len < page_size))
        return false;
    for (page *g : {g1, g2}) {
        put_bytes(g, pos, buf, end);
        if (!g->dirty) {
            g->dirty = true;
            p.dirty++;
        }
        if (g1 == g2)
            break;
    }
    return true;
}

// ---- Appends put off
//
// A handle that alone writes its file may keep back what it appends, up to
// keep_size bytes, and hand it to the host in one write: when a write does
// not go right behind it, before any read of the file, at close, at
// pl_flush_files, and at exit. Before a byte is kept back the host sets
// space aside for it beyond the end (the file's length unchanged), and the
// process's file size limit is looked at, so that a full disk or the limit
// is still reported by the very write that meets it: that write goes to the
// host at once. A host that sets no space aside has nothing put off.
// Streams never put writes off: stdio's last flush at exit comes after
// ours.
constexpr std::size_t keep_size = 65536;
constexpr off_t room_step = 1 << 20;
constexpr int max_kept = 4;

struct deferral {
    int fd;              // the handle keeping it, or -1
    off_t start;         // where its bytes go in the file
    std::size_t len;
    unsigned char *data; // keep_size bytes, allocated at first use
};

deferral keeps[max_kept] = {{-1, 0, 0, nullptr}, {-1, 0, 0, nullptr}, {-1, 0, 0, nullptr}, {-1, 0, 0, nullptr}};

// Make sure the file has space set aside up to end (the bytes kept back
// start at from, where the host's file ends).
bool room_for(int fd, fpos &p, off_t from, off_t end)
{
    if (end <= p.room)
        return true;
    if (p.no_room)
        return false;
    // The file size limit, looked at again with each stretch set aside:
    // the room never reaches past it.
    struct rlimit lim;
    if (getrlimit(RLIMIT_FSIZE, &lim) != 0)
        return false;
    off_t limit = lim.rlim_cur == RLIM_INFINITY || lim.rlim_cur > static_cast<rlim_t>(INT64_MAX)
                      ? INT64_MAX
                      : static_cast<off_t>(lim.rlim_cur);
    if (end > limit)
        return false;
    off_t at = p.room > from ? p.room : from;
    off_t len = end - at > room_step ? end - at : room_step;
    if (len > limit - at)
        len = limit - at;
    int r;
    do
        r = ::fallocate(fd, FALLOC_FL_KEEP_SIZE, at, len);
    while (r != 0 && errno == EINTR);
    if (r != 0) {
        if (errno != ENOSPC && errno != EDQUOT)
            p.no_room = true; // not a passing state of the disk: do not ask again
        return false;
    }
    p.room = at + len;
    return true;
}

// Hand what fd keeps back to the host. 0, or -1 with errno set: the kept
// bytes that did not reach the file are lost, the length is what the host
// has, and the handle's cached pages are given up.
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
            drop_pages(fd);
            errno = e;
            return -1;
        }
        done += static_cast<std::size_t>(r);
    }
    return 0;
}

// Hand everything fd keeps back to the host: its appends and its pages'
// writes. 0, or -1 with errno set (also for a page write that failed
// earlier, reported once).
int settle_all(int fd, fpos &p)
{
    int r = settle(fd, p);
    int e = errno;
    for (page *g = cache.newest; g && p.dirty > 0; g = g->older)
        if (g->fd == fd)
            write_back(g);
    if (p.lost) {
        e = p.lost;
        p.lost = 0;
        r = -1;
    }
    errno = e;
    return r;
}

// A handle stops being the file's only writer, or closes: what it kept
// back goes to the file, and space set aside beyond the end (which only a
// cut to the length, known exactly while it was the only writer, gives
// back) goes back to the disk.
void give_up_room(int fd, fpos &p)
{
    settle_all(fd, p);
    if (p.room > p.size)
        (void)::ftruncate(fd, p.size);
    p.room = p.size;
}

void settle_all_at_exit()
{
    pl_flush_files();
}

// A child of fork shares every file with its parent: what the parent kept
// back is the parent's to write, and no handle is any longer the only one
// on its file, so the child keeps no pages and puts nothing off.
void forget_in_child()
{
    for (deferral &d : keeps)
        if (d.fd >= 0) {
            fds[d.fd].kept = nullptr;
            d.fd = -1;
        }
    for (page *g = cache.newest; g; g = g->older)
        if (g->dirty) {
            g->dirty = false;
            fds[g->fd].dirty--;
        }
    for (int fd = 0; fd < max_fds; fd++) {
        drop_pages(fd);
        fds[fd].sized = false;
    }
}

// Before the first page is cached or the first write kept back: what is
// kept back is written at exit, and a child of fork starts afresh. False
// when that could not be arranged: then nothing is cached or kept.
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
    if (!room_for(fd, p, d ? d->start : p.size, p.pos + static_cast<off_t>(n)))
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

int px_open(const char *path, int flags, int mode)
{
    int fd;
    do
        fd = ::open(path, flags | O_CLOEXEC, mode);
    while (fd < 0 && errno == EINTR);
    if (fd >= 0 && fd < max_fds) {
        struct stat st;
        fpos &p = fds[fd];
        // None: a handle's pages and kept writes go at its close, unless
        // the number was closed behind the table's back.
        drop_pages(fd);
        for (deferral &d : keeps)
            if (d.fd == fd)
                d.fd = -1;
        p.ours = !(flags & O_APPEND) && fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
        p.pos = 0;
        p.sized = p.ours && (flags & O_ACCMODE) != O_RDONLY;
        p.stream = p.no_room = false;
        p.kept = nullptr;
        p.dirty = p.lost = 0;
        // Overwrites are kept only where they cannot need new space: on a
        // file system that overwrites in place, in a file with no holes
        // (as many bytes on the disk as it is long; a write past the end
        // makes a hole and ends the keeping).
        struct statfs fs;
        p.overwrite_safe = p.ours && fstatfs(fd, &fs) == 0 &&
                           (fs.f_type == 0xEF53 /* ext2, ext3, ext4 */ || fs.f_type == 0x01021994 /* tmpfs */) &&
                           static_cast<off_t>(st.st_blocks) * 512 >= st.st_size;
        if (p.ours) {
            p.dev = st.st_dev;
            p.ino = st.st_ino;
            // Two handles on one file: neither can know the other's writes.
            // What the other kept back goes to the file first.
            for (int q = 0; q < max_fds; q++)
                if (q != fd && fds[q].ours && fds[q].dev == p.dev && fds[q].ino == p.ino) {
                    if (fds[q].sized) {
                        give_up_room(q, fds[q]);
                        if (fstat(fd, &st) != 0)
                            st.st_size = fds[q].size;
                    }
                    fds[q].sized = p.sized = false;
                    drop_pages(q);
                }
            p.size = p.room = st.st_size;
        }
    }
    return fd;
}

int px_close(int fd)
{
    int failed = 0, e = 0;
    if (fpos *p = our_pos(fd)) {
        if (settle_all(fd, *p) != 0) {
            failed = 1;
            e = errno;
        }
        if (p->sized)
            give_up_room(fd, *p);
        p->ours = p->sized = false;
        drop_pages(fd);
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
    if (p && settle(fd, *p) != 0)
        return -1;
    if (p && p->sized && n < big_read && hook_once())
        return cached_read(fd, *p, static_cast<unsigned char *>(buf), n);
    // Straight from the host: the pages' kept writes in that stretch go
    // there first.
    if (p && p->dirty > 0) {
        off_t end = p->pos + static_cast<off_t>(n);
        for (page *g = cache.newest; g && p->dirty > 0; g = g->older)
            if (g->fd == fd && g->start < end && g->start + page_size > p->pos)
                write_back(g);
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
    if (p && keep_in_pages(fd, *p, p->kept ? p->kept->start : p->size, static_cast<const unsigned char *>(buf), n)) {
        p->pos += static_cast<off_t>(n);
        return static_cast<ssize_t>(n);
    }
    if (p && put_off(fd, *p, buf, n)) {
        r = static_cast<ssize_t>(n);
    } else {
        if (p && settle(fd, *p) != 0)
            return -1;
        if (p && p->pos > p->size)
            p->overwrite_safe = false; // the bytes between are a hole
        do
            r = p ? ::pwrite(fd, buf, n, p->pos) : ::write(fd, buf, n);
        while (r < 0 && errno == EINTR);
    }
    if (p && p->sized)
        written(fd, *p, static_cast<const unsigned char *>(buf), n, r);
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

int pl_flush_files()
{
    int r = 0;
    for (int fd = 0; fd < max_fds; fd++)
        if (fds[fd].ours && (fds[fd].kept || fds[fd].dirty || fds[fd].lost) && settle_all(fd, fds[fd]) != 0)
            r = -1;
    return r;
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
