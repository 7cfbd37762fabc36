// blocks.h -- block storage: membership lists, the buffer pool, block files.
//
// A block file is a file of equal-sized blocks numbered from 0 whose first
// two bytes (little-endian int16) give the block size. One pool of equal
// buffers caches the blocks of every block file opened on it. A caller pins
// a block (get_blk, empty_blk), reads and changes it in place through the
// returned pointer, and unpins it (put_blk when changed, rlse_blk when not).
// The B-tree engine is the only user.
//
// Results: 1 for success and -1 for failure, or nullptr for failure where a
// pointer is returned. Every operation but readblk and writeblk leaves its
// reason in bufpool_err (BP_* below).
#pragma once

#include <cstdint>

// ---- Membership lists ------------------------------------------------------
//
// A singly linked list of records whose first field is `void *next`, headed
// by one pointer variable. The record store and the pool keep their live
// handles this way, and test a handle by its very address.

// Put rec at the head of the list. Cannot fail.
void add_member(void **head, void *rec);

// 1 when that very record (the same address) is on the list, else 0.
int is_member(void **head, const void *rec);

// Unlink rec and clear its link: 1; or 0 when rec is not on the list (the
// list is then unchanged).
int del_member(void **head, void *rec);

// The number of records added to and unlinked from any list so far: an
// answer of is_member holds while it stands.
extern unsigned long member_changes;

// ---- The buffer pool -------------------------------------------------------

struct bufpool; // a pool of buffers (layout in blockint.h)
struct blkfile; // an open block file

// bufpool_err codes.
enum {
    BP_OK = 0,        // no error
    BP_BADPOOL = 1,   // the pool is not valid (never made, or freed)
    BP_NOMEM = 2,     // out of memory
    BP_NOBUF = 3,     // no unpinned buffer could be taken
    BP_IOERR = 4,     // a file operation failed: open, seek, read or write
    BP_PINNED = 6,    // a block of the file was still pinned when it was closed
    BP_TOOBIG = 7,    // the file's block size exceeds the pool's buffer size
    BP_BADFILE = 8,   // the block-file handle is not valid (never opened, or closed)
    BP_CACHED = 9,    // empty_blk of a block that is in the pool already
};

extern std::int16_t bufpool_err;
extern void *bufpool_list; // every pool made and not yet freed
extern void *blkfile_list; // every open block file

// Make a pool of count buffers of buf_size bytes each, zero-filled. On
// failure (code 2) no pool and no buffer is left behind.
bufpool *mk_pool(std::int16_t buf_size, std::int16_t count);

// Write back every dirty buffer (whatever its pins), free every buffer and
// the pool. 1, or -1 when a write failed (code 4; the pool is freed all the
// same) or the pool is not valid (code 1).
int free_pool(bufpool *pool);

// Add count buffers at the least recently used end. Returns the number added;
// code 2 when an allocation failed part way (those added stay).
std::int16_t expand_pool(bufpool *pool, std::int16_t count);

// Remove up to count buffers that can be taken for reuse, least recently used
// first; pinned buffers are never removed. Returns the number removed.
std::int16_t shrink_pool(bufpool *pool, std::int16_t count);

// Open an existing block file on a pool: reads its block size. nullptr with
// code 2 (no memory), 4 (open or read failed) or 7 (block size larger than
// the buffers); nothing stays open on failure.
blkfile *open_blks(const char *path, bufpool *pool);

// Flush the file, drop its blocks from the pool and close it. -1 with code 6
// when a block of it was still pinned, or the flush's code when the flush
// failed (its unwritten changes are then lost); the handle is gone either way.
int close_blks(blkfile *file);

// Pin block n, reading it on a miss. nullptr with code 3 (every buffer
// pinned, or dirty and unwritable) or 4 (read failed; the buffer taken stays
// empty). Code 4 may stay set on success when a write-back failed on the way.
void *get_blk(blkfile *file, std::int32_t n);

// Pin a zero-filled buffer for block n without reading the file, for a block
// that holds no data yet and is not cached. nullptr with code 3, or 9 when
// block n is in the pool after all (nothing changes).
void *empty_blk(blkfile *file, std::int32_t n);

// Unpin a changed block: written at once when now is not 0 (even when
// nothing changed), else marked dirty for later. -1 with code 4 when the
// write fails; the buffer is then unpinned with its dirty mark unchanged.
int put_blk(blkfile *file, void *data, std::int16_t now);

// Unpin a block left unchanged; an earlier dirty mark stays.
int rlse_blk(blkfile *file, void *data);

// Write every dirty buffer of this file (pinned ones too). -1 with code 4
// when any write failed; those buffers stay dirty.
int flush_blks(blkfile *file);

// Copy count blocks from block n on into buf (count times the block size),
// as get_blk would find each: the file's bytes, read through the pager in
// one call, with the pool's buffer standing in for every block it holds
// (changed or not). A walk over a whole file reads it this way without
// pinning a buffer or pushing any block out of the pool. The number of
// blocks copied from n on (fewer at the end of the file), or -1 with code
// 4 (the read failed) or 8.
std::int32_t read_blks(blkfile *file, std::int32_t n, std::int32_t count, void *buf);

// The caller's mark on a buffer it has pinned (or has just put back): 0
// whenever its data has come from the file, been zero-filled or been put
// back changed since the caller last set it. The engine marks a node block
// once it has tested it, so a block that stays in the pool is not tested
// at every pin.
int blk_tested(const void *data);
void mark_blk_tested(void *data);

// ---- Changes and commits ------------------------------------------------------
//
// A block file that belongs to a journal group (the pager's pager.h)
// changes in transactions: put_blk hands the file's old bytes of a block to
// the journal when the block is first changed, and commit_blks ends the
// transaction. The engine marks a file "changing" in its block 0 before any
// other change reaches the disk: a dirty block 0 (only that word makes it
// dirty; the engine's other writes of it go at once) is written before any
// other block of its file.

// 1 while block 0 is dirty (it has not been written since it was put back
// changed), else 0.
int blk_guarded(const blkfile *file);

// The caller has put block 0's bytes back as the file holds them: its
// buffer counts as clean again. 1, or -1.
int unguard_blks(blkfile *file);

// Blocks of the file put back (put_blk) since it was opened: a caller tells
// by it whether an operation changed any block.
unsigned long blk_changes(const blkfile *file);

// The file's change count (blk_changes) when the pool's buffer of block n
// was read in or last put back changed, while the pool holds the block;
// ULONG_MAX when it does not. A block whose stamp is at most the count at
// some moment holds the bytes it held then. Pins nothing, reads nothing.
unsigned long blk_stamp(blkfile *file, std::int32_t n);

// 1 when the file belongs to a journal group, else 0.
int blk_journaled(const blkfile *file);

// Commit the journal group of the file (nothing for a file of no group):
// call it once every changed block is written. 1, or -1 with code 4.
int commit_blks(blkfile *file);

// Give up every change since the last commit: the file's unpinned buffers
// are emptied without being written, and its journal group puts the files
// back (afterwards the group takes no more writes). 1, or -1 with code 4
// when the files could not be put back (the next open does it).
int abandon_blks(blkfile *file);

// Read or write size bytes of block n at offset n * size on a file handle.
// 1 when all bytes were transferred, else -1 (a read past the end fails).
// They do not set bufpool_err.
int readblk(int fd, std::int32_t n, std::int16_t size, void *buf);
int writeblk(int fd, std::int32_t n, std::int16_t size, const void *data);
