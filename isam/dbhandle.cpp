// dbhandle.cpp -- find an open database by name, and test a database handle.
//
// Two spellings of one database name build the same data file name, and
// that name is what identifies an open database.
#include "isam.h"
#include "isamint.h"

#include <cstring>

Db_Handle *I_db_open(void *db)
{
    if (!db || !is_member(&I_db_objs, db)) {
        isam_errno = ISAM_BADDB;
        return nullptr;
    }
    return static_cast<Db_Handle *>(db);
}

void *idbhandle(const char *name)
{
    char dname[80];
    if (!I_dbfilenames(name, dname, nullptr))
        return nullptr;
    for (void *p = I_db_objs; p; p = static_cast<Db_Handle *>(p)->next)
        if (std::strcmp(static_cast<Db_Handle *>(p)->dfname, dname) == 0)
            return p;
    return nullptr;
}
