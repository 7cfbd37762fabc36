// bufpool_test.cpp -- the buffer pool and block files.
#include "blockint.h"
#include "bytes.h"
#include "faults.h"
#include "files.h"
#include "heap.h"
#include "tmpdir.h"

#include <climits>
#include <cstring>
#include <gtest/gtest.h>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

// Invariant 1 of the pool: one list, both directions, both ends right.
::testing::AssertionResult list_ok(bufpool *pool, int want)
{
    int n = 0;
    bufhdr *prev = nullptr;
    for (bufhdr *b = pool->lru; b; b = b->next) {
        if (b->prev != prev)
            return ::testing::AssertionFailure() << "prev link broken at buffer " << n;
        if (b->pool != pool)
            return ::testing::AssertionFailure() << "buffer " << n << " names another pool";
        if (++n > 10000)
            return ::testing::AssertionFailure() << "list does not end";
        prev = b;
    }
    if (pool->mru != prev)
        return ::testing::AssertionFailure() << "mru is not the last buffer";
    int back = 0;
    for (bufhdr *b = pool->mru; b; b = b->prev)
        back++;
    if (back != n)
        return ::testing::AssertionFailure() << "walks differ: " << n << " forward, " << back << " back";
    if (n != want)
        return ::testing::AssertionFailure() << n << " buffers, expected " << want;
    // The block index: each buffer that holds a block on its bucket's chain
    // once, nothing else on any chain.
    int holding = 0, chained = 0;
    for (bufhdr *b = pool->lru; b; b = b->next) {
        if (b->fd == -1 && b->blk_no == -1) {
            if (b->tested)
                return ::testing::AssertionFailure() << "an empty buffer keeps the caller's mark";
            continue;
        }
        holding++;
        int seen = 0;
        for (bufhdr *c = pool->bucket[bucket_of(pool, b->fd, b->blk_no)].head; c; c = c->hnext)
            seen += c == b;
        if (seen != 1)
            return ::testing::AssertionFailure() << "block " << b->blk_no << " is on its chain " << seen << " times";
    }
    for (int k = 0; k < pool->nbuckets; k++) {
        const pool_slot &slot = pool->bucket[k];
        if (slot.head ? (slot.fd != slot.head->fd || slot.blk_no != slot.head->blk_no)
                      : (slot.fd != -1 || slot.blk_no != -1))
            return ::testing::AssertionFailure() << "bucket " << k << " names another block than its chain's first";
        for (bufhdr *c = slot.head; c && chained <= 100000; c = c->hnext)
            chained++;
    }
    if (chained != holding)
        return ::testing::AssertionFailure() << chained << " buffers chained, " << holding << " hold a block";
    return ::testing::AssertionSuccess();
}

bufhdr *holder(bufpool *pool, blkfile *f, std::int32_t n)
{
    for (bufhdr *b = pool->lru; b; b = b->next)
        if (b->fd == f->fd && b->blk_no == n)
            return b;
    return nullptr;
}

// Position of b counted from the lru end.
int rank(bufpool *pool, bufhdr *b)
{
    int i = 0;
    for (bufhdr *p = pool->lru; p; p = p->next, i++)
        if (p == b)
            return i;
    return -1;
}

class Pool : public ::testing::Test {
protected:
    void TearDown() override
    {
        ff_remove();
        hf_remove();
        // A file whose pool a test freed cannot be closed through the pool.
        while (blkfile_list) {
            blkfile *f = static_cast<blkfile *>(blkfile_list);
            if (close_blks(f) != 1 && is_member(&blkfile_list, f)) {
                del_member(&blkfile_list, f);
                pl_close(f->fd);
                pl_free(f);
            }
        }
        while (bufpool_list)
            free_pool(static_cast<bufpool *>(bufpool_list));
    }

    // A block file: block 0 starts with the block size, block k >= 1 is
    // filled with the byte k.
    blkfile *make(const std::string &name, int blk_size, int nblocks, bufpool *pool)
    {
        std::string bytes(static_cast<std::size_t>(blk_size) * nblocks, '\0');
        for (int k = 1; k < nblocks; k++)
            std::memset(&bytes[static_cast<std::size_t>(k) * blk_size], k, blk_size);
        put16(&bytes[0], blk_size);
        write_file(tmp.at(name), bytes);
        return open_blks(name.c_str(), pool);
    }

    // What the pool wrote, and only that.
    std::string on_disk(const std::string &name) { return host_file(tmp.at(name)); }

    std::string disk(const std::string &name, int blk_size, int k)
    {
        return on_disk(name).substr(static_cast<std::size_t>(k) * blk_size, blk_size);
    }

    static std::string filled(int blk_size, int byte)
    {
        return std::string(static_cast<std::size_t>(blk_size), static_cast<char>(byte));
    }

    TempDir tmp;
    InDir in{tmp.path()};
};

TEST_F(Pool, MakeGivesZeroedBuffersAndOneAllocationEach)
{
    HeapFaults count(0);
    bufpool *pool = mk_pool(64, 5);
    ASSERT_NE(pool, nullptr);
    EXPECT_EQ(bufpool_err, BP_OK);
    EXPECT_EQ(hf_calls(), 6); // the record and five buffers
    EXPECT_TRUE(list_ok(pool, 5));
    for (bufhdr *b = pool->lru; b; b = b->next) {
        EXPECT_EQ(b->fd, -1);
        EXPECT_EQ(b->blk_no, -1);
        EXPECT_EQ(b->pins, 0);
        EXPECT_EQ(b->data, reinterpret_cast<unsigned char *>(b + 1));
        EXPECT_EQ(std::string(reinterpret_cast<char *>(b->data), 64), std::string(64, '\0'));
    }

    // Pins, unpins and misses never allocate.
    blkfile *f = make("F", 64, 12, pool);
    ASSERT_NE(f, nullptr);
    long after_open = hf_calls();
    for (int round = 0; round < 3; round++)
        for (int k = 1; k < 12; k++) {
            void *p = get_blk(f, k);
            ASSERT_NE(p, nullptr);
            ASSERT_EQ(put_blk(f, p, static_cast<std::int16_t>(k % 2)), 1);
        }
    EXPECT_EQ(hf_calls(), after_open);
}

TEST_F(Pool, MakeThatRunsOutOfMemoryLeavesNoPool)
{
    // Failing the record, or any one of the four buffers.
    for (long nth = 1; nth <= 5; nth++) {
        HeapFaults h(nth);
        EXPECT_EQ(mk_pool(128, 4), nullptr) << nth;
        EXPECT_EQ(bufpool_err, BP_NOMEM);
        EXPECT_EQ(bufpool_list, nullptr);
    }
    HeapFaults h(6);
    EXPECT_NE(mk_pool(128, 4), nullptr);
    EXPECT_FALSE(hf_hit());
}

TEST_F(Pool, ExpandAndShrinkKeepTheListRight)
{
    bufpool *pool = mk_pool(32, 3);
    ASSERT_NE(pool, nullptr);
    EXPECT_EQ(expand_pool(pool, 2), 2);
    EXPECT_TRUE(list_ok(pool, 5));
    {
        HeapFaults h(2);
        EXPECT_EQ(expand_pool(pool, 3), 1);
        EXPECT_EQ(bufpool_err, BP_NOMEM);
    }
    EXPECT_TRUE(list_ok(pool, 6));
    EXPECT_EQ(shrink_pool(pool, 3), 3);
    EXPECT_EQ(bufpool_err, BP_OK);
    EXPECT_TRUE(list_ok(pool, 3));

    // Buffers are used lru to mru; pin the middle one, then ask for more
    // than can go: the unpinned ones go, the mru among them, and the
    // pinned one is left as both ends.
    blkfile *f = make("F", 32, 4, pool);
    ASSERT_NE(f, nullptr);
    void *p1 = get_blk(f, 1);
    void *p2 = get_blk(f, 2);
    void *p3 = get_blk(f, 3);
    ASSERT_TRUE(p1 && p2 && p3);
    rlse_blk(f, p1);
    rlse_blk(f, p3);
    EXPECT_EQ(pool->mru, holder(pool, f, 3));
    EXPECT_EQ(shrink_pool(pool, 10), 2);
    EXPECT_EQ(bufpool_err, BP_OK);
    EXPECT_TRUE(list_ok(pool, 1));
    EXPECT_EQ(pool->lru, buf_of(p2));
    EXPECT_EQ(pool->mru, buf_of(p2));
    EXPECT_EQ(shrink_pool(pool, 1), 0);
    rlse_blk(f, p2);
    EXPECT_EQ(shrink_pool(pool, 1), 1);
    EXPECT_TRUE(list_ok(pool, 0));
    EXPECT_EQ(pool->lru, nullptr);
    EXPECT_EQ(expand_pool(pool, 1), 1);
    EXPECT_TRUE(list_ok(pool, 1));
}

TEST_F(Pool, PinningTheSameBlockTwiceNeedsTwoUnpins)
{
    bufpool *pool = mk_pool(64, 2);
    blkfile *f = make("F", 64, 5, pool);
    ASSERT_NE(f, nullptr);
    void *a = get_blk(f, 1);
    void *b = get_blk(f, 1);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a, b);
    EXPECT_EQ(std::string(static_cast<char *>(a), 64), filled(64, 1));
    EXPECT_EQ(buf_of(a)->pins, 2);
    void *c = get_blk(f, 2);
    ASSERT_NE(c, nullptr);
    rlse_blk(f, c);
    rlse_blk(f, a);
    // Block 1 still pinned once: block 3 can only take block 2's buffer.
    void *d = get_blk(f, 3);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d, c);
    EXPECT_EQ(get_blk(f, 4), nullptr);
    EXPECT_EQ(bufpool_err, BP_NOBUF);
    rlse_blk(f, b);
    void *e = get_blk(f, 4);
    EXPECT_EQ(e, a);
    EXPECT_EQ(std::string(static_cast<char *>(e), 64), filled(64, 4));
    EXPECT_TRUE(list_ok(pool, 2));
}

TEST_F(Pool, WithEveryBufferPinnedOnlyCachedBlocksCanBeHad)
{
    bufpool *pool = mk_pool(64, 2);
    blkfile *f = make("F", 64, 5, pool);
    ASSERT_NE(get_blk(f, 1), nullptr);
    ASSERT_NE(get_blk(f, 2), nullptr);
    EXPECT_NE(get_blk(f, 2), nullptr);
    EXPECT_EQ(bufpool_err, BP_OK);
    EXPECT_EQ(get_blk(f, 3), nullptr);
    EXPECT_EQ(bufpool_err, BP_NOBUF);
    EXPECT_EQ(empty_blk(f, 9), nullptr);
    EXPECT_EQ(bufpool_err, BP_NOBUF);
}

TEST_F(Pool, LeastRecentlyUsedBufferIsReusedFirst)
{
    bufpool *pool = mk_pool(64, 3);
    blkfile *f = make("F", 64, 8, pool);
    for (int k : {1, 2, 3, 1}) // 1 is touched again: 2 is now the lru
        rlse_blk(f, get_blk(f, k));
    rlse_blk(f, get_blk(f, 4));
    EXPECT_EQ(holder(pool, f, 2), nullptr);
    EXPECT_NE(holder(pool, f, 1), nullptr);
    EXPECT_NE(holder(pool, f, 3), nullptr);
    EXPECT_EQ(pool->mru, holder(pool, f, 4));
    EXPECT_TRUE(list_ok(pool, 3));
}

// The caller's mark lasts while the block stays in the pool unchanged, and
// is gone once the data is put back changed, read again or zero-filled.
TEST_F(Pool, TestedMarkLastsUntilTheDataChanges)
{
    bufpool *pool = mk_pool(64, 2);
    blkfile *f = make("F", 64, 8, pool);
    ASSERT_NE(f, nullptr);
    auto marked = [&](std::int32_t n) {
        void *p = get_blk(f, n);
        EXPECT_NE(p, nullptr);
        int m = blk_tested(p);
        mark_blk_tested(p);
        rlse_blk(f, p);
        return m;
    };
    EXPECT_EQ(marked(1), 0); // read from the file
    EXPECT_EQ(marked(1), 1); // a hit, unchanged
    void *p = get_blk(f, 1);
    void *q = get_blk(f, 1); // a second pin sees the mark too
    EXPECT_EQ(blk_tested(q), 1);
    rlse_blk(f, q);
    put_blk(f, p, 0);
    EXPECT_EQ(marked(1), 0); // put back changed
    p = get_blk(f, 1);
    put_blk(f, p, 1);
    EXPECT_EQ(marked(1), 0); // written through: changed all the same
    EXPECT_EQ(marked(1), 1);
    marked(2);
    marked(3); // block 1 leaves the pool
    EXPECT_EQ(holder(pool, f, 1), nullptr);
    EXPECT_EQ(marked(1), 0); // read again
    // A zero-filled block, in the buffer of a marked one.
    EXPECT_EQ(marked(1), 1);
    EXPECT_EQ(marked(1), 1);
    void *e = empty_blk(f, 9); // takes the lru buffer: block 3's, marked
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(blk_tested(e), 0);
    rlse_blk(f, e);
}

// A block's stamp says when its bytes last came to be: read in, or put back
// changed (by any pin of it); an unchanged release leaves it, a block the
// pool does not hold has none.
TEST_F(Pool, StampMovesWhenTheBlockIsPutBackOrReadAgain)
{
    bufpool *pool = mk_pool(64, 2);
    blkfile *f = make("F", 64, 8, pool);
    ASSERT_NE(f, nullptr);
    auto touch = [&](std::int32_t n, bool changed) {
        void *p = get_blk(f, n);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(changed ? put_blk(f, p, 0) : rlse_blk(f, p), 1);
    };
    EXPECT_EQ(blk_stamp(f, 1), ULONG_MAX); // not in the pool
    touch(1, false);
    unsigned long then = blk_changes(f);
    EXPECT_LE(blk_stamp(f, 1), then);
    touch(1, false);
    touch(2, true); // another block changed
    EXPECT_LE(blk_stamp(f, 1), then);
    touch(1, true);
    EXPECT_GT(blk_stamp(f, 1), then);
    EXPECT_EQ(blk_stamp(f, 1), blk_changes(f));
    then = blk_changes(f);
    touch(3, false); // block 2 leaves the pool: written back, then forgotten
    touch(1, false);
    EXPECT_EQ(blk_stamp(f, 2), ULONG_MAX);
    touch(2, false); // read again
    EXPECT_EQ(blk_stamp(f, 2), blk_changes(f));
    EXPECT_EQ(blk_stamp(f, 1), then);
}

TEST_F(Pool, EmptyBlockIsZeroFilledAndReachesTheFileOnlyWhenPut)
{
    bufpool *pool = mk_pool(64, 3);
    blkfile *f = make("F", 32, 2, pool); // blocks smaller than the buffers
    ASSERT_NE(f, nullptr);
    unsigned char *p = static_cast<unsigned char *>(get_blk(f, 1));
    std::memset(p, 0x55, 64); // dirty the whole data area
    put_blk(f, p, 0);
    flush_blks(f);
    rlse_blk(f, get_blk(f, 0));
    rlse_blk(f, get_blk(f, 0));
    rlse_blk(f, get_blk(f, 1));
    EXPECT_EQ(on_disk("F").size(), 64u); // only blk_size bytes written

    // Reuse until block 1's buffer (full of 0x55) serves a new block.
    unsigned char *q = nullptr;
    for (int n = 2; n < 6 && (!q || q != p); n++) {
        if (q)
            rlse_blk(f, q);
        q = static_cast<unsigned char *>(empty_blk(f, n));
        ASSERT_NE(q, nullptr);
    }
    EXPECT_EQ(std::string(reinterpret_cast<char *>(q), 64), std::string(64, '\0'));
    std::int32_t n = buf_of(q)->blk_no;
    EXPECT_EQ(on_disk("F").size(), 64u); // nothing read or written
    std::memset(q, 'Z', 32);
    EXPECT_EQ(put_blk(f, q, 1), 1);
    EXPECT_EQ(disk("F", 32, n), std::string(32, 'Z'));
}

// A damaged tree file can make the engine take a block it already uses for
// a new one: refused, and the cached block keeps its bytes.
TEST_F(Pool, EmptyBlockOfACachedBlockIsRefused)
{
    bufpool *pool = mk_pool(64, 3);
    blkfile *f = make("F", 32, 2, pool);
    ASSERT_NE(f, nullptr);
    unsigned char *p = static_cast<unsigned char *>(get_blk(f, 1));
    ASSERT_NE(p, nullptr);
    std::memset(p, 'K', 32);
    ASSERT_EQ(put_blk(f, p, 0), 1);
    EXPECT_EQ(empty_blk(f, 1), nullptr);
    EXPECT_EQ(bufpool_err, BP_CACHED);
    p = static_cast<unsigned char *>(get_blk(f, 1));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(p), 32), std::string(32, 'K'));
    EXPECT_EQ(empty_blk(f, 1), nullptr); // also while it is pinned
    EXPECT_EQ(rlse_blk(f, p), 1);
}

TEST_F(Pool, BlockPastTheEndFailsToReadAndTheBufferStaysEmpty)
{
    bufpool *pool = mk_pool(64, 2);
    blkfile *f = make("F", 64, 3, pool);
    EXPECT_EQ(get_blk(f, 3), nullptr);
    EXPECT_EQ(bufpool_err, BP_IOERR);
    EXPECT_EQ(get_blk(f, -1), nullptr);
    EXPECT_EQ(bufpool_err, BP_IOERR);
    for (bufhdr *b = pool->lru; b; b = b->next) {
        EXPECT_EQ(b->fd, -1);
        EXPECT_EQ(b->pins, 0);
    }
    // A block number whose offset leaves the 32-bit range fails too.
    EXPECT_EQ(get_blk(f, INT32_MAX / 64 + 1), nullptr);
    EXPECT_EQ(readblk(f->fd, INT32_MAX, 2, pool->lru->data), -1);
    EXPECT_EQ(writeblk(f->fd, INT32_MAX / 64 + 1, 64, pool->lru->data), -1);
    EXPECT_EQ(readblk(f->fd, 1, -1, pool->lru->data), -1);
}

// A read of many blocks at once finds each as get_blk would: a block
// changed in the pool but not written, and one made there that the file
// does not hold yet, come from their buffers. The pool is left as it was:
// no pin, no buffer taken, the order of the list kept.
TEST_F(Pool, ReadBlocksSeesThePoolsBlocksAndLeavesThePoolAlone)
{
    bufpool *pool = mk_pool(64, 4);
    blkfile *f = make("F", 64, 6, pool); // blocks 1..5 hold their number
    ASSERT_NE(f, nullptr);
    unsigned char *p = static_cast<unsigned char *>(get_blk(f, 2));
    std::memset(p, 'D', 64);
    ASSERT_EQ(put_blk(f, p, 0), 1);
    unsigned char *pinned = static_cast<unsigned char *>(get_blk(f, 3));
    ASSERT_NE(pinned, nullptr);
    p = static_cast<unsigned char *>(empty_blk(f, 6));
    ASSERT_NE(p, nullptr);
    std::memset(p, 'N', 64);
    ASSERT_EQ(put_blk(f, p, 0), 1);
    struct state {
        int fd;
        std::int32_t blk;
        int pins, dirty;
    };
    auto snapshot = [&] {
        std::vector<state> v;
        for (bufhdr *b = pool->lru; b; b = b->next)
            v.push_back({b->fd, b->blk_no, b->pins, b->dirty});
        return v;
    };
    std::vector<state> before = snapshot();

    std::string got(64 * 8, '?');
    EXPECT_EQ(read_blks(f, 1, 8, got.data()), 6); // 1..6; block 7 is nowhere
    EXPECT_EQ(bufpool_err, BP_OK);
    std::string want = filled(64, 1) + filled(64, 'D') + filled(64, 3) + filled(64, 4) + filled(64, 5) +
                       filled(64, 'N');
    EXPECT_EQ(got.substr(0, want.size()), want);
    std::vector<state> after = snapshot();
    ASSERT_EQ(after.size(), before.size());
    for (std::size_t i = 0; i < after.size(); i++) {
        EXPECT_EQ(after[i].fd, before[i].fd) << i;
        EXPECT_EQ(after[i].blk, before[i].blk) << i;
        EXPECT_EQ(after[i].pins, before[i].pins) << i;
        EXPECT_EQ(after[i].dirty, before[i].dirty) << i;
    }
    EXPECT_TRUE(list_ok(pool, 4));
    EXPECT_EQ(disk("F", 64, 2), filled(64, 2)); // nothing written either

    EXPECT_EQ(read_blks(f, 4, 1, got.data()), 1);
    EXPECT_EQ(got.substr(0, 64), filled(64, 4));
    EXPECT_EQ(read_blks(f, 7, 2, got.data()), 0);
    EXPECT_EQ(read_blks(f, -1, 1, got.data()), -1);
    EXPECT_EQ(bufpool_err, BP_IOERR);
    EXPECT_EQ(read_blks(f, INT32_MAX / 64, 2, got.data()), -1); // past the 32-bit offsets
    {
        FileFaults ff(FF_READ, 1);
        EXPECT_EQ(read_blks(f, 1, 2, got.data()), -1);
        EXPECT_EQ(bufpool_err, BP_IOERR);
    }
    EXPECT_EQ(rlse_blk(f, pinned), 1);
}

TEST_F(Pool, WriteNowWritesEvenUnchangedBlocksWriteLaterWaits)
{
    bufpool *pool = mk_pool(64, 2);
    blkfile *f = make("F", 64, 5, pool);
    {
        FileFaults count(FF_WRITE, 0);
        EXPECT_EQ(put_blk(f, get_blk(f, 1), 1), 1);
        EXPECT_EQ(ff_calls(), 1);
        EXPECT_EQ(holder(pool, f, 1)->dirty, 0);
    }

    // Later: not at the put, but at a flush...
    unsigned char *p = static_cast<unsigned char *>(get_blk(f, 1));
    p[0] = 'a';
    put_blk(f, p, 0);
    EXPECT_EQ(disk("F", 64, 1)[0], 1);
    EXPECT_EQ(flush_blks(f), 1);
    EXPECT_EQ(disk("F", 64, 1)[0], 'a');
    EXPECT_EQ(holder(pool, f, 1)->dirty, 0);

    // ...at an eviction...
    p = static_cast<unsigned char *>(get_blk(f, 2));
    p[0] = 'b';
    put_blk(f, p, 0);
    rlse_blk(f, get_blk(f, 3));
    EXPECT_EQ(disk("F", 64, 2)[0], 2);
    rlse_blk(f, get_blk(f, 4));
    EXPECT_EQ(holder(pool, f, 2), nullptr);
    EXPECT_EQ(disk("F", 64, 2)[0], 'b');

    // ...or when the pool is freed, pinned or not.
    p = static_cast<unsigned char *>(get_blk(f, 3));
    p[0] = 'c';
    put_blk(f, p, 0);
    get_blk(f, 3);
    EXPECT_EQ(free_pool(pool), 1);
    EXPECT_EQ(disk("F", 64, 3)[0], 'c');
}

TEST_F(Pool, FlushWritesOnlyItsOwnFile)
{
    bufpool *pool = mk_pool(64, 4);
    blkfile *a = make("A", 64, 3, pool);
    blkfile *b = make("B", 64, 3, pool);
    ASSERT_TRUE(a && b);
    unsigned char *pa = static_cast<unsigned char *>(get_blk(a, 1));
    unsigned char *pb = static_cast<unsigned char *>(get_blk(b, 1));
    pa[0] = 'a';
    pb[0] = 'b';
    put_blk(a, pa, 0);
    put_blk(b, pb, 0);
    EXPECT_EQ(flush_blks(a), 1);
    EXPECT_EQ(disk("A", 64, 1)[0], 'a');
    EXPECT_EQ(disk("B", 64, 1)[0], 1);
    EXPECT_EQ(holder(pool, b, 1)->dirty, 1);

    // Two handles, one block number: never mixed up.
    pa = static_cast<unsigned char *>(get_blk(a, 2));
    pb = static_cast<unsigned char *>(get_blk(b, 2));
    EXPECT_NE(pa, pb);
    rlse_blk(a, pa);
    rlse_blk(b, pb);
}

TEST_F(Pool, OpenChecksTheFileAndItsBlockSize)
{
    bufpool *pool = mk_pool(64, 2);
    int before = open_fd_count();
    EXPECT_EQ(make("BIG", 65, 2, pool), nullptr);
    EXPECT_EQ(bufpool_err, BP_TOOBIG);
    EXPECT_EQ(open_fd_count(), before);

    EXPECT_EQ(open_blks("MISSING", pool), nullptr);
    EXPECT_EQ(bufpool_err, BP_IOERR);
    write_file(tmp.at("ONE"), "\x40");
    EXPECT_EQ(open_blks("ONE", pool), nullptr); // no two bytes to read
    EXPECT_EQ(bufpool_err, BP_IOERR);
    EXPECT_EQ(open_fd_count(), before);

    {
        HeapFaults h(1);
        EXPECT_EQ(make("F", 64, 2, pool), nullptr);
        EXPECT_EQ(bufpool_err, BP_NOMEM);
    }
    {
        FileFaults ff(FF_READ, 1);
        EXPECT_EQ(open_blks("F", pool), nullptr);
        EXPECT_EQ(bufpool_err, BP_IOERR);
        EXPECT_EQ(open_fd_count(), before);
    }
    EXPECT_EQ(open_blks("F", reinterpret_cast<bufpool *>(&before)), nullptr);
    EXPECT_EQ(bufpool_err, BP_BADPOOL);

    blkfile *f = open_blks("f", pool); // any case finds the file
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->blk_size, 64);
    EXPECT_EQ(bufpool_err, BP_OK);
    EXPECT_EQ(blkfile_list, f);
}

TEST_F(Pool, ClosedHandlesAndFreedPoolsAreRefused)
{
    bufpool *pool = mk_pool(64, 2);
    blkfile *f = make("F", 64, 3, pool);
    void *p = get_blk(f, 1);
    rlse_blk(f, p);
    EXPECT_EQ(close_blks(f), 1);
    EXPECT_EQ(bufpool_err, BP_OK);
    for (bufhdr *b = pool->lru; b; b = b->next)
        EXPECT_EQ(b->fd, -1);

    struct Op {
        const char *name;
        bool (*failed)(blkfile *, void *);
    } ops[] = {
        {"get_blk", [](blkfile *h, void *) { return get_blk(h, 1) == nullptr; }},
        {"empty_blk", [](blkfile *h, void *) { return empty_blk(h, 1) == nullptr; }},
        {"put_blk", [](blkfile *h, void *d) { return put_blk(h, d, 1) == -1; }},
        {"rlse_blk", [](blkfile *h, void *d) { return rlse_blk(h, d) == -1; }},
        {"flush_blks", [](blkfile *h, void *) { return flush_blks(h) == -1; }},
        {"close_blks", [](blkfile *h, void *) { return close_blks(h) == -1; }},
    };
    for (const Op &op : ops) {
        bufpool_err = BP_OK;
        EXPECT_TRUE(op.failed(f, p)) << op.name;
        EXPECT_EQ(bufpool_err, BP_BADFILE) << op.name;
    }

    // A file whose pool was freed: code 1.
    blkfile *g = make("G", 64, 3, pool);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(free_pool(pool), 1);
    EXPECT_EQ(get_blk(g, 1), nullptr);
    EXPECT_EQ(bufpool_err, BP_BADPOOL);
    EXPECT_EQ(free_pool(pool), -1);
    EXPECT_EQ(bufpool_err, BP_BADPOOL);
    EXPECT_EQ(expand_pool(pool, 1), 0);
    EXPECT_EQ(bufpool_err, BP_BADPOOL);
    EXPECT_EQ(shrink_pool(pool, 1), 0);
    EXPECT_EQ(bufpool_err, BP_BADPOOL);
}

TEST_F(Pool, CloseWithAPinnedBlockReportsItAndForgetsTheFile)
{
    bufpool *pool = mk_pool(64, 3);
    blkfile *f = make("F", 64, 3, pool);
    unsigned char *p = static_cast<unsigned char *>(get_blk(f, 1));
    unsigned char *q = static_cast<unsigned char *>(get_blk(f, 2));
    q[0] = 'q';
    put_blk(f, q, 0);
    EXPECT_EQ(close_blks(f), -1);
    EXPECT_EQ(bufpool_err, BP_PINNED);
    EXPECT_EQ(disk("F", 64, 2)[0], 'q'); // flushed first
    EXPECT_EQ(blkfile_list, nullptr);
    // The pinned buffer no longer claims the closed file's block, and is
    // not handed out while its holder may still write through p.
    EXPECT_EQ(buf_of(p)->fd, -1);
    EXPECT_EQ(buf_of(p)->pins, 1);
    blkfile *g = make("G", 64, 4, pool);
    ASSERT_NE(g, nullptr);
    for (int k = 1; k < 4; k++) {
        void *r = get_blk(g, k);
        EXPECT_NE(r, p);
        rlse_blk(g, r);
    }
    EXPECT_TRUE(list_ok(pool, 3));
}

// ---- Failed writes -------------------------------------------------------------

TEST_F(Pool, FailedWriteBackDuringReuseKeepsTheBufferAndTakesTheNext)
{
    bufpool *pool = mk_pool(64, 2);
    blkfile *f = make("F", 64, 5, pool);
    unsigned char *p = static_cast<unsigned char *>(get_blk(f, 1));
    p[0] = 'x';
    put_blk(f, p, 0);
    rlse_blk(f, get_blk(f, 2)); // block 1 is now the dirty lru
    {
        FileFaults ff(FF_WRITE, 1);
        void *r = get_blk(f, 3);
        ASSERT_NE(r, nullptr);
        EXPECT_TRUE(ff_hit());
        EXPECT_EQ(bufpool_err, BP_IOERR); // left set on success
        EXPECT_EQ(std::string(static_cast<char *>(r), 64), filled(64, 3));
        bufhdr *b1 = holder(pool, f, 1);
        ASSERT_EQ(b1, buf_of(p));
        EXPECT_EQ(b1->dirty, 1);
        EXPECT_EQ(holder(pool, f, 2), nullptr);
        rlse_blk(f, r);
    }
    // While its write keeps failing, a dirty buffer is never reused: with
    // the other buffer pinned there is none to take.
    void *r = get_blk(f, 3);
    {
        FileFaults ff(FF_WRITE, 1, true);
        EXPECT_EQ(get_blk(f, 4), nullptr);
        EXPECT_EQ(bufpool_err, BP_NOBUF);
        EXPECT_EQ(holder(pool, f, 1)->dirty, 1);
        EXPECT_EQ(shrink_pool(pool, 1), 0);
        EXPECT_EQ(bufpool_err, BP_IOERR);
    }
    rlse_blk(f, r);
    EXPECT_EQ(disk("F", 64, 1)[0], 1);
    EXPECT_EQ(flush_blks(f), 1);
    EXPECT_EQ(disk("F", 64, 1)[0], 'x');
    EXPECT_TRUE(list_ok(pool, 2));
}

TEST_F(Pool, FailedFlushKeepsTheFailedBuffersDirty)
{
    bufpool *pool = mk_pool(64, 3);
    blkfile *f = make("F", 64, 4, pool);
    for (int k = 1; k <= 3; k++) {
        unsigned char *p = static_cast<unsigned char *>(get_blk(f, k));
        p[0] = static_cast<unsigned char>('a' + k);
        put_blk(f, p, 0);
    }
    get_blk(f, 2); // a pinned dirty buffer is written too
    {
        FileFaults ff(FF_WRITE, 3);
        EXPECT_EQ(flush_blks(f), -1);
        EXPECT_EQ(bufpool_err, BP_IOERR);
    }
    // Flushed lru to mru: 1, 3, then 2 (the pinned one, touched last): failed.
    EXPECT_EQ(holder(pool, f, 1)->dirty, 0);
    EXPECT_EQ(holder(pool, f, 2)->dirty, 1);
    EXPECT_EQ(holder(pool, f, 2)->pins, 1);
    EXPECT_EQ(holder(pool, f, 3)->dirty, 0);
    EXPECT_EQ(disk("F", 64, 2)[0], 2);
    EXPECT_EQ(flush_blks(f), 1);
    EXPECT_EQ(bufpool_err, BP_OK);
    EXPECT_EQ(disk("F", 64, 2)[0], 'c');
    EXPECT_EQ(holder(pool, f, 2)->pins, 1);
}

TEST_F(Pool, FailedWriteThroughLeavesTheBufferUnpinnedAndUnchanged)
{
    bufpool *pool = mk_pool(64, 3);
    blkfile *f = make("F", 64, 4, pool);
    // Block 1 dirty from before, then pinned again and not the mru.
    unsigned char *p = static_cast<unsigned char *>(get_blk(f, 1));
    put_blk(f, p, 0);
    p = static_cast<unsigned char *>(get_blk(f, 1));
    rlse_blk(f, get_blk(f, 2));
    bufhdr *b = buf_of(p);
    int place = rank(pool, b);
    p[0] = 'n';
    {
        FileFaults ff(FF_WRITE, 1);
        EXPECT_EQ(put_blk(f, p, 1), -1);
        EXPECT_EQ(bufpool_err, BP_IOERR);
    }
    EXPECT_EQ(b->pins, 0);
    EXPECT_EQ(b->dirty, 1);
    EXPECT_EQ(rank(pool, b), place);
    EXPECT_EQ(b->blk_no, 1);

    // A clean one stays clean, and so is simply lost for the file.
    p = static_cast<unsigned char *>(get_blk(f, 3));
    p[0] = 'm';
    {
        FileFaults ff(FF_WRITE, 1);
        EXPECT_EQ(put_blk(f, p, 1), -1);
    }
    EXPECT_EQ(buf_of(p)->dirty, 0);
    EXPECT_EQ(buf_of(p)->pins, 0);
}

TEST_F(Pool, FailedReadOnAMissLeavesTheTakenBufferEmpty)
{
    bufpool *pool = mk_pool(64, 2);
    blkfile *f = make("F", 64, 4, pool);
    rlse_blk(f, get_blk(f, 1));
    FileFaults ff(FF_READ, 1);
    EXPECT_EQ(get_blk(f, 2), nullptr);
    EXPECT_EQ(bufpool_err, BP_IOERR);
    EXPECT_EQ(holder(pool, f, 2), nullptr);
    EXPECT_NE(holder(pool, f, 1), nullptr); // the lru empty buffer was taken
    for (bufhdr *b = pool->lru; b; b = b->next)
        EXPECT_EQ(b->pins, 0);
}

TEST_F(Pool, FailedFlushAtCloseGivesUpTheChangesAndTheIdentity)
{
    bufpool *pool = mk_pool(64, 2);
    blkfile *f = make("F", 64, 4, pool);
    int fd = f->fd;
    unsigned char *p = static_cast<unsigned char *>(get_blk(f, 1));
    p[0] = 'z';
    put_blk(f, p, 0);
    {
        FileFaults ff(FF_WRITE, 1, true);
        EXPECT_EQ(close_blks(f), -1);
        EXPECT_EQ(bufpool_err, BP_IOERR);
    }
    for (bufhdr *b = pool->lru; b; b = b->next) {
        EXPECT_NE(b->fd, fd);
        EXPECT_EQ(b->dirty, 0);
    }
    EXPECT_EQ(disk("F", 64, 1)[0], 1);
    // A file that gets the same handle number is not written by the pool.
    blkfile *g = make("G", 64, 4, pool);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(free_pool(pool), 1);
    EXPECT_EQ(disk("G", 64, 1)[0], 1);
}

TEST_F(Pool, FreeWithAFailedWriteReportsItAndFreesAll)
{
    bufpool *pool = mk_pool(64, 3);
    blkfile *f = make("F", 64, 4, pool);
    for (int k = 1; k <= 2; k++) {
        unsigned char *p = static_cast<unsigned char *>(get_blk(f, k));
        p[0] = 'w';
        put_blk(f, p, 0);
    }
    {
        FileFaults ff(FF_WRITE, 1);
        EXPECT_EQ(free_pool(pool), -1);
        EXPECT_EQ(bufpool_err, BP_IOERR);
    }
    EXPECT_EQ(bufpool_list, nullptr);
    EXPECT_EQ(disk("F", 64, 1)[0], 1);   // the failed one
    EXPECT_EQ(disk("F", 64, 2)[0], 'w'); // the next still written
}

// ---- A random walk against a model of the files' contents ---------------------
//
// Every block read through the pool must show the last value written to it,
// whatever was evicted, flushed or written through on the way; after the pool
// is freed the files hold exactly the model.

TEST_F(Pool, RandomPinsAgreeWithAModelOfTheFiles)
{
    const int nblk = 12, bsize = 48;
    unsigned seed = 20261221;
    std::mt19937 rng(seed);
    bufpool *pool = mk_pool(64, 4);
    blkfile *files[2] = {make("A", bsize, nblk, pool), make("B", bsize, nblk, pool)};
    ASSERT_TRUE(files[0] && files[1]);
    std::map<std::pair<int, int>, int> model;
    for (int i = 0; i < 2; i++)
        for (int k = 1; k < nblk; k++)
            model[{i, k}] = k;

    struct pin {
        int file, blk;
        unsigned char *data;
    };
    std::vector<pin> held;
    for (int step = 0; step < 20000; step++) {
        int op = static_cast<int>(rng() % 10);
        if (op < 5 && held.size() < 3) {
            int i = static_cast<int>(rng() % 2), k = 1 + static_cast<int>(rng() % (nblk - 1));
            unsigned char *p = static_cast<unsigned char *>(get_blk(files[i], k));
            ASSERT_NE(p, nullptr) << "seed " << seed << " step " << step;
            ASSERT_EQ(p[0], (model[{i, k}])) << "stale block, seed " << seed << " step " << step;
            ASSERT_EQ(p[bsize - 1], (model[{i, k}]));
            held.push_back({i, k, p});
        } else if (op < 9 && !held.empty()) {
            std::size_t j = rng() % held.size();
            pin h = held[j];
            held.erase(held.begin() + static_cast<long>(j));
            bool still_pinned = false;
            for (const pin &o : held)
                still_pinned |= o.data == h.data;
            if (rng() % 2 && !still_pinned) {
                int v = static_cast<int>(rng() % 250) + 1;
                std::memset(h.data, v, bsize);
                model[{h.file, h.blk}] = v;
                ASSERT_EQ(put_blk(files[h.file], h.data, static_cast<std::int16_t>(rng() % 2)), 1);
            } else {
                ASSERT_EQ(rlse_blk(files[h.file], h.data), 1);
            }
        } else {
            ASSERT_EQ(flush_blks(files[rng() % 2]), 1);
        }
        ASSERT_TRUE(list_ok(pool, 4)) << "seed " << seed << " step " << step;
    }
    for (const pin &h : held)
        rlse_blk(files[h.file], h.data);
    ASSERT_EQ(free_pool(pool), 1);
    const char *names[2] = {"A", "B"};
    for (int i = 0; i < 2; i++)
        for (int k = 1; k < nblk; k++)
            ASSERT_EQ(disk(names[i], bsize, k), filled(bsize, (model[{i, k}]))) << names[i] << " block " << k;
}

} // namespace
