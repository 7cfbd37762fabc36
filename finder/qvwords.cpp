// qvwords.cpp -- the shell searches' word file: mapped by its host path,
// its table checked when it is opened, each group checked at its first
// use, and a file cut under the mapping caught (qvs_guard). The layout
// and its checks are wflayout.h's; what is here is the mapping, the
// messages and the file changing while it is read.
#include "qvsearchint.h"

#include "wflayout.h"

#include <cerrno>
#include <csetjmp>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

// ---- The word file ---------------------------------------------------------------

namespace {

int damaged(qvs_words *w, const char *why)
{
    msg("%s: damaged word file: %s", w->path, why);
    qvs_close(w);
    return -1;
}

const char *not_regular(const struct stat &st)
{
    if (S_ISDIR(st.st_mode))
        return "it is a directory";
    if (S_ISFIFO(st.st_mode))
        return "it is a FIFO, not a regular file";
    if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode))
        return "it is a device, not a regular file";
    return "it is not a regular file";
}

std::int64_t mtime_ns(const struct stat &st)
{
    return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
}

void shorter(const qvs_words *w)
{
    msg("%s: the word file became shorter while it was read (another program is changing it)", w->path);
}

} // namespace

int qvs_open(const char *path, qvs_words *w)
{
    std::memset(w, 0, sizeof *w);
    w->path = path;
    // Opened without waiting: a FIFO would wait in open for a writer.
    w->fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (w->fd < 0) {
        msg("cannot open the word file %s: %s", path, std::strerror(errno));
        return -1;
    }
    struct stat st;
    bool got = fstat(w->fd, &st) == 0;
    bool regular = got && S_ISREG(st.st_mode);
    int flags = regular ? fcntl(w->fd, F_GETFL) : -1;
    if (!regular || flags < 0 || fcntl(w->fd, F_SETFL, flags & ~O_NONBLOCK) < 0) {
        msg("cannot read the word file %s: %s", path, got && !regular ? not_regular(st) : std::strerror(errno));
        qvs_close(w);
        return -1;
    }
    w->size = st.st_size;
    w->mtime = mtime_ns(st);
    // A file that cannot be a word file by its size alone is not mapped.
    if (const char *why = wf_size_fault(w->size))
        return damaged(w, why);
    // The file is mapped whole: a search looks only at the groups it needs,
    // and the pages it does not touch are never read. Reading the groups
    // into memory instead costs a fault and a page of zeros for each page
    // it fills: a search of a whole word file of 5 MB took 6.5 ms so, and
    // 2.3 ms mapped. The pages are left to the faults, each of which maps
    // the pages around it too: asking for a group's pages in one call
    // (populating them) walked them one at a time, and a search of the
    // whole file took 0.1 ms longer so. How much a fault maps also
    // depends on the pieces the file is cached in: the loader writes it
    // in pieces of 2 MiB (bldterms.cpp), which a file system that caches
    // in large pieces keeps, and a fault then maps a whole piece. Past the
    // file's end a mapping has no pages: a file cut since fstat is refused
    // here, and one cut later by qvs_guard.
    void *map = mmap(nullptr, static_cast<std::size_t>(w->size), PROT_READ, MAP_PRIVATE, w->fd, 0);
    if (map == MAP_FAILED) {
        msg("cannot read the word file %s: %s", path, std::strerror(errno));
        qvs_close(w);
        return -1;
    }
    w->map = static_cast<const char *>(map);
    if (fstat(w->fd, &st) != 0 || st.st_size < w->size) {
        shorter(w);
        qvs_close(w);
        return -1;
    }
    const unsigned char *bytes = reinterpret_cast<const unsigned char *>(w->map);
    if (const char *why = wf_check(bytes + w->size - WF_TABLE_BYTES, w->size, bytes, &w->groups))
        return damaged(w, why);
    return 1;
}

const char *qvs_group(qvs_words *w, int len, long *n)
{
    static const char none[1] = {0};
    *n = 0;
    if (len < WF_SHORTEST || len > QVS_MAXWORD || w->groups.from[len] == w->groups.to[len])
        return none;
    std::int64_t bytes = w->groups.to[len] - w->groups.from[len];
    const char *g = w->map + w->groups.from[len];
    if (!w->checked[len]) {
        if (!wf_group_sound(reinterpret_cast<const unsigned char *>(g), bytes, len)) {
            char why[64];
            std::snprintf(why, sizeof why, "its words of %d letters hold other bytes than A-Z", len);
            msg("%s: damaged word file: %s", w->path, why);
            return nullptr;
        }
        w->checked[len] = 1;
    }
    *n = static_cast<long>(bytes / (len + 1));
    return g;
}

int qvs_unchanged(qvs_words *w)
{
    struct stat st;
    if (fstat(w->fd, &st) == 0 && st.st_size == w->size && mtime_ns(st) == w->mtime)
        return 1;
    msg("%s: the word file changed while it was read (another program is changing it)", w->path);
    return -1;
}

void qvs_close(qvs_words *w)
{
    if (w->map)
        munmap(const_cast<char *>(w->map), static_cast<std::size_t>(w->size));
    w->map = nullptr;
    if (w->fd >= 0)
        close(w->fd);
    w->fd = -1;
}

// ---- Where the word file is --------------------------------------------------------

namespace {

bool exists(const char *path)
{
    struct stat st;
    return stat(path, &st) == 0;
}

} // namespace

const char *qvs_default_words(char *buf, std::size_t size)
{
    if (exists("words"))
        return "words";
    const char *home = std::getenv("QVF_HOME");
    if (home && *home) {
        std::snprintf(buf, size, "%s/words", home);
        if (exists(buf))
            return buf;
    }
    home = std::getenv("HOME");
    if (home && *home) {
        std::snprintf(buf, size, "%s/.qvf/words", home);
        if (exists(buf))
            return buf;
    }
    return nullptr;
}

// ---- A word file cut while it is mapped -------------------------------------------

namespace {

// The word file that qvs_guard watches, and where a bus error on its
// mapping goes back to.
struct {
    const qvs_words *w;
    sigjmp_buf *back;
} guarded;

void on_bus(int sig, siginfo_t *si, void *)
{
    const qvs_words *w = guarded.w;
    auto at = static_cast<const char *>(si->si_addr);
    if (si->si_code > 0 && guarded.back && w && w->map && at >= w->map && at < w->map + w->size)
        siglongjmp(*guarded.back, 1);
    // Any other bus error, or one sent by a program, is what it would have
    // been: it ends the program when the handler returns.
    signal(sig, SIG_DFL);
    raise(sig);
}

} // namespace

int qvs_guard(qvs_words *w, int (*fn)(void *), void *arg, int *result)
{
    struct sigaction sa, old;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_sigaction = on_bus;
    sa.sa_flags = SA_SIGINFO;
    sigemptyset(&sa.sa_mask);
    if (sigaction(SIGBUS, &sa, &old) != 0) {
        *result = fn(arg); // unguarded, as it would be anyway
        return 1;
    }
    sigjmp_buf back;
    if (sigsetjmp(back, 1) != 0) {
        guarded.w = nullptr;
        guarded.back = nullptr;
        sigaction(SIGBUS, &old, nullptr);
        shorter(w);
        return -1;
    }
    guarded.w = w;
    guarded.back = &back;
    *result = fn(arg);
    guarded.w = nullptr;
    guarded.back = nullptr;
    sigaction(SIGBUS, &old, nullptr);
    return 1;
}
