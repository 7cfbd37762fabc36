// isamint.h -- the record store's records and internal routines (I_ and
// friends): the data file layout, the index file's key space, the handles,
// and the making of file names.

#pragma once

#include "blocks.h"
#include "cbt.h"

#include <cstdint>

// ---- Databases -----------------------------------------------------------
//
// Data file of a database, little-endian:
//
//     offset  width  contents
//     0       int16  L: bytes of the field-name block at offset 4
//     2       int16  N: number of fields
//     4       L      the N field names in field order, each with its NUL
//     4 + L          datastart: the record area, a gapless run of slots
//
// A slot is an int16 length n and |n| body bytes: n > 0 a live record (its
// field values in field order, each with its NUL), n < 0 a hole of -n bytes.
// A record's position is the offset of its length field.
//
// Index file: one tree file; the first byte of a key says what it is:
//
//     0x00        I_pfx_index   catalogue: one descriptor per index, item = index number
//     1, 2, ...   index number  keys of that index, item = record position
//     0xFE        I_pfx_offset  one key per hole, by position; item = hole size
//     0xFF        I_pfx_size    one key per hole, by size; item = hole position
//
// A descriptor is 0x00, the index name and NUL, then each field name and NUL.
// The catalogue and index handles compare with cbkeycmp (letter case folded);
// the hole handle with I_holecmp (exact bytes: hole keys are binary).

// One open index of a database.
struct Index_Handle {
    void *next;                // link in the database's indexes
    std::int16_t number;       // index number; 0 = the Physical Index
    char *name;                // owned: the name as stored in the descriptor
    cbt_tree *idxtree;         // the index's own handle; null for the Physical Index
    struct Db_Handle *db;      // owning database
    std::int16_t nflds;        // fields of the index
    std::int16_t *fldnums;     // owned: database field number of each index field
    std::int16_t state;        // 1 on a record, -2 before the first, -3 past the last
    std::int32_t recpos;       // Physical Index only: position of the current record
};

// One open database.
struct Db_Handle {
    void *next;                // link in I_db_objs
    char *dfname;              // owned: absolute data file name
    int fd;                    // open data file; -1 when not open
    std::int16_t nflds;        // N from the header
    char **fldnames;           // owned: N + 1 pointers into namebuf, null-ended
    char *namebuf;             // owned: the field-name block
    std::int32_t datastart;    // position of the first slot: L + 4
    char *ifname;              // owned: absolute index file name; null when the index side is closed
    cbt_tree *cattree;         // catalogue handle; null when closed
    cbt_tree *holetree;        // hole handle; null when closed
    std::int16_t nidx;         // number of handles on indexes
    void *indexes;             // open Index_Handles, most recently added first
    struct pg_group *jnl;      // the pager's group of the two files; null until made
    std::int16_t broken;       // a change failed part-way: given up at the next flush
    std::int16_t in_part;      // records added by iaddrec_in lack keys in other
                               // indexes: a flush gives the changes up, until ipaired_db
    std::int16_t recovered;    // the open put the files back to their last commit
    std::int16_t readonly;     // opened to be read only
};

// The one buffer every key is built in.
struct Key_Buffer {
    unsigned char *buf;
    std::int16_t size;         // capacity
    std::int16_t len;          // length of the key last built
};

extern void *I_db_objs;        // every open database, most recently opened first
extern Key_Buffer I_db_key;
extern const char *iphysical;  // "Physical Index"
extern unsigned char I_pfx_index, I_pfx_size, I_pfx_offset;

int I_dfcreate(const char *path, char **fields, bool exclusive);
int I_ifcreate(const char *path, std::int16_t blk_size);
int I_mkdesc(const char *name, char **fields, unsigned char *out, std::int16_t capacity);
Db_Handle *I_dballoc();
// The journal's name beside the data file data (80 bytes at most).
void I_jnlfilename(const char *data, char *out);
// The pager's group of a database's two files, made when the database is
// opened or created (read-only: for a database opened to be read). 1, or
// -1 (5).
int I_jnlattach(Db_Handle *db, const char *dname, const char *iname, bool readonly);

// The first steps of icreate_db and iopen_db: clear isam_errno, start the
// store with 5 buffers of 512 bytes when nobody did, and refuse a database
// that is open already (3). 1, or -1.
int I_dbstart(const char *name);
int I_dfopen(Db_Handle *db, const char *path);
// iopen_db, which takes the directory's lock (shared) while it opens the
// data file, or, from icreate_db, which holds it already, does not;
// iopen_db_read opens it to be read only.
void *I_opendb(const char *name, bool lockdir, bool readonly);
int I_ifopen(Db_Handle *db, const char *path);
int I_nextdesc(cbt_tree *tree, unsigned char *buf, std::int16_t capacity, std::int16_t *length,
               std::int16_t *number);
Index_Handle *I_iopen(Db_Handle *db, const unsigned char *desc, std::int16_t length, std::int16_t number);
Index_Handle *I_ialloc();
int I_descfields(Db_Handle *db, const unsigned char *desc, std::int16_t length, Index_Handle *h);
int I_physonly(Db_Handle *db);
int I_ifclose(Db_Handle *db);
int I_iclose(Db_Handle *db, Index_Handle *h);
int I_dfclose(Db_Handle *db);
int I_holecmp(const void *k1, std::int16_t l1, const void *k2, std::int16_t l2);

// ---- Records, holes and index keys ---------------------------------------

// Hole keys (exact bytes, through the hole handle; numbers big-endian so that
// byte order is numeric order):
//
//     by size      FF  size-high size-low              item: hole position  equal keys allowed
//     by position  FE  pos bits 31-24 23-16 15-8 7-0   item: hole size      unique
//
// The size keys are the last keys of the file: the last key names the
// largest hole (the farthest into the file among equals).
//
// Index keys: the index number, then each index field's value with its NUL;
// item = record position. Index numbers run from 1 to I_MAXIDX, all below
// the letters, so the default comparison's folding never makes two of them
// equal, and far from the hole prefixes.
constexpr std::int16_t I_MAXIDX = 64;

// The one record that I_fetchrec reads whole.
struct Fetched_Rec {
    char *buf;               // owned: the body as stored
    std::int16_t len;        // the stored length n
    char **fldptrs;          // owned: one pointer per field into buf, then null
};

extern void (*I_progress)(std::int32_t count); // called per record by imkindex

int I_adddata(Db_Handle *db, char **record, std::int32_t *position);
void I_calc_fieldlens(char **record, std::int16_t count, std::int32_t *lengths);
std::int32_t I_calc_reclen(const std::int32_t *lengths, std::int16_t count);
std::int32_t I_emptyrec(Db_Handle *db, std::int16_t *n);
int I_putrec(int fd, std::int32_t p, std::int16_t n, std::int16_t count, char **record, const std::int32_t *lengths);
int I_putlen(int fd, std::int32_t p, std::int16_t v);
int I_bighole(cbt_tree *tree, std::int16_t *size, std::int32_t *hpos);
std::int32_t I_movhole(Db_Handle *db, std::int16_t osize, std::int32_t opos, std::int16_t nsize, std::int32_t npos);
std::int32_t I_rmvhole(cbt_tree *tree, std::int16_t size, std::int32_t hpos);
void I_sizekey(std::int16_t size, unsigned char *out);
void I_offkey(std::int32_t p, unsigned char *out);
int I_add_hole(Db_Handle *db, std::int32_t p, std::int16_t n);
// Whether every hole the index file names lies clear of the records its
// indexes name: 1, or -1 with ISAM_CORRUPT (or the error of a walk that
// failed). Walks the keys only when there is a hole at all.
int I_holes_clear(Db_Handle *db);
int I_curhole(cbt_tree *tree, std::int32_t *hpos, std::int16_t *hsize);
int I_joinholes(Db_Handle *db, std::int32_t lpos, std::int16_t lsize, std::int32_t p, std::int16_t n,
                std::int32_t rpos, std::int16_t rsize);
Fetched_Rec *I_fetchrec(int fd, std::int32_t p, std::int16_t count);
int I_rlserec(Fetched_Rec *f);
int I_readrec(int fd, std::int32_t p, std::int16_t k, char *buffer);
void I_splitrec(char *buffer, std::int16_t k, char **pointers, std::int16_t count);
int I_reclen(int fd, std::int32_t p, std::int16_t *n);
// The slot length at p for a walk of the slots: 1, 0 where the file ends
// (fewer than two bytes there), -1 (error 9) when the read failed. A walk
// that took a failed read for the end would leave records out.
int I_slotlen(int fd, std::int32_t p, std::int16_t *n);
// Reads of a data file go through a few windows (getrlen.cpp): up to n bytes
// at p (fewer at the end of the file), or -1. Every write of the store to a
// data file is told to them (I_dwrote); I_dforget drops what they hold of a
// file, at close and whenever the file may have changed under it.
int I_dread(int fd, std::int32_t p, void *buf, int n);
void I_dwrote(int fd, std::int32_t p, const void *data, int n);
void I_dforget(int fd);

// What igetrec and igetreclen share: test the handles, then find the
// position of the index's current record. 1 with *db and *position set, or
// the result to return (-2 / -3 without a current record, -1).
int I_currec(void *handle, void *index, Db_Handle **db, std::int32_t *position);

int I_mkkey(Index_Handle *index, char **record, unsigned char *buffer, std::int16_t capacity);
int I_mkfindkey(Index_Handle *index, char **values, unsigned char *buffer, std::int16_t capacity);
int I_upindexes(Db_Handle *db, char **record, std::int32_t position);
int I_up1index(Index_Handle *index, char **record, std::int32_t position, bool append = false);
int I_mat_prefix(cbt_tree *tree, std::int16_t number);
int I_head_phys(Db_Handle *db, Index_Handle *index);
int I_next_phys(Db_Handle *db, Index_Handle *index);
int I_freeidxno(Db_Handle *db);
int I_bldindex(Db_Handle *db, Index_Handle *index);

// The index handle when it is on the database's list, else null with
// isam_errno 2.
Index_Handle *I_idx_open(Db_Handle *db, void *index);

// What the index operations do first: clear isam_errno, then test the
// database (1) and the index handle (2). 1 with *db and *index set, else -1.
int I_handles(void *handle, void *ihandle, Db_Handle **db, Index_Handle **index);
// The same for a call on an index's keys: -1 with error 6 for the Physical
// Index, which has none.
int I_keyed_handles(void *handle, void *ihandle, Db_Handle **db, Index_Handle **index);

// A NUL-terminated copy of s on the heap, or null.
char *I_strdup(const char *s);

// 1 when a and b are equal ignoring the case of ASCII letters, else 0.
int I_strieq(const char *a, const char *b);

// The database handle when it is open, else null with isam_errno 1.
Db_Handle *I_db_open(void *db);

// ---- File names ----------------------------------------------------------
//
// A database name as the caller gives it (qvterms, ..\lists\big,
// d:\dict\all, in any case) becomes the absolute, upper-case names of its
// two files before they are made or opened; the data file name is what
// tells one open database from another. A built name is four components:
//
//     component   example       made by                     longest
//     drive       C:            pick_drive, expanddrive     2
//     directory   \WORK\DATA\   pick_path, expandpath       63 as typed, 64 completed
//     name        QVTERMS       pick_name                   8
//     extension   .LST          pick_extent                 4 (the dot included)
//
// Each component routine gets the size of its output buffer (the NUL
// included) and returns the length it produced, or -1 when the component is
// malformed or does not fit. Nothing is printed and no error is set here;
// the callers turn a failure into "Cannot construct name of file".

// Absolute data file name (extension ".DB") or index file name (".IDX") of
// a database name, in buf of size bytes; nullptr when it cannot be built
// (buf is then partly written). The name's "/" become "\" in place.
char *I_mkdata_filename(char *name, char *buf, int size);
char *I_mkindex_filename(char *name, char *buf, int size);

// Both file names of a database name as the caller gave it (the caller's
// text is left alone; index may be null when only the data file name is
// wanted), in 80-byte buffers. false with isam_errno 16 when either cannot
// be built.
bool I_dbfilenames(const char *name, char *data, char *index);

// The absolute form of name in buf, or nullptr. Turns every "/" of name
// into "\" first, in place, also when a later step fails.
char *abs_filename(char *name, char *buf, int size);

// Replace path's extension by ext (".DB"), or append ext when path has none.
// No size is tested: the component limits keep names within 78 characters.
char *chg_extent(char *path, const char *ext);

int pick_drive(const char *name, char *out, int size);
int expanddrive(const char *drive, char *out, int size);
int pick_path(const char *name, char *out, int size);
int expandpath(const char *drive, const char *path, char *out, int size);
int pick_name(const char *name, char *out, int size);
int pick_extent(const char *name, char *out, int size);

// DOS upper case: the letters a-z only.
inline char I_upper(char c)
{
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}
