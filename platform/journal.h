// journal.h -- files that change together, in transactions with a rollback
// journal.
//
// A group is a set of files (a database's data and index files) and one
// journal file beside them. Every write to a file of the group goes through
// pl_write as always; the group watches it. Between two commits the group
// has a transaction open; before the first byte that the last commit holds
// is overwritten, its old content is in the journal, and the journal is on
// the disk. A commit makes the files durable and then empties the journal.
// Whatever stops a transaction (a crash, a kill, a failed write, a power
// loss), the next open of the group finds a journal that puts the files back
// as the last commit left them.
//
// Journal file, little-endian:
//
//     header, 512 bytes
//     offset  width  contents
//     0       8      "QVFJNL1\0"
//     8       4      salt: a new number for every transaction
//     12      2      n: the number of files of the group
//     14      2      0
//     16      8 * n  each file's length at the last commit; -1: it did not exist
//     508     4      check over bytes 0-507
//
//     then records, one after the other:
//     0       4      the header's salt
//     4       2      file number (0 .. n-1)
//     6       2      L: bytes saved, at most 512
//     8       8      offset in the file
//     16      L      the bytes as the last commit left them
//     16 + L  4      check over the salt and bytes 0 .. 15 + L
//
// A journal whose header is not whole is no journal: the files were not yet
// touched when it was written. Records count up to the first that is not
// whole: no byte was overwritten before its record was on the disk.
//
// Files are saved in sectors of 512 bytes, each at most once per
// transaction; bytes beyond a file's committed length are never saved (a
// rollback cuts the file back to that length). The group writes its journal
// header and syncs it before the transaction's first write of any kind, and
// syncs the records it has gathered before each write that overwrites
// committed bytes.
#pragma once

#include <cstdint>

struct pl_jnl;

// The most files one group holds.
constexpr int PL_JNL_FILES = 4;

// Make a group of the n files at paths (DOS paths) with its journal at
// jnlpath. Nothing on the disk is looked at but the files' lengths: every
// handle opened on one of the files from now on (pl_open, pl_creat), and any
// opened before, belongs to the group. A group already made for jnlpath is
// handed out again (and must be detached as often). nullptr when no memory
// could be had, a path could not be mapped, or n is out of range.
pl_jnl *pl_jnl_attach(const char *jnlpath, const char *const *paths, int n);

// Put the files back as the journal left by an earlier run says, if there
// is a whole one: old bytes written back, each file cut to its committed
// length (or removed, when it did not exist), the files and their directory
// synced, the journal removed. A journal that is not whole is removed. Call
// it before reading the files, holding whatever lock keeps other programs
// out. A group this program uses already (made twice, or with a journal
// of its own) has nothing to recover. 1 when the files were put back, 2 when they were and a file that did
// not exist at the last commit was removed, 0 when there was nothing to do,
// -1 when it failed (the journal then stays, for a later try).
int pl_jnl_recover(pl_jnl *g);

// Commit: what the group's files were written since the last commit is
// made durable, and then the journal is emptied (and synced). 0 (also when
// nothing was written), or -1: the transaction stays open, and a rollback
// or the next open puts the files back.
int pl_jnl_commit(pl_jnl *g);

// While held, commits do nothing and the transaction stays open: a
// database being made is one transaction until its maker lets go, so that
// a crash leaves no database rather than half of one. pl_jnl_commit with
// the hold let go commits everything.
void pl_jnl_hold(pl_jnl *g, bool hold);

// Give the transaction up now: the files are put back as the last commit
// left them, as a recovery would. Afterwards the group takes no more writes
// (they fail with EIO) until it is detached. 0, or -1 when the files could
// not be put back (the journal stays for the next open).
int pl_jnl_rollback(pl_jnl *g);

// Let the group go; with its last user, a transaction still open is rolled
// back, and the journal file is closed and removed. 0, or -1 when a
// rollback or the removal failed.
int pl_jnl_detach(pl_jnl *g);

// The group an open handle belongs to, or nullptr.
pl_jnl *pl_jnl_of(int fd);

// The n bytes at off of fd's file are about to be overwritten: their old
// content goes into the journal now, without a sync, so that one sync can
// serve many later writes. A handle of no group, or bytes past the committed
// length or saved already, need nothing. 0, or -1 when the journal could not
// be written (the group then takes no more writes).
int pl_jnl_save(int fd, std::int32_t off, unsigned n);
