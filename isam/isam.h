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

// ---- Start and end ---------------------------------------------------------

// Start the store and the B-tree engine under it with count buffers of size
// bytes (the engine's defaults for 0 or small values); arranges for
// isamexit to run at program exit. -1 with 22 when already started, 9 when
// the engine cannot start.
int isaminit(std::int16_t count, std::int16_t size);

// Close every open database (also when some closes fail) and shut the
// engine down. 1, or -1 with the first failure's number.
int isamexit();

// ---- Databases -----------------------------------------------------------
//
// A database is named by a plain file name in any case, relative or
// absolute; its files are NAME.DB (data) and NAME.IDX (index). Handles are
// untyped; a name list is an array of string pointers ended by a null one.

// Create a database, replacing the files of that name, and open it.
// fields are the field names in order. null on failure: 3 open already,
// 16 no name can be built, 7 data file, 20 block size above the engine's
// buffers, 9 index file; no data file is left when the index file fails.
void *icreate_db(const char *name, std::int16_t blk_size, char **fields);

// Open a database. null with 10 when its data file cannot be opened, 3 when
// it is open already; when its index side cannot be opened it is opened
// all the same with its Physical Index alone, and isam_errno (12) says so.
void *iopen_db(const char *name);

// Write every changed block of the database's index file. 1, or -1 (9).
int iflush_db(void *db);

// Flush and close a database. The handle is gone whatever the result.
int iclose_db(void *db);

// The open database of that name (any spelling of the same files), or null.
void *idbhandle(const char *name);

// The open index of that name (letter case ignored), or null with 8 (12
// when the database is open without its index side).
void *ihandle(void *db, const char *name);

// The names of the database's open indexes, or of its fields. The index
// list is shared and refilled by the next call; both belong to the store.
char **igetindexnames(void *db);
char **igetfldnames(void *db);

// The element of list equal to name ignoring letter case, or null.
char *match_namelist(const char *name, char **list);

// The message of error number n; "Unknown isam error number" outside 0..22.
const char *isammsg(std::int16_t n);

// Write the message of isam_errno and a line break to standard output.
void iprterr();
