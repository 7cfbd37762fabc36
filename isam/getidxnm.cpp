// getidxnm.cpp -- the names of a database's open indexes.
//
// One array serves every call and every database; it grows when a database
// has more indexes than it holds, and is refilled by each call.
#include "heap.h"
#include "isam.h"
#include "isamint.h"

namespace {

char **names = nullptr;
std::int16_t capacity = 0;

} // namespace

char **igetindexnames(void *handle)
{
    isam_errno = ISAM_OK;
    Db_Handle *db = I_db_open(handle);
    if (!db)
        return nullptr;
    if (capacity < db->nidx + 1) {
        pl_free(names);
        capacity = 0;
        names = static_cast<char **>(pl_malloc(sizeof(char *) * (static_cast<std::size_t>(db->nidx) + 1)));
        if (!names) {
            isam_errno = ISAM_NOMEM;
            return nullptr;
        }
        capacity = static_cast<std::int16_t>(db->nidx + 1);
    }
    std::int16_t n = 0;
    for (void *p = db->indexes; p && n < db->nidx; p = static_cast<Index_Handle *>(p)->next)
        names[n++] = static_cast<Index_Handle *>(p)->name;
    names[n] = nullptr;
    return names;
}
