// fileops.cpp -- locks on open files, over POSIX.
//
// flock locks an open file description, so a second open of the same file
// in this program gets a lock of its own and is refused like any other
// program; callers that open a file twice take the lock on one handle only.
#include "fileops.h"

#include "files.h"

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <unistd.h>
#include <sys/file.h>

int pl_lockfd(int fd)
{
    return pl_flock(fd, LOCK_EX | LOCK_NB);
}

int pl_lockdir(const char *path, bool exclusive)
{
    char h[PATH_MAX];
    if (pl_hostdir(path, h, sizeof h) != 0)
        return -1;
    int fd;
    do
        fd = ::open(h, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return -1;
    if (pl_flock(fd, exclusive ? LOCK_EX : LOCK_SH) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

void pl_unlockdir(int fd)
{
    if (fd >= 0)
        ::close(fd);
}

int pl_std_handles()
{
    // In order, so that each open takes the lowest free number: the one
    // that was closed.
    for (int fd = 0; fd <= 2; fd++)
        if (fcntl(fd, F_GETFD) < 0 && errno == EBADF && ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY) != fd)
            return -1;
    return 0;
}
