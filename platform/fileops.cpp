// fileops.cpp -- locks on open files, over POSIX.
//
// flock locks an open file description, so a second open of the same file
// in this program gets a lock of its own and is refused like any other
// program; callers that open a file twice take the lock on one handle only.
#include "fileops.h"

#include <cerrno>
#include <sys/file.h>

int pl_lockfd(int fd)
{
    int r;
    do
        r = ::flock(fd, LOCK_EX | LOCK_NB);
    while (r < 0 && errno == EINTR);
    return r < 0 ? -1 : 0;
}
