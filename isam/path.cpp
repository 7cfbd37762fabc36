// path.cpp -- the components of a file name: drive, directory, name, extension.
//
// Called by abs_filename (filename.cpp), one routine per component; asks the
// platform for the current drive and the current directory of a drive.
// Component sizes and the whole name's layout: isamint.h, "File names".
#include "files.h"
#include "isamint.h"

#include <cstring>

namespace {

// Copy n characters of src upper-cased into out and terminate it.
void copy_upper(char *out, const char *src, int n)
{
    for (int i = 0; i < n; i++)
        out[i] = I_upper(src[i]);
    out[n] = '\0';
}

// What follows the first ":" of name, or all of it.
const char *after_drive(const char *name)
{
    const char *colon = std::strchr(name, ':');
    return colon ? colon + 1 : name;
}

bool is_dots(const char *s)
{
    return std::strcmp(s, ".") == 0 || std::strcmp(s, "..") == 0;
}

} // namespace

int pick_drive(const char *name, char *out, int size)
{
    const char *colon = std::strchr(name, ':');
    if (!colon) {
        if (size < 1)
            return -1;
        out[0] = '\0';
        return 0;
    }
    if (colon != name + 1 || size < 3)
        return -1;
    copy_upper(out, name, 2);
    return 2;
}

int expanddrive(const char *drive, char *out, int size)
{
    if (size < 3)
        return -1;
    int n = static_cast<int>(std::strlen(drive));
    if (n > 0) {
        if (n + 1 > size)
            return -1;
        std::memcpy(out, drive, static_cast<std::size_t>(n) + 1);
        return n;
    }
    out[0] = static_cast<char>('A' + pl_getdrive());
    out[1] = ':';
    out[2] = '\0';
    return 2;
}

int pick_path(const char *name, char *out, int size)
{
    const char *rest = after_drive(name);
    const char *slash = std::strrchr(rest, '\\');
    if (!slash) {
        if (size < 1)
            return -1;
        out[0] = '\0';
        return 0;
    }
    int n = static_cast<int>(slash - rest) + 1;
    if (is_dots(slash + 1))
        n += static_cast<int>(std::strlen(slash + 1));
    if (n > 63 || n + 2 > size)
        return -1;
    copy_upper(out, rest, n);
    return n;
}

int expandpath(const char *drive, const char *path, char *out, int size)
{
    int n = static_cast<int>(std::strlen(path));
    if (path[0] == '\\') {
        if (n + 1 > size)
            return -1;
        std::memcpy(out, path, static_cast<std::size_t>(n) + 1);
        return n;
    }

    // Start from the drive's current directory: \TEXT\ (or \ at the root).
    int dno = drive[0] ? I_upper(drive[0]) - 64 : 0;
    char cur[64];
    if (pl_getcurdir(dno, cur, sizeof cur) != 0)
        return -1;
    char start[sizeof cur + 2];
    int sl = static_cast<int>(std::strlen(cur));
    start[0] = '\\';
    std::memcpy(start + 1, cur, static_cast<std::size_t>(sl));
    sl++;
    if (start[sl - 1] != '\\')
        start[sl++] = '\\';
    start[sl] = '\0';

    // Leading ".\" steps are dropped, leading "..\" steps climb; any dots
    // further in are left as they stand.
    const char *p = path;
    for (;;) {
        if (std::strncmp(p, ".\\", 2) == 0) {
            p += 2;
        } else if (std::strncmp(p, "..\\", 3) == 0) {
            if (sl <= 1)
                return -1; // above the root
            sl--;
            while (sl > 0 && start[sl - 1] != '\\')
                sl--;
            start[sl] = '\0';
            p += 3;
        } else {
            break;
        }
    }

    int rl = static_cast<int>(std::strlen(p));
    if (sl + rl + 1 > size)
        return -1;
    std::memcpy(out, start, static_cast<std::size_t>(sl));
    std::memcpy(out + sl, p, static_cast<std::size_t>(rl) + 1);
    return sl + rl;
}

int pick_name(const char *name, char *out, int size)
{
    if (size < 1)
        return -1;
    const char *rest = after_drive(name);
    if (const char *slash = std::strrchr(rest, '\\'))
        rest = slash + 1;
    if (is_dots(rest)) {
        out[0] = '\0';
        return 0;
    }
    const char *dot = std::strrchr(rest, '.');
    int n = dot ? static_cast<int>(dot - rest) : static_cast<int>(std::strlen(rest));
    if (n > 8 || n + 1 > size)
        return -1;
    copy_upper(out, rest, n);
    return n;
}

int pick_extent(const char *name, char *out, int size)
{
    if (size < 1)
        return -1;
    out[0] = '\0';
    for (const char *p = name + std::strlen(name); p > name;) {
        --p;
        if (*p == '\\' || *p == ':')
            return 0;
        if (*p == '.') {
            int n = static_cast<int>(std::strlen(p));
            if (n == 1)
                return 0; // a lone dot at the very end
            if (n > 4 || n + 1 > size)
                return -1;
            copy_upper(out, p, n);
            return n;
        }
    }
    return 0;
}
