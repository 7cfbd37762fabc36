// chgextnt.cpp -- replace or add the extension of a built file name.
//
// Called by I_mkdata_filename and I_mkindex_filename on an absolute name.
#include "isamint.h"

#include <cstring>

char *chg_extent(char *path, const char *ext)
{
    for (char *p = path + std::strlen(path); p > path;) {
        --p;
        if (*p == '/' || *p == '\\')
            break;
        if (*p == ext[0]) {
            std::strcpy(p, ext);
            return path;
        }
    }
    std::strcat(path, ext);
    return path;
}
