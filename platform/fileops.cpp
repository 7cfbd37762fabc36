// fileops.cpp -- locks on open files and renaming by DOS path, over POSIX.
//
// flock locks an open file description, so a second open of the same file
// in this program gets a lock of its own and is refused like any other
// program; callers that open a file twice take the lock on one handle only.
#include "fileops.h"

#include "files.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <sys/file.h>

int pl_lockfd(int fd)
{
    int r;
    do
        r = ::flock(fd, LOCK_EX | LOCK_NB);
    while (r < 0 && errno == EINTR);
    return r < 0 ? -1 : 0;
}

int pl_rename(const char *from, const char *to)
{
    char hf[PATH_MAX], ht[PATH_MAX];
    if (pl_hostpath(from, hf, sizeof hf) != 0 || pl_hostpath(to, ht, sizeof ht) != 0)
        return -1;
    return std::rename(hf, ht) == 0 ? 0 : -1;
}
