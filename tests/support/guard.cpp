// guard.cpp -- in every test program that uses the support library: a write
// to a file of a journal group that does not come through the pager fails
// loudly. Such a write would change committed bytes that the journal never
// saw, and a crash after it could not be put back.
//
// The guard is the bottom of the stack of test tables (faults.h and
// crashfs.h install theirs over it), installed before any test runs.
#include "files.h"
#include "pager.h"

#include <cstdio>
#include <cstdlib>

namespace {

const pl_filetab *below = &pl_posix_files;

void bypassed(int fd, const char *what)
{
    std::fprintf(stderr, "guard: a %s of handle %d, a file of a journal group, did not come through the pager\n", what,
                 fd);
    std::abort();
}

ssize_t g_write(int fd, const void *buf, std::size_t n)
{
    if (pg_watched(fd) && !pg_writing())
        bypassed(fd, "write");
    return below->write(fd, buf, n);
}

ssize_t g_pwrite(int fd, const void *buf, std::size_t n, off_t off)
{
    if (pg_watched(fd) && !pg_writing())
        bypassed(fd, "write");
    return below->pwrite(fd, buf, n, off);
}

int g_ftruncate(int fd, off_t len)
{
    if (pg_watched(fd) && !pg_writing())
        bypassed(fd, "cut");
    return below->ftruncate(fd, len);
}

const pl_filetab guard = {
    pl_posix_files.open,   pl_posix_files.close, pl_posix_files.read, g_write,
    pl_posix_files.pread,  g_pwrite,             pl_posix_files.lseek, pl_posix_files.unlink,
    pl_posix_files.fsync,  g_ftruncate,          pl_posix_files.rename, pl_posix_files.syncdir,
    pl_posix_files.flock,
};

} // namespace

// Referenced by the temporary directories, so that every test program that
// makes files links this file, and installs the guard at its start.
extern const bool pg_guard_installed = (pl_set_files(&guard), true);
