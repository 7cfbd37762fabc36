// isamexit.cpp -- shut the record store down.
//
// Closes every open database, then the engine. Also run at program exit,
// where a second run finds nothing open and the engine gone (result -1,
// isam_errno 9), which nothing looks at.
#include "isam.h"
#include "isamint.h"

int isamexit()
{
    isam_errno = ISAM_OK;
    std::int16_t first = ISAM_OK;
    while (I_db_objs) {
        // iclose_db takes the database off the list even when it fails.
        if (iclose_db(I_db_objs) == -1 && first == ISAM_OK)
            first = isam_errno;
    }
    if (cbexit() == -1 && first == ISAM_OK)
        first = ISAM_CBT;
    isam_errno = first;
    return first == ISAM_OK ? 1 : -1;
}
