// ihandle.cpp -- find an open index of a database by name.
#include "isam.h"
#include "isamint.h"

void *ihandle(void *handle, const char *name)
{
    isam_errno = ISAM_OK;
    Db_Handle *db = I_db_open(handle);
    if (!db)
        return nullptr;
    for (void *p = db->indexes; p; p = static_cast<Index_Handle *>(p)->next)
        if (I_strieq(static_cast<Index_Handle *>(p)->name, name))
            return p;
    isam_errno = db->ifname ? ISAM_NOINDEX : ISAM_CORRUPT;
    return nullptr;
}
