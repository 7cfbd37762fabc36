// isam.h -- the indexed record store: databases of named string fields with
// named indexes, over one B-tree file per database.
//
// Public operations return 1 for success and -1 for failure, or a handle and
// nullptr for failure; the reason is left in isam_errno, whose message
// isammsg gives and iprterr prints.
#pragma once

#include <cstdint>

// The number of the last error, 0..27 (ISAM_* below); every public operation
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
    // Beyond the store's first numbers: what its journal and its lock add.
    ISAM_JOURNAL = 23,    // "Journal of the database cannot be applied"
    ISAM_EXISTS = 24,     // "Database already exists"
    ISAM_NOLOCK = 25,     // "Database cannot be locked"
    ISAM_RECOVERY = 26,   // "Database must first be put back from its journal"
    ISAM_BADHEAD = 27,    // "Data file header is damaged"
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
// buffers, 9 index file; no data file is left when the index file fails;
// 25 when an existing data file cannot be locked.
void *icreate_db(const char *name, std::int16_t blk_size, char **fields);

// As icreate_db, but only where no data file of that name exists: null
// with 24 when one does (another program made the database since this one
// found none: open it instead). Nothing existing is replaced.
void *icreate_new_db(const char *name, std::int16_t blk_size, char **fields);

// Open a database. null with 10 when its data file cannot be opened (or a
// run that was creating it did not finish: its files are removed), 3 when
// it is open already; when its index side cannot be opened it is opened
// all the same with its Physical Index alone, and isam_errno (12) says so.
// A journal left by a run that did not end puts both files back to their
// last commit first; one that cannot be applied (damaged, another
// database's, or a file it covers cannot be written) is kept, and the open
// fails with 23 (ijnlmsg says why). 25 when the data file cannot be locked.
void *iopen_db(const char *name);

// Open a database for reading only (its files are not changed, and writes
// to it fail): as iopen_db, but a journal left to apply is not applied:
// the open fails with 26.
void *iopen_db_read(const char *name);

// Why the last open failed with 23 or 26: a sentence naming the files.
const char *ijnlmsg();

// Commit: every change since the last commit (records, index blocks) is
// made durable at once. A database made by icreate_db is first committed
// here (or at iclose_db): until then a crash leaves no database. A database whose change failed part-way has its
// changes since the last commit given up instead, and -1 (9) says so. 1, or
// -1 (9).
int iflush_db(void *db);

// Flush and close a database. The handle is gone whatever the result.
int iclose_db(void *db);

// 1 when opening the database found the journal of a run that did not end
// and put both files back to their last commit; else 0.
int irecovered(void *db);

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

// ---- Records and indexes ---------------------------------------------------
//
// A record is an array of field values, one string per field in database
// order. An index handle has a current record: before the first (a new
// handle), on one, or past the last; igetrec reads it, the find operations
// move it.

// Add a record: into the largest hole when it is big enough, else at the
// end of the data file; then into every index. When index is given, the new
// record becomes its current record. -1 with 1, 5, 7, 9 or 11.
int iaddrec(void *db, void *index, char **record);

// For a database filled in the order of one of its indexes, each key above
// every key of the index file (a new database, from words in key order):
// iaddrec_in adds a record and its key in that index alone, its position
// in *position; iaddkey adds the key of the record at position to another
// index. The keys go in at the end of the index file's last leaf, without
// a search. Until the caller has added every record's key to every index
// the indexes disagree: from the first iaddrec_in until ipaired_db says
// that every record has its keys, a flush or the close gives every change
// since the last commit up, so that no commit holds the disagreement. -1
// as iaddrec (and 6 for the Physical Index).
int iaddrec_in(void *db, void *index, char **record, std::int32_t *position);
int iaddkey(void *db, void *index, char **record, std::int32_t position);
int ipaired_db(void *db);

// Read the index's current record: buffer gets up to size - 1 bytes of its
// body and a NUL, pointers[0..N-1] its fields (null for those cut off) and
// pointers[N] null. -2 / -3 when the index is before its first / past its
// last record (nothing read), -1 on failure.
int igetrec(void *db, void *index, char **pointers, char *buffer, std::int16_t size);

// As igetrec, for the slot at position pos rather than an index's current
// record, whatever that slot is: a hole, or a place where no slot starts,
// reads as far as the length field there allows (a negative one reads
// nothing). 1, or -1 (1, 7). The database checker reads as the word file
// builder does through it.
int igetrecat(void *db, std::int32_t pos, char **pointers, char *buffer, std::int16_t size);

// The key of the index's current record, without reading the record: its
// values in the index's field order, each with its NUL, as stored (in the
// letter case they were added in). buffer gets up to size - 1 bytes of
// them and a NUL, *len the number of bytes the values take (more than
// size - 1 when the copy was cut). 1; -2 / -3 as igetrec; -1 on failure
// (6 for the Physical Index, which has no keys; 1, 2, 9, 11).
int igetkey(void *db, void *index, char *buffer, std::int16_t size, std::int16_t *len);

// Hand fn(ctx, values, len) the key of the index's current record and of
// every one after it, in index order, without reading a record: values
// as igetkey gives them, len bytes of them (not ended by a NUL of their
// own when a key is damaged). fn returns 1 to go on, 0 to stop (the index
// stays on that record), anything else to fail. 1 when the index's keys
// ended (the index past its last), 0 when fn stopped, -2 / -3 as igetkey
// when there is no current record, -1 on failure (fn's, or 6, 11).
int iscankeys(void *db, void *index, int (*fn)(void *ctx, const char *values, std::int16_t len), void *ctx);

// The stored body length of the index's current record. 1, -2, -3 or -1.
int igetreclen(void *db, void *index, std::int16_t *n);

// Find the first record whose key (values in the index's field order,
// letter case ignored) equals values: 2 found, the index on it; 3 not
// found, the index on the next record in index order or past its last.
int ifindkey(void *db, void *index, char **values);

// Move the index to its first record (1), or past its end when it has none
// (-3). ifindnext moves on by one: 1, or -3 after the last.
int ifindhead(void *db, void *index);
int ifindnext(void *db, void *index);

// Define an index on the named fields (key order), give it the lowest free
// number and fill it from the records stored. -1 with 17 (name in use), 18
// (no such field), 11, 13 (no number left), 9, 5 or 12.
int imkindex(void *db, const char *name, char **fields);

// The message of error number n; "Unknown isam error number" outside 0..27.
const char *isammsg(std::int16_t n);

// Write the message of isam_errno and a line break to standard output.
void iprterr();
