// getfldnm.cpp -- the field names of a database, in field order.
#include "isam.h"
#include "isamint.h"

char **igetfldnames(void *handle)
{
    isam_errno = ISAM_OK;
    Db_Handle *db = I_db_open(handle);
    return db ? db->fldnames : nullptr;
}
