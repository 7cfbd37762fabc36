// isam.h -- the indexed record store: databases of named string fields with
// named indexes, over one B-tree file per database.
//
// Public operations return 1 for success and -1 for failure, or a handle and
// nullptr for failure; the reason is left in isam_errno, whose message
// isammsg gives and iprterr prints.
#pragma once

#include <cstdint>

// The number of the last error, 0..22 (ISAM_* below); every public operation
// but isammsg and iprterr clears it when it starts.
extern std::int16_t isam_errno;

enum {
    ISAM_OK = 0,          // "No Isam error"
    ISAM_BADDB = 1,       // "Invalid database handle"
    ISAM_BADIDX = 2,      // "Invalid index handle"
    ISAM_INUSE = 3,       // "Database in use; cannot perform operation"
    ISAM_NOCUR = 4,       // "No current record"
    ISAM_NOMEM = 5,       // "Out of memory"
    ISAM_NOTALLOWED = 6,  // "Operation not allowed for this index"
    ISAM_IOERR = 7,       // "Error reading or writing file"
    ISAM_NOINDEX = 8,     // "Unknown index name"
    ISAM_CBT = 9,         // "Error from cbt level"
    ISAM_NOFILE = 10,     // "File not found"
    ISAM_KEYLONG = 11,    // "Key too long for current buffer size"
    ISAM_CORRUPT = 12,    // "Isam index file possibly corrupted"
    ISAM_TOOMANY = 13,    // "Too many indexes for one database"
    ISAM_BADNAME = 16,    // "Cannot construct name of file"
    ISAM_DUPINDEX = 17,   // "New index name duplicates existing index name"
    ISAM_BADFIELD = 18,   // "Field name is not name of existing field"
    ISAM_BLKSIZE = 20,    // "Block size too big for buffer pool"
    ISAM_REINIT = 22,     // "isaminit already called"
};

// The message of error number n; "Unknown isam error number" outside 0..22.
const char *isammsg(std::int16_t n);

// Write the message of isam_errno and a line break to standard output.
void iprterr();
