// blockint.h -- the records behind the buffer pool's handles.
//
// Only the pool's own modules and its tests look inside these; the engine
// holds the pointers and nothing more.
//
// A buffer is one allocation: this header, directly followed by buf_size
// bytes of data area.
//
//     +------------------+---------------------------------+
//     | bufhdr (fields)  | data area: buf_size bytes       |
//     +------------------+---------------------------------+
//     ^ buffer           ^ data (what get_blk hands out)
//
// Invariants of a pool, kept by every operation:
//   (1) The buffers form one list from lru to mru through next, and back
//       through prev; every buffer of the pool is on it exactly once; lru and
//       mru are its two ends (both null for a pool without buffers).
//   (2) A buffer holds nothing (fd -1, blk_no -1, dirty 0) or one block of
//       one open file; at most one buffer holds a given (fd, block) pair, as
//       long as callers use empty_blk only for blocks that are not cached.
//   (3) pins is never negative; a buffer with pins above 0 is never taken
//       for reuse or removed.
//       pool names the pool whose list holds the buffer, so a data pointer
//       is checked against its pool without a walk of the list.
//       A buffer that holds a block is on the chain of its bucket once, and
//       a buffer that holds nothing is on no chain.
//   (4) A dirty buffer is written back (len bytes at blk_no of fd) before it
//       is reused; while that write fails it keeps its block and its mark.
//   (5) tested is 0 for a buffer that holds nothing, and is cleared whenever
//       the data comes from the file, is zero-filled or is put back changed.
#pragma once

#include "blocks.h"

struct bufhdr {
    bufhdr *next;        // neighbour towards the mru end
    bufhdr *prev;        // neighbour towards the lru end
    std::int16_t pins;   // outstanding pins; reusable only at 0
    int fd;              // host handle of the file whose block this is; -1 = nothing
    std::int32_t blk_no; // block held; -1 = nothing
    std::int16_t len;    // bytes to write back: the file's block size at load
    std::int16_t dirty;  // 1 = the data differs from the file
    std::int16_t tested; // the user's mark: 0 since the data was loaded or changed
    unsigned long stamp; // the file's change count when the data was loaded
                         // or last put back changed (blk_stamp)
    unsigned char *data; // the data area right after this header
    bufpool *pool;       // the pool whose list holds this buffer
    bufhdr *hnext;       // next buffer in the same bucket of the pool's index
};

// Buckets of a pool's block index: a buffer that holds a block is on the
// chain of bucket_of(pool, fd, blk_no), so a lookup needs no walk of the
// list. There are at least as many buckets as buffers (a power of two, at
// least POOL_BUCKETS), so chains stay short however large the pool grows.
constexpr int POOL_BUCKETS = 64;

struct bufpool {
    void *next;             // link in bufpool_list
    bufhdr *lru;            // least recently used end of the buffer list
    bufhdr *mru;            // most recently used end
    std::int16_t buf_size;  // size of every buffer's data area
    int count;              // buffers in the pool
    int nbuckets;           // a power of two
    struct pool_slot *bucket; // the block index: nbuckets chains through hnext
};

// A bucket of the block index: its chain, and the block of the chain's
// first buffer held here too, so that a lookup that finds its block first
// (the usual case, with no fewer buckets than buffers) reads nothing but
// the index itself.
struct pool_slot {
    bufhdr *head;           // the chain, through hnext; nullptr when empty
    int fd;                 // head's fd and block; -1 when empty
    std::int32_t blk_no;
};

inline int bucket_of(const bufpool *pool, int fd, std::int32_t n)
{
    return static_cast<int>((static_cast<std::uint32_t>(n) * 31u + static_cast<std::uint32_t>(fd)) &
                            static_cast<std::uint32_t>(pool->nbuckets - 1));
}

struct blkfile {
    void *next;             // link in blkfile_list
    int fd;                 // the open file
    bufpool *pool;          // the pool that caches this file's blocks
    std::int16_t blk_size;  // block size read from the file's first two bytes
    unsigned long changes;  // blocks put back changed, ever (put_blk)
};

// The buffer that owns a data pointer handed out by get_blk or empty_blk.
inline bufhdr *buf_of(void *data)
{
    return reinterpret_cast<bufhdr *>(static_cast<unsigned char *>(data) - sizeof(bufhdr));
}

// Test a block-file handle and then its pool: 1, or 0 with code 8 (handle
// not open) or 1 (pool not valid).
int bp_file_ok(blkfile *file);

// Empty every buffer of the file's fd for close_blks: unpinned ones are
// cleared; pinned ones lose their identity too (so no later lookup or
// write-back reaches a file that reuses the handle number) but keep their
// pins, so the holder's pointer never lands in a buffer serving another
// block. Returns 1 when a pinned buffer was met, else 0.
int bp_drop_file(blkfile *file);
