// isammsg.cpp -- the record store's error number and its messages.
//
// One table indexed by the error number; numbers outside it get one
// fallback text. Some messages belong to operations this system never
// performs; their numbers keep their texts all the same.
#include "isam.h"

std::int16_t isam_errno = ISAM_OK;

namespace {

const char *const messages[] = {
    "No Isam error",                                 // 0
    "Invalid database handle",                       // 1
    "Invalid index handle",                          // 2
    "Database in use; cannot perform operation",     // 3
    "No current record",                             // 4
    "Out of memory",                                 // 5
    "Operation not allowed for this index",          // 6
    "Error reading or writing file",                 // 7
    "Unknown index name",                            // 8
    "Error from cbt level",                          // 9
    "File not found",                                // 10
    "Key too long for current buffer size",          // 11
    "Isam index file possibly corrupted",            // 12
    "Too many indexes for one database",             // 13
    "No marked record",                              // 14
    "Cannot rename data base",                       // 15
    "Cannot construct name of file",                 // 16
    "New index name duplicates existing index name", // 17
    "Field name is not name of existing field",      // 18
    "Cannot copy database to itself",                // 19
    "Block size too big for buffer pool",            // 20
    "Cannot overwrite existing index file",          // 21
    "isaminit already called",                       // 22
    "Journal of the database cannot be applied",     // 23
    "Database already exists",                       // 24
    "Database cannot be locked",                     // 25
    "Database must first be put back from its journal", // 26
    "Data file header is damaged",                   // 27
};

} // namespace

const char *isammsg(std::int16_t n)
{
    if (n < 0 || n >= static_cast<std::int16_t>(sizeof messages / sizeof messages[0]))
        return "Unknown isam error number";
    return messages[n];
}
