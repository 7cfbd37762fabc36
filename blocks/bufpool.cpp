// bufpool.cpp -- the pool of block buffers: LRU list, pins, write-back.
//
// Called by the B-tree engine for every block it touches; calls readblk and
// writeblk for the transfers. A lookup of a block goes through the pool's
// small index of buckets, since most lookups under a load miss and a miss
// would walk the whole list; the search for a buffer to reuse walks the
// list from the least recently used end.
// Layout of the records and the list invariants: blockint.h.
#include "blockint.h"

#include "heap.h"
#include "pager.h"

#include <cassert>
#include <cstdlib>
#include <climits>
#include <cstring>

std::int16_t bufpool_err = BP_OK;
void *bufpool_list = nullptr;
void *blkfile_list = nullptr;

// ---- The buffer list ---------------------------------------------------------

namespace {

int pool_ok(bufpool *pool)
{
    if (!is_member(&bufpool_list, pool)) {
        bufpool_err = BP_BADPOOL;
        return 0;
    }
    return 1;
}

// Take b out of the list, keeping both ends right (invariant 1).
void unlink_buf(bufpool *pool, bufhdr *b)
{
    if (b->prev)
        b->prev->next = b->next;
    else
        pool->lru = b->next;
    if (b->next)
        b->next->prev = b->prev;
    else
        pool->mru = b->prev;
    b->next = b->prev = nullptr;
}

// Move b to the most recently used end.
void touch(bufpool *pool, bufhdr *b)
{
    if (pool->mru == b)
        return;
    unlink_buf(pool, b);
    b->prev = pool->mru;
    if (pool->mru)
        pool->mru->next = b;
    else
        pool->lru = b;
    pool->mru = b;
}

// Put b, which has just taken its block, on its bucket's chain.
void index_buf(bufpool *pool, bufhdr *b)
{
    pool_slot &slot = pool->bucket[bucket_of(pool, b->fd, b->blk_no)];
    b->hnext = slot.head;
    slot.head = b;
    slot.fd = b->fd;
    slot.blk_no = b->blk_no;
}

void clear_buf(bufpool *pool, bufhdr *b)
{
    if (b->fd != -1 || b->blk_no != -1) {
        pool_slot &slot = pool->bucket[bucket_of(pool, b->fd, b->blk_no)];
        for (bufhdr **pp = &slot.head; *pp; pp = &(*pp)->hnext)
            if (*pp == b) {
                *pp = b->hnext;
                break;
            }
        slot.fd = slot.head ? slot.head->fd : -1;
        slot.blk_no = slot.head ? slot.head->blk_no : -1;
    }
    b->hnext = nullptr;
    b->dirty = 0;
    b->tested = 0;
    b->fd = -1;
    b->blk_no = -1;
}

// Take a buffer for reuse: the least recently used unpinned one that is
// clean or can be written back. A failed write-back sets code 4, leaves that
// buffer as it was and goes on; code 4 then stays set even when a later
// buffer is taken, and *wfail (when given) tells of it in any case. The
// buffer keeps its place in the list. nullptr with code 3 when there is none.
bufhdr *find_buf(bufpool *pool, int fd, std::int32_t n);
int writeback(bufpool *pool, bufhdr *b);

bufhdr *take_buf(bufpool *pool, bool *wfail = nullptr)
{
    for (bufhdr *b = pool->lru; b; b = b->next) {
        if (b->pins > 0)
            continue;
        if (b->dirty && writeback(pool, b) != 1) {
            bufpool_err = BP_IOERR;
            if (wfail)
                *wfail = true;
            continue;
        }
        clear_buf(pool, b);
        return b;
    }
    bufpool_err = BP_NOBUF;
    return nullptr;
}

bufhdr *find_buf(bufpool *pool, int fd, std::int32_t n)
{
    const pool_slot &slot = pool->bucket[bucket_of(pool, fd, n)];
    if (slot.fd == fd && slot.blk_no == n)
        return slot.head;
    for (bufhdr *b = slot.head; b; b = b->hnext)
        if (b->fd == fd && b->blk_no == n)
            return b;
    return nullptr;
}

// Write a dirty buffer's block to its file. A dirty block 0 goes first:
// only the engine's changing word makes it dirty, and that word must be on
// the disk before any change it covers. 1, or -1.
int writeback(bufpool *pool, bufhdr *b)
{
    if (b->blk_no != 0)
        if (bufhdr *z = find_buf(pool, b->fd, 0); z && z->dirty) {
            if (writeblk(z->fd, 0, z->len, z->data) != 1)
                return -1;
            z->dirty = 0;
        }
    return writeblk(b->fd, b->blk_no, b->len, b->data) == 1 ? 1 : -1;
}

// Make room in the block index for count buffers in all. False when the
// larger index could not be had (the old one stays). The index is a lookup
// aid of our own, not part of the pool's design: its memory comes from the
// host, so that the pool's own allocations stay one record and one per
// buffer.
bool index_room(bufpool *pool, int count)
{
    int want = pool->nbuckets > 0 ? pool->nbuckets : POOL_BUCKETS;
    while (want < count)
        want *= 2;
    if (want == pool->nbuckets)
        return true;
    pool_slot *bucket = static_cast<pool_slot *>(std::malloc(sizeof(pool_slot) * static_cast<std::size_t>(want)));
    if (!bucket)
        return false;
    for (int k = 0; k < want; k++)
        bucket[k] = {nullptr, -1, -1};
    pool_slot *old = pool->bucket;
    pool->bucket = bucket;
    pool->nbuckets = want;
    for (bufhdr *b = pool->lru; b; b = b->next) {
        b->hnext = nullptr;
        if (b->fd != -1 || b->blk_no != -1)
            index_buf(pool, b);
    }
    std::free(old);
    return true;
}

} // namespace

int bp_file_ok(blkfile *file)
{
    // Every pin and unpin tests the same file again: the last file found
    // good stays good until a list changes.
    static blkfile *known = nullptr;
    static unsigned long known_at = 0;
    if (file == known && known_at == member_changes)
        return 1;
    if (!is_member(&blkfile_list, file)) {
        bufpool_err = BP_BADFILE;
        return 0;
    }
    if (!pool_ok(file->pool))
        return 0;
    known = file;
    known_at = member_changes;
    return 1;
}

int bp_drop_file(blkfile *file)
{
    int pinned = 0;
    for (bufhdr *b = file->pool->lru; b; b = b->next) {
        if (b->fd != file->fd)
            continue;
        if (b->pins > 0)
            pinned = 1;
        clear_buf(file->pool, b);
    }
    return pinned;
}

// ---- Pools -------------------------------------------------------------------

bufpool *mk_pool(std::int16_t buf_size, std::int16_t count)
{
    bufpool_err = BP_OK;
    bufpool *pool = static_cast<bufpool *>(pl_malloc(sizeof(bufpool)));
    if (!pool) {
        bufpool_err = BP_NOMEM;
        return nullptr;
    }
    add_member(&bufpool_list, pool);
    pool->lru = pool->mru = nullptr;
    pool->buf_size = buf_size;
    pool->count = 0;
    pool->nbuckets = 0;
    pool->bucket = nullptr;
    std::int16_t added = expand_pool(pool, count);
    if (added < count || !pool->bucket) {
        shrink_pool(pool, added);
        del_member(&bufpool_list, pool);
        std::free(pool->bucket);
        pl_free(pool);
        bufpool_err = BP_NOMEM;
        return nullptr;
    }
    return pool;
}

std::int16_t expand_pool(bufpool *pool, std::int16_t count)
{
    if (!pool_ok(pool))
        return 0;
    bufpool_err = BP_OK;
    if (!index_room(pool, pool->count + (count > 0 ? count : 0))) {
        bufpool_err = BP_NOMEM;
        return 0;
    }
    std::int16_t added = 0;
    while (added < count) {
        bufhdr *b = pool->buf_size < 0
                        ? nullptr
                        : static_cast<bufhdr *>(pl_malloc(sizeof(bufhdr) + pool->buf_size));
        if (!b) {
            bufpool_err = BP_NOMEM;
            break;
        }
        b->data = reinterpret_cast<unsigned char *>(b + 1);
        b->pool = pool;
        b->prev = nullptr;
        b->next = pool->lru;
        if (pool->lru)
            pool->lru->prev = b;
        else
            pool->mru = b;
        pool->lru = b;
        b->pins = 0;
        b->len = 0;
        b->fd = -1;
        b->blk_no = -1;
        clear_buf(pool, b);
        std::memset(b->data, 0, static_cast<std::size_t>(pool->buf_size));
        added++;
        pool->count++;
    }
    return added;
}

std::int16_t shrink_pool(bufpool *pool, std::int16_t count)
{
    if (!pool_ok(pool))
        return 0;
    bufpool_err = BP_OK;
    bool wfail = false;
    std::int16_t removed = 0;
    while (removed < count) {
        bufhdr *b = take_buf(pool, &wfail);
        if (!b)
            break;
        unlink_buf(pool, b);
        pl_free(b);
        removed++;
        pool->count--;
    }
    // Running out of buffers to remove is no error; a failed write-back is.
    bufpool_err = wfail ? BP_IOERR : BP_OK;
    return removed;
}

int free_pool(bufpool *pool)
{
    if (!pool_ok(pool))
        return -1;
    bufpool_err = BP_OK;
    int result = 1;
    bufhdr *b = pool->lru;
    while (b) {
        bufhdr *next = b->next;
        if (b->dirty && writeback(pool, b) != 1) {
            bufpool_err = BP_IOERR;
            result = -1;
        }
        b->dirty = 0;
        b = next;
    }
    for (b = pool->lru; b;) {
        bufhdr *next = b->next;
        pl_free(b);
        b = next;
    }
    del_member(&bufpool_list, pool);
    std::free(pool->bucket);
    pl_free(pool);
    return result;
}

// ---- Pins ----------------------------------------------------------------------

void *get_blk(blkfile *file, std::int32_t n)
{
    if (!bp_file_ok(file))
        return nullptr;
    bufpool_err = BP_OK;
    bufpool *pool = file->pool;
    bufhdr *b = find_buf(pool, file->fd, n);
    if (!b) {
        b = take_buf(pool);
        if (!b)
            return nullptr;
        if (readblk(file->fd, n, file->blk_size, b->data) != 1) {
            bufpool_err = BP_IOERR;
            return nullptr;
        }
        b->fd = file->fd;
        b->blk_no = n;
        b->len = file->blk_size;
        b->dirty = 0;
        b->tested = 0;
        b->stamp = file->changes;
        index_buf(pool, b);
    }
    b->pins++;
    touch(pool, b);
    return b->data;
}

void *empty_blk(blkfile *file, std::int32_t n)
{
    if (!bp_file_ok(file))
        return nullptr;
    bufpool_err = BP_OK;
    bufpool *pool = file->pool;
    // A block the file already uses: a caller that believes it new was led
    // by a damaged file (a block count behind the blocks in use). Refused,
    // so that no block is ever in the pool twice (invariant 2).
    if (find_buf(pool, file->fd, n)) {
        bufpool_err = BP_CACHED;
        return nullptr;
    }
    bufhdr *b = take_buf(pool);
    if (!b)
        return nullptr;
    b->pins++;
    b->fd = file->fd;
    b->blk_no = n;
    b->len = file->blk_size;
    b->dirty = 0;
    b->tested = 0;
    b->stamp = file->changes;
    index_buf(pool, b);
    std::memset(b->data, 0, static_cast<std::size_t>(pool->buf_size));
    touch(pool, b);
    return b->data;
}

int put_blk(blkfile *file, void *data, std::int16_t now)
{
    if (!bp_file_ok(file))
        return -1;
    bufhdr *b = buf_of(data);
    assert(b->pool == file->pool && b->pins > 0); // invariant 3
    b->pins--;
    b->tested = 0;
    file->changes++;
    b->stamp = file->changes;
    if (now) {
        if (writeback(file->pool, b) != 1) {
            bufpool_err = BP_IOERR;
            return -1;
        }
        b->dirty = 0;
    } else if (!b->dirty) {
        // The file's old bytes go to its journal now, while the change is
        // only here: one sync of the journal then serves many write-backs.
        b->dirty = 1;
        if (pg_save(file->fd, b->blk_no * file->blk_size, static_cast<unsigned>(file->blk_size)) != 0) {
            touch(file->pool, b);
            bufpool_err = BP_IOERR;
            return -1;
        }
    }
    touch(file->pool, b);
    bufpool_err = BP_OK;
    return 1;
}

int rlse_blk(blkfile *file, void *data)
{
    if (!bp_file_ok(file))
        return -1;
    bufhdr *b = buf_of(data);
    assert(b->pool == file->pool && b->pins > 0); // invariant 3
    b->pins--;
    touch(file->pool, b);
    bufpool_err = BP_OK;
    return 1;
}

std::int32_t read_blks(blkfile *file, std::int32_t n, std::int32_t count, void *buf)
{
    if (!bp_file_ok(file))
        return -1;
    bufpool *pool = file->pool;
    std::int16_t bs = file->blk_size;
    std::int64_t off = static_cast<std::int64_t>(n) * bs;
    std::int64_t len = static_cast<std::int64_t>(count) * bs;
    if (n < 0 || count < 0 || bs <= 0 || off + len > INT32_MAX) {
        bufpool_err = BP_IOERR;
        return -1;
    }
    // The pager hands back its appends kept back as written, so only the
    // pool can hold a block newer than what this read finds.
    int got = pg_read(file->fd, static_cast<std::int32_t>(off), buf, static_cast<unsigned>(len));
    if (got < 0) {
        bufpool_err = BP_IOERR;
        return -1;
    }
    std::int32_t whole = got / bs;
    auto *p = static_cast<unsigned char *>(buf);
    for (std::int32_t i = 0; i < count; i++)
        if (bufhdr *b = find_buf(pool, file->fd, n + i)) {
            std::memcpy(p + static_cast<std::size_t>(i) * static_cast<std::size_t>(bs), b->data,
                        static_cast<std::size_t>(bs));
            if (i == whole) // one only the pool has yet: made, not yet written
                whole++;
        }
    bufpool_err = BP_OK;
    return whole;
}

int blk_tested(const void *data)
{
    return buf_of(const_cast<void *>(data))->tested;
}

void mark_blk_tested(void *data)
{
    bufhdr *b = buf_of(data);
    assert(b->fd != -1); // holds a block (invariant 5)
    b->tested = 1;
}

int flush_blks(blkfile *file)
{
    bufpool_err = BP_OK;
    if (!bp_file_ok(file))
        return -1;
    int result = 1;
    for (bufhdr *b = file->pool->lru; b; b = b->next) {
        if (!b->dirty || b->fd != file->fd)
            continue;
        if (writeback(file->pool, b) == 1) {
            b->dirty = 0;
        } else {
            bufpool_err = BP_IOERR;
            result = -1;
        }
    }
    return result;
}

// ---- Guards and commits ----------------------------------------------------------

int unguard_blks(blkfile *file)
{
    if (!bp_file_ok(file))
        return -1;
    if (bufhdr *z = find_buf(file->pool, file->fd, 0))
        z->dirty = 0;
    bufpool_err = BP_OK;
    return 1;
}

int blk_guarded(const blkfile *file)
{
    bufhdr *z = find_buf(file->pool, file->fd, 0);
    return z && z->dirty ? 1 : 0;
}

unsigned long blk_changes(const blkfile *file)
{
    return file->changes;
}

unsigned long blk_stamp(blkfile *file, std::int32_t n)
{
    const bufhdr *b = find_buf(file->pool, file->fd, n);
    return b ? b->stamp : ULONG_MAX;
}

int blk_journaled(const blkfile *file)
{
    return pg_group_of(file->fd) ? 1 : 0;
}

int commit_blks(blkfile *file)
{
    if (!bp_file_ok(file))
        return -1;
    bufpool_err = BP_OK;
    pg_group *g = pg_group_of(file->fd);
    if (g && pg_commit(g) != 0) {
        bufpool_err = BP_IOERR;
        return -1;
    }
    return 1;
}

int abandon_blks(blkfile *file)
{
    if (!bp_file_ok(file))
        return -1;
    bufpool_err = BP_OK;
    for (bufhdr *b = file->pool->lru; b; b = b->next)
        if (b->fd == file->fd && b->pins == 0)
            clear_buf(file->pool, b);
    pg_group *g = pg_group_of(file->fd);
    if (g && pg_rollback(g) != 0) {
        bufpool_err = BP_IOERR;
        return -1;
    }
    return 1;
}
