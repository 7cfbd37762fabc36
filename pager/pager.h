// pager.h -- the one owner of a database's bytes on their way to the disk:
// its writes, its rollback journal, its commits and its recovery.
//
// A group is a set of files that change together (a database's data and
// index files) with one journal file beside them. The pool and the store
// write a group's files only through pg_write, and read them through
// pg_read; the file table below (files.h) is a plain table of host calls
// and knows nothing of groups. What is not yet on the disk is held here
// and nowhere else: the appends kept back, the overwrites held back for
// the journal's next sync, and the journal records gathered but not yet
// written.
//
// ---- The states of a group's transaction ---------------------------------------
//
//     PG_NONE ──first write──▶ PG_WRITING ──pg_commit──▶ PG_COMMITTING ──▶ PG_NONE
//                                  │                          │
//                                  └──any failure──▶ PG_ERROR ◀┘
//                                                       │
//                      pg_rollback / pg_detach ─────────┴──▶ PG_CLOSED
//
//   PG_NONE        no transaction: the files on the disk are the last commit.
//   PG_WRITING     the journal's header is on the disk; the files may hold
//                  changes, every committed byte they overwrote is in the
//                  journal, synced before the overwrite. An overwrite whose
//                  records are not yet synced is held back in memory until
//                  one sync serves many.
//   PG_COMMITTING  a commit is under way (steps below).
//   PG_ERROR       a write, a sync or a journal step of this transaction
//                  failed. Nothing of it may ever be committed: a failed sync
//                  means the pages may be gone, whatever a second sync says.
//                  The only ways out are a rollback from the journal or the
//                  journal left on the disk for the next open.
//   PG_CLOSED      rolled back, or given up: the group takes no more writes.
//
// Every failure moves to PG_ERROR in one place (pg_fail in pager.cpp).
//
// ---- A commit (pg_commit) ---------------------------------------------------------
//
//   1. Every kept append is written to its file; the overwrites held back
//      are written after one sync of the journal.
//   2. Each file written in the transaction is synced, once: a file whose
//      handles were all closed is opened again for it.
//   3. The directory is synced when a file of the group was made.
//   4. The journal is cut to nothing and synced: the transaction is over.
//   A failure at any step: PG_ERROR, and the journal stays valid.
//
// ---- A recovery (pg_recover, at open, under the data file's lock) -----------------
//
//   1. The journal is read whole and checked: its header, its identity
//      against the files, and every record (recover.cpp says what passes).
//      A header torn with nothing after it is no journal: the files were
//      not touched. Anything else that does not check out is damage or
//      another database's journal: it is kept, nothing is changed.
//   2. Every file the journal covers is opened; a file that is not there is
//      accepted only where the journal records it as absent.
//   3. The records are written back, each file is cut to its committed
//      length, and each file the transaction made is removed.
//   4. Each file written back or cut is synced (one the journal holds no
//      record of, at its committed length, is as its last commit synced
//      it), and the directory when a file was removed.
//   5. The journal is removed, and the directory synced.
//   A failure before step 5 keeps the journal for a later try.
//
// ---- The journal file (NAME.JNL), little-endian ---------------------------------
//
//     header, 512 bytes
//     offset      width  contents
//     0           8      "QVFJNL2\0"
//     8           4      salt: a new number for every transaction
//     12          2      n: the number of files of the group
//     14          2      0
//     16 + 16 i   8      file i's length at the last commit; -1: absent
//     24 + 16 i   4      check of file i's first 512 bytes as the
//                        transaction found them (0 when absent or empty)
//     28 + 16 i   4      check of the 512-byte sector holding file i's
//                        last committed byte, as found (0 likewise)
//     508         4      check over bytes 0-507
//
//     then records, one after the other:
//     0           4      the header's salt
//     4           2      file number (0 .. n-1)
//     6           2      L: bytes saved, at most 512
//     8           8      offset in the file, a multiple of 512
//     16          L      the bytes as the last commit left them
//     16 + L      4      check over the salt and bytes 0 .. 15 + L
//
// A file is saved in sectors of 512 bytes, each at most once a transaction;
// bytes past a file's committed length are never saved (a rollback cuts the
// file back to it). The header is written and synced before the
// transaction's first change of any kind, and written again only when a
// file it has as there is made anew; the records gathered are synced
// before each write that overwrites committed bytes they cover reaches the
// file (such writes wait in memory, up to 512 KiB a group, and one sync
// serves them all). Between transactions the journal is empty; it is
// removed when the group is let go, without a sync of the directory: an
// empty journal that a crash brings back is no transaction.
#pragma once

#include <cstdint>

struct pg_group;

// The most files one group holds.
constexpr int PG_FILES = 4;

enum pg_state { PG_NONE, PG_WRITING, PG_COMMITTING, PG_ERROR, PG_CLOSED };

// ---- Groups ------------------------------------------------------------------------

// Make a group of the n files at paths (DOS paths) with its journal at
// jnlpath. A read-only group opens its files for reading only, never
// recovers and takes no writes. Handles opened on the files from now on
// (pg_open, pg_creat), and any opened through the pager before, belong to
// it. A group already made for jnlpath is handed out again (and must be
// detached as often). nullptr when no memory could be had, a path could not
// be mapped, or n is out of range.
pg_group *pg_attach(const char *jnlpath, const char *const *paths, int n, bool readonly = false);

// What a recovery found (pg_recover).
enum pg_recovery {
    PG_RECOVER_FAILED = -1,  // the files could not be put back; the journal stays
    PG_RECOVER_NOTHING = 0,  // no journal, or one of no transaction
    PG_RECOVER_DONE = 1,     // the files were put back
    PG_RECOVER_REMOVED = 2,  // they were, and a file made by that run was removed
    PG_RECOVER_REFUSED = 3,  // the journal is damaged or not these files': kept, nothing changed
    PG_RECOVER_NEEDED = 4,   // a read-only group found a journal to apply: nothing changed
};

// Put the files back as a journal left by an earlier run says (the steps
// above). Call it holding the lock that keeps other programs out, before
// anything reads the files: the sizes the group knows are taken anew here,
// since another program may have changed the files after the attach. A
// group this program is using already has nothing to recover. pg_why()
// says why a recovery failed or was refused.
pg_recovery pg_recover(pg_group *g);

// Commit (the steps above). 0, also when nothing was written or while the
// group is held; -1 when the transaction is in error or a step failed:
// then it is in PG_ERROR for good.
int pg_commit(pg_group *g);

// While held, commits do nothing and the transaction stays open: a
// database being made is one transaction until its maker lets go, so that
// a crash leaves no database rather than half of one.
void pg_hold(pg_group *g, bool hold);

// Give the transaction up now: the files are put back as the last commit
// left them, as a recovery would, and the group takes no more writes
// (PG_CLOSED). 0, or -1 when they could not be put back: the journal then
// stays for the next open.
int pg_rollback(pg_group *g);

// Let the group go; with its last user, a transaction still open is rolled
// back, and the journal is closed and removed (kept when the rollback
// failed). Call it while the lock is still held. 0, or -1 when a rollback
// or the removal failed.
int pg_detach(pg_group *g);

pg_state pg_state_of(const pg_group *g);

// The group an open handle belongs to, or nullptr.
pg_group *pg_group_of(int fd);

// Why the last recovery failed or was refused, as a sentence without its
// full stop, naming the files ("" when it did not).
const char *pg_why();

// ---- Files --------------------------------------------------------------------------

// Open an existing file for reading and writing (for reading only in a
// read-only group, or with readonly). A handle, or -1.
int pg_open(const char *path, bool readonly = false);

// Make a file (or cut an existing one to nothing) and open it. A file of a
// group is then one the transaction made: the journal says so before the
// file is touched. With exclusive, an existing file is not cut: the call
// fails with EEXIST. A handle, or -1.
int pg_creat(const char *path, bool exclusive = false);

// Close a handle; its kept appends, and the overwrites of its file held
// back (after the journal's sync), are written first. 0, or -1.
int pg_close(int fd);

// Read up to n bytes at off: the count (fewer at the end of the file), or
// -1. Bytes still kept or held back are read as written.
int pg_read(int fd, std::int32_t off, void *buf, unsigned n);

// Write n bytes at off. For a file of a group: the transaction begins if
// none is open, the committed bytes overwritten are saved first, an append
// may be kept back, and an overwrite whose records are not yet synced is
// held back until the journal's next sync. n, or -1 (a failure puts the
// transaction in PG_ERROR; a short write is a failure).
int pg_write(int fd, std::int32_t off, const void *buf, unsigned n);

// The file's length as written so far (kept bytes included), or -1.
std::int32_t pg_size(int fd);

// The n bytes at off are about to change in memory: their committed
// content goes into the journal now, without a sync, so that one sync can
// serve many later writes. 0 (also for a handle of no group), or -1.
int pg_save(int fd, std::int32_t off, unsigned n);

// Write every kept append, and every overwrite held back (after the
// journal's sync), of every group to its file. 0, or -1 (the transactions
// concerned are in PG_ERROR).
int pg_flush();

// For the tests' guard: 1 when fd belongs to a group, and whether the
// pager itself is writing now. A write to a group's file that the pager
// is not making did not come through it.
int pg_watched(int fd);
int pg_writing();
