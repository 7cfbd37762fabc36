// faults.cpp -- the faulty file table and the failing allocator.
#include "faults.h"

#include "files.h"
#include "heap.h"

#include <cerrno>
#include <cstdlib>
#include <map>
#include <string>
#include <strings.h>

namespace {

// Puts a fault table over the installed file table, and a counting allocator over the installed
// one, so that a chosen call fails. The table's entries ask strike whether the call counts and is
// due to fail; if so they set errno and return -1, and if not they pass the call to ff.below.
// Settings and counters sit in two file-level structs, ff and hf, with no locking. ff_install
// resets the target and errno, so ff_target has to follow it. Removal leaves the call count and
// the hit flag alone, so both can still be read afterwards.
struct {
    const pl_filetab *below = nullptr;
    unsigned kinds = 0;
    long nth = 0;
    bool sticky = false;
    ff_action action = FF_FAIL;
    long calls = 0;
    bool hit = false;
    std::string target;           // only calls on this file count ("": all)
    int err = EIO;                // the failure's errno
    std::map<int, std::string> names; // the last component each handle was opened by
} ff;

// A path without a slash is its own last component; one that ends in a slash gives an empty name.
std::string last_component(const char *path)
{
    std::string p = path;
    std::size_t slash = p.rfind('/');
    return slash == std::string::npos ? p : p.substr(slash + 1);
}

bool targeted(const std::string &name)
{
    return ff.target.empty() || strcasecmp(name.c_str(), ff.target.c_str()) == 0;
}

bool targeted(int fd)
{
    if (ff.target.empty())
        return true;
    auto it = ff.names.find(fd);
    // With a target set, a handle whose open did not pass through this table has no name here and
    // never matches.
    return it != ff.names.end() && targeted(it->second);
}

// Count a call of kind k; true when this call is to fail.
bool strike(unsigned k, bool on_target = true)
{
    // Calls of other kinds or on other files return before the count, so nth numbers only the
    // matching calls.
    if (!(ff.kinds & k) || !on_target)
        return false;
    ff.calls++;
    if (ff.nth <= 0)
        return false;
    // With nth 3, calls 1 and 2 pass and call 3 fails; call 4 passes again unless sticky is set.
    if (ff.calls == ff.nth || (ff.sticky && ff.calls > ff.nth)) {
        ff.hit = true;
        return true;
    }
    return false;
}

int f_open(const char *path, int flags, int mode)
{
    if (strike(FF_OPEN, targeted(last_component(path)))) {
        errno = ff.err;
        return -1;
    }
    // The name is kept even when no target is set, so a target chosen later also matches handles
    // that are already open.
    int fd = ff.below->open(path, flags, mode);
    if (fd >= 0)
        ff.names[fd] = last_component(path);
    return fd;
}

int f_close(int fd)
{
    // The decision comes before the erase, since targeted looks the handle up in names. errno is
    // set only after the real close, which could otherwise overwrite it.
    bool fail = strike(FF_CLOSE, targeted(fd));
    ff.names.erase(fd);
    int r = ff.below->close(fd);
    if (fail) {
        errno = ff.err;
        return -1;
    }
    return r;
}

ssize_t f_read(int fd, void *buf, std::size_t n)
{
    if (strike(FF_READ, targeted(fd))) {
        errno = ff.err;
        return -1;
    }
    return ff.below->read(fd, buf, n);
}

ssize_t f_pread(int fd, void *buf, std::size_t n, off_t off)
{
    if (strike(FF_READ, targeted(fd))) {
        errno = ff.err;
        return -1;
    }
    return ff.below->pread(fd, buf, n, off);
}

ssize_t f_write(int fd, const void *buf, std::size_t n)
{
    if (strike(FF_WRITE, targeted(fd))) {
        // A short write is no error: a 7-byte request passes 3 bytes down, and the result of the
        // table below is returned as it is.
        if (ff.action == FF_SHORT)
            return ff.below->write(fd, buf, n / 2);
        errno = ff.err;
        return -1;
    }
    return ff.below->write(fd, buf, n);
}

ssize_t f_pwrite(int fd, const void *buf, std::size_t n, off_t off)
{
    if (strike(FF_WRITE, targeted(fd))) {
        if (ff.action == FF_SHORT)
            return ff.below->pwrite(fd, buf, n / 2, off);
        errno = ff.err;
        return -1;
    }
    return ff.below->pwrite(fd, buf, n, off);
}

int f_flock(int fd, int op)
{
    if (strike(FF_LOCK, targeted(fd))) {
        errno = ff.err;
        return -1;
    }
    return ff.below->flock(fd, op);
}

off_t f_lseek(int fd, off_t off, int whence)
{
    if (strike(FF_SEEK, targeted(fd))) {
        errno = ff.err;
        return -1;
    }
    return ff.below->lseek(fd, off, whence);
}

int f_unlink(const char *path)
{
    if (strike(FF_UNLINK, targeted(last_component(path)))) {
        errno = ff.err;
        return -1;
    }
    return ff.below->unlink(path);
}

int f_fsync(int fd)
{
    if (strike(FF_SYNC, targeted(fd))) {
        errno = ff.err;
        return -1;
    }
    return ff.below->fsync(fd);
}

int f_ftruncate(int fd, off_t len)
{
    if (strike(FF_TRUNC, targeted(fd))) {
        errno = ff.err;
        return -1;
    }
    return ff.below->ftruncate(fd, len);
}

int f_rename(const char *from, const char *to)
{
    // Either name may match the target, but the rename still counts as one call.
    if (strike(FF_RENAME, targeted(last_component(to)) || targeted(last_component(from)))) {
        errno = ff.err;
        return -1;
    }
    return ff.below->rename(from, to);
}

int f_syncdir(const char *dir)
{
    if (strike(FF_SYNC, ff.target.empty())) {
        errno = ff.err;
        return -1;
    }
    return ff.below->syncdir(dir);
}

const pl_filetab faulty = {f_open,   f_close, f_read,      f_write,  f_pread,   f_pwrite, f_lseek,
                           f_unlink, f_fsync, f_ftruncate, f_rename, f_syncdir, f_flock};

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
    // On a second install without a removal, prev is the faulty table itself; storing it would
    // make each passed-on call recurse without end.
    if (prev != &faulty)
        ff.below = prev;
    ff.kinds = kinds;
    ff.nth = nth;
    ff.sticky = sticky;
    ff.action = action;
    ff.calls = 0;
    ff.hit = false;
    ff.target.clear();
    ff.err = EIO;
}

void ff_target(const char *name, int err)
{
    ff.target = name ? name : "";
    ff.err = err;
}

void ff_remove()
{
    // below is null when nothing is installed, so a repeated removal does nothing.
    if (ff.below)
        pl_set_files(ff.below);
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
    // Only the first install saves prev. A repeated one gets h_alloc back, which would then call
    // itself.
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
