// filename.cpp -- the absolute names of a database's data and index files.
//
// Called by icreate_db, iopen_db and idbhandle with an 80-byte buffer and a
// size of 78; puts the components of path.cpp together. Layout of a built
// name: isamint.h, "File names".
#include "isam.h"
#include "isamint.h"

#include <cstring>

namespace {

// Append a component of length n when it fits what is left of *size.
bool append(char *buf, int *size, const char *comp, int n)
{
    if (n < 0 || n + 1 > *size)
        return false;
    std::strcat(buf, comp);
    *size -= n;
    return true;
}

} // namespace

char *abs_filename(char *name, char *buf, int size)
{
    for (char *p = name; *p; p++)
        if (*p == '/')
            *p = '\\';
    buf[0] = '\0';

    char split[79], drive[3], dir[65], base[9], ext[5];
    if (pick_drive(name, split, sizeof split) < 0)
        return nullptr;
    if (!append(buf, &size, drive, expanddrive(split, drive, sizeof drive)))
        return nullptr;
    if (pick_path(name, split, sizeof split) < 0)
        return nullptr;
    if (!append(buf, &size, dir, expandpath(drive, split, dir, sizeof dir)))
        return nullptr;
    if (!append(buf, &size, base, pick_name(name, base, sizeof base)))
        return nullptr;
    if (!append(buf, &size, ext, pick_extent(name, ext, sizeof ext)))
        return nullptr;
    return buf;
}

char *I_mkdata_filename(char *name, char *buf, int size)
{
    if (!abs_filename(name, buf, size))
        return nullptr;
    return chg_extent(buf, ".DB");
}

char *I_mkindex_filename(char *name, char *buf, int size)
{
    if (!abs_filename(name, buf, size))
        return nullptr;
    return chg_extent(buf, ".IDX");
}

void I_jnlfilename(const char *data, char *out)
{
    // The data file's name with the extension .JNL: beside the database,
    // and a DOS name as long as the data file's is one.
    std::strcpy(out, data);
    std::size_t n = std::strlen(out);
    if (n >= 3 && std::strcmp(out + n - 3, ".DB") == 0)
        std::strcpy(out + n - 3, ".JNL");
    else
        std::strcat(out, ".JNL");
}

bool I_dbfilenames(const char *name, char *data, char *index)
{
    char given[80];
    bool ok = std::strlen(name) < sizeof given;
    if (ok) {
        std::strcpy(given, name);
        ok = I_mkdata_filename(given, data, 78) != nullptr;
    }
    if (ok && index) {
        std::strcpy(given, name);
        ok = I_mkindex_filename(given, index, 78) != nullptr;
    }
    if (!ok)
        isam_errno = ISAM_BADNAME;
    return ok;
}
