// faults.cpp -- the faulty file table and the failing allocator.
#include "faults.h"

#include "files.h"
#include "heap.h"

#include <cerrno>
#include <cstdlib>

namespace {

// Injects faults into the file table and the allocator. An f_ function asks strike whether its
// call is to fail, and otherwise forwards to the table saved in ff.below; h_alloc does the same
// for allocations with the state in hf, giving null as its failure. The install functions swap the
// hook in, set the trigger and restart the count; the remove functions put the saved hook back.
// Both states are global, so a new install replaces the fault armed before it.
struct {
    const pl_filetab *below = nullptr;
    unsigned kinds = 0;
    long nth = 0;
    bool sticky = false;
    ff_action action = FF_FAIL;
    long calls = 0;
    bool hit = false;
} ff;

// Count a call of kind k; true when this call is to fail.
bool strike(unsigned k)
{
    // The watched kinds share one count: with FF_READ | FF_WRITE and nth 3, the calls read, seek,
    // write, read fail at the second read.
    if (!(ff.kinds & k))
        return false;
    ff.calls++;
    if (ff.nth <= 0)
        return false;
    if (ff.calls == ff.nth || (ff.sticky && ff.calls > ff.nth)) {
        ff.hit = true;
        return true;
    }
    return false;
}

int f_open(const char *path, int flags, int mode)
{
    if (strike(FF_OPEN)) {
        errno = EIO;
        return -1;
    }
    return ff.below->open(path, flags, mode);
}

int f_close(int fd)
{
    // The fault is decided first but the handle is closed either way, so an injected failure leaks
    // no descriptor.
    bool fail = strike(FF_CLOSE);
    int r = ff.below->close(fd);
    if (fail) {
        errno = EIO;
        return -1;
    }
    return r;
}

ssize_t f_read(int fd, void *buf, std::size_t n)
{
    if (strike(FF_READ)) {
        errno = EIO;
        return -1;
    }
    return ff.below->read(fd, buf, n);
}

ssize_t f_write(int fd, const void *buf, std::size_t n)
{
    if (strike(FF_WRITE)) {
        // 5 bytes become 2, and 1 becomes 0. No error is set here: the caller sees only the
        // smaller count.
        if (ff.action == FF_SHORT)
            return ff.below->write(fd, buf, n / 2);
        errno = EIO;
        return -1;
    }
    return ff.below->write(fd, buf, n);
}

off_t f_lseek(int fd, off_t off, int whence)
{
    if (strike(FF_SEEK)) {
        errno = EIO;
        return -1;
    }
    return ff.below->lseek(fd, off, whence);
}

int f_unlink(const char *path)
{
    if (strike(FF_UNLINK)) {
        errno = EIO;
        return -1;
    }
    return ff.below->unlink(path);
}

int f_fsync(int fd)
{
    if (strike(FF_SYNC)) {
        errno = EIO;
        return -1;
    }
    return ff.below->fsync(fd);
}

int f_ftruncate(int fd, off_t len)
{
    if (strike(FF_TRUNC)) {
        errno = EIO;
        return -1;
    }
    return ff.below->ftruncate(fd, len);
}

int f_rename(const char *from, const char *to)
{
    if (strike(FF_RENAME)) {
        errno = EIO;
        return -1;
    }
    return ff.below->rename(from, to);
}

int f_syncdir(const char *dir)
{
    if (strike(FF_SYNC)) {
        errno = EIO;
        return -1;
    }
    return ff.below->syncdir(dir);
}

// The initialisers are positional, so their order must follow the members of pl_filetab.
const pl_filetab faulty = {f_open,   f_close,   f_read,       f_write,  f_lseek,
                           f_unlink, f_fsync,   f_ftruncate,  f_rename, f_syncdir};

struct {
    long nth = 0;
    bool sticky = false;
    long calls = 0;
    bool hit = false;
    pl_alloc_fn below = nullptr;
    bool installed = false;
} hf;

void *h_alloc(std::size_t size)
{
    hf.calls++;
    // The test for nth > 0 keeps counting mode from failing: with nth 0 and sticky, calls > nth
    // would hold from the first allocation.
    if (hf.nth > 0 && (hf.calls == hf.nth || (hf.sticky && hf.calls > hf.nth))) {
        hf.hit = true;
        return nullptr;
    }
    return hf.below(size);
}

} // namespace

void ff_install(unsigned kinds, long nth, bool sticky, ff_action action)
{
    const pl_filetab *prev = pl_set_files(&faulty);
    // On a second install without a removal the previous table is this one; saving it would make
    // the f_ functions forward to themselves without end.
    if (prev != &faulty)
        ff.below = prev;
    ff.kinds = kinds;
    ff.nth = nth;
    ff.sticky = sticky;
    ff.action = action;
    ff.calls = 0;
    ff.hit = false;
}

void ff_remove()
{
    if (ff.below)
        pl_set_files(ff.below);
    // Cleared so that a repeated removal does nothing. The count and the hit flag stay readable
    // until the next install.
    ff.below = nullptr;
    ff.kinds = 0;
    ff.nth = 0;
}

long ff_calls()
{
    return ff.calls;
}

bool ff_hit()
{
    return ff.hit;
}

void hf_install(long nth, bool sticky)
{
    pl_alloc_fn prev = pl_set_alloc(h_alloc);
    if (!hf.installed) {
        hf.below = prev;
        hf.installed = true;
    }
    hf.nth = nth;
    hf.sticky = sticky;
    hf.calls = 0;
    hf.hit = false;
}

void hf_remove()
{
    if (hf.installed)
        pl_set_alloc(hf.below);
    hf.installed = false;
    hf.nth = 0;
}

long hf_calls()
{
    return hf.calls;
}

bool hf_hit()
{
    return hf.hit;
}
