// paths.cpp -- DOS names on the host: the one drive C: and its directory.
//
// DOS names are case-blind and our name builder upper-cases whole names,
// while the host's file systems are case-sensitive. So a DOS path is walked
// component by component: an existing name is taken exactly when it exists
// as written, else the first directory entry equal to it ignoring ASCII
// case (the smallest in byte order, so the choice never depends on the
// order of the directory). A name that does not exist stays as written,
// which is how a created file gets the name its caller gave it.
#include "files.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

char ascii_upper(char c)
{
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

bool ascii_ieq(const char *a, const char *b, std::size_t n)
{
    for (std::size_t i = 0; i < n; i++)
        if (ascii_upper(a[i]) != ascii_upper(b[i]))
            return false;
    return true;
}

bool ascii_ieq(const char *a, const char *b)
{
    std::size_t la = std::strlen(a);
    return la == std::strlen(b) && ascii_ieq(a, b, la);
}

// Append text to out (capacity size, used *len); false when it does not fit.
bool append(char *out, std::size_t size, std::size_t *len, const char *text, std::size_t n)
{
    if (*len + n + 1 > size)
        return false;
    std::memcpy(out + *len, text, n);
    *len += n;
    out[*len] = '\0';
    return true;
}

// Find the entry of directory dir equal to name ignoring ASCII case.
// Returns true with the entry's real name in found (capacity NAME_MAX + 1).
bool find_folded(const char *dir, const char *name, char *found)
{
    DIR *d = opendir(dir);
    if (!d)
        return false;
    bool any = false;
    while (struct dirent *e = readdir(d)) {
        if (!ascii_ieq(e->d_name, name))
            continue;
        if (!any || std::strcmp(e->d_name, found) < 0) {
            std::strncpy(found, e->d_name, NAME_MAX);
            found[NAME_MAX] = '\0';
            any = true;
        }
    }
    closedir(d);
    return any;
}

} // namespace

int pl_getdrive()
{
    return 2;
}

int pl_getcurdir(int drive, char *buf, int size)
{
    if (drive != 0 && drive != 3)
        return -1;
    char cwd[PATH_MAX];
    if (!getcwd(cwd, sizeof cwd) || cwd[0] != '/')
        return -1;
    const char *p = cwd + 1;
    int n = static_cast<int>(std::strlen(p));
    if (size < 1 || n + 1 > size)
        return -1;
    for (int i = 0; i < n; i++)
        buf[i] = p[i] == '/' ? '\\' : ascii_upper(p[i]);
    buf[n] = '\0';
    return 0;
}

int pl_hostpath(const char *dospath, char *out, std::size_t size)
{
    char p[PATH_MAX];
    std::size_t plen = std::strlen(dospath);
    if (plen + 1 > sizeof p || size == 0) {
        errno = ENAMETOOLONG;
        return -1;
    }
    for (std::size_t i = 0; i <= plen; i++)
        p[i] = dospath[i] == '\\' ? '/' : dospath[i];

    const char *rest = p;
    if (p[0] != '\0' && p[1] == ':') {
        if (ascii_upper(p[0]) != 'C') {
            errno = ENOENT;
            return -1;
        }
        rest = p + 2;
    }
    bool absolute = rest[0] == '/';

    std::size_t len = 0;
    out[0] = '\0';
    if (absolute) {
        // The name builder spells the working directory in upper case; the
        // directory the user is in is the one meant, whatever its case.
        char cwd[PATH_MAX];
        if (getcwd(cwd, sizeof cwd) && std::strcmp(cwd, "/") != 0) {
            std::size_t cl = std::strlen(cwd);
            if (ascii_ieq(rest, cwd, cl) && (rest[cl] == '/' || rest[cl] == '\0')) {
                if (!append(out, size, &len, cwd, cl)) {
                    errno = ENAMETOOLONG;
                    return -1;
                }
                rest += cl;
            }
        }
    }

    bool look = true; // false once a component is missing: nothing below exists
    const char *q = rest;
    while (*q) {
        while (*q == '/')
            q++;
        if (!*q)
            break;
        const char *end = std::strchr(q, '/');
        std::size_t n = end ? static_cast<std::size_t>(end - q) : std::strlen(q);
        char comp[NAME_MAX + 1];
        if (n > NAME_MAX) {
            errno = ENAMETOOLONG;
            return -1;
        }
        std::memcpy(comp, q, n);
        comp[n] = '\0';
        q += n;

        const char *dir = len ? out : (absolute ? "/" : ".");
        const char *use = comp;
        char found[NAME_MAX + 1];
        bool dots = std::strcmp(comp, ".") == 0 || std::strcmp(comp, "..") == 0;
        if (look && !dots) {
            char cand[PATH_MAX];
            int w = std::snprintf(cand, sizeof cand, "%s%s%s", len ? out : "",
                                  (len || absolute) ? "/" : "", comp);
            struct stat st;
            if (w < 0 || static_cast<std::size_t>(w) >= sizeof cand) {
                errno = ENAMETOOLONG;
                return -1;
            }
            if (lstat(cand, &st) != 0) {
                if (find_folded(dir, comp, found))
                    use = found;
                else
                    look = false;
            }
        }
        if ((len || absolute) && !append(out, size, &len, "/", 1)) {
            errno = ENAMETOOLONG;
            return -1;
        }
        if (!append(out, size, &len, use, std::strlen(use))) {
            errno = ENAMETOOLONG;
            return -1;
        }
    }

    if (len == 0) {
        const char *whole = absolute ? "/" : ".";
        if (!append(out, size, &len, whole, 1)) {
            errno = ENAMETOOLONG;
            return -1;
        }
    }
    return 0;
}
