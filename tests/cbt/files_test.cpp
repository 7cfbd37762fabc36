// files_test.cpp -- engine state, tree files, the control block and the
// error codes of opening, closing and flushing.
#include "cbtfix.h"

#include "files.h"

#include <fcntl.h>
#include <random>
#include <unistd.h>

namespace {

int pool_buffers(int *size)
{
    int n = 0;
    for (bufhdr *b = B_cbtpool->lru; b; b = b->next)
        n++;
    *size = B_cbtpool->buf_size;
    return n;
}

void expect_codes(int fcn, int err, int con)
{
    EXPECT_EQ(cbfcncode, fcn);
    EXPECT_EQ(cberrcode, err);
    EXPECT_EQ(cbconcode, con);
}

// ---- Engine state ------------------------------------------------------------------

TEST(EngineState, InitDefaultsMinimumsAndTwice)
{
    struct {
        int count, size, want_count, want_size;
    } cases[] = {{0, 0, 5, 512}, {2, 20, 4, 512}, {7, 1024, 7, 1024}, {4, 26, 4, 26}};
    for (auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.count << " x " << c.size);
        ASSERT_EQ(cbinit(static_cast<std::int16_t>(c.count), static_cast<std::int16_t>(c.size)), 1);
        int size = 0;
        EXPECT_EQ(pool_buffers(&size), c.want_count);
        EXPECT_EQ(size, c.want_size);
        EXPECT_EQ(cbbufcnt(), c.want_count);
        EXPECT_EQ(cbbufsize(), c.want_size);
        bufpool *first = B_cbtpool;
        EXPECT_EQ(cbinit(9, 256), -1);
        expect_codes(CBF_INIT, CBE_INIT, CON_BUFS);
        EXPECT_EQ(B_cbtpool, first);
        EXPECT_EQ(cbbufsize(), c.want_size);
        EXPECT_EQ(cbexit(), 1);
        EXPECT_EQ(cbbufsize(), 0);
        EXPECT_EQ(cbbufcnt(), 0);
    }
}

TEST(EngineState, InitOutOfMemoryLeavesItStopped)
{
    {
        HeapFaults hf(3);
        EXPECT_EQ(cbinit(5, 512), -1);
    }
    expect_codes(CBF_INIT, CBE_NOMEM, CON_BUFS);
    EXPECT_EQ(B_cbtpool, nullptr);
    EXPECT_EQ(cbbufsize(), 0);
}

TEST(EngineState, NotStarted)
{
    EXPECT_EQ(cbexit(), -1);
    expect_codes(CBF_EXIT, CBE_NOINIT, CON_EXIT);
    EXPECT_EQ(cbaddbufs(2), 0);
    expect_codes(CBF_ADDBUFS, CBE_NOINIT, CON_BUFS);
    EXPECT_EQ(cbrmbufs(2), 0);
    expect_codes(CBF_RMBUFS, CBE_NOINIT, CON_BUFS);
    EXPECT_EQ(cbopen("X", nullptr), nullptr);
    expect_codes(CBF_OPEN, CBE_NOINIT, CON_OPEN);
    // The block size is tested before the pool, so before cbinit it fails so.
    EXPECT_EQ(cbcreate("X", nullptr, 0), nullptr);
    expect_codes(CBF_CREATE, CBE_BLKSIZE, CON_CTLMAKE);
}

TEST(EngineState, AddAndRemoveBuffers)
{
    ASSERT_EQ(cbinit(6, 512), 1);
    EXPECT_EQ(cbrmbufs(100), 2);
    EXPECT_EQ(cbbufcnt(), 4);
    EXPECT_EQ(cbrmbufs(1), 0);
    EXPECT_EQ(cbaddbufs(3), 3);
    EXPECT_EQ(cbbufcnt(), 7);
    {
        HeapFaults hf(2); // the second new buffer fails
        EXPECT_EQ(cbaddbufs(3), 1);
    }
    expect_codes(CBF_ADDBUFS, CBE_NOMEM, CON_BUFS);
    int size = 0;
    EXPECT_EQ(pool_buffers(&size), 8);
    EXPECT_EQ(cbbufcnt(), 8);
    EXPECT_EQ(cbexit(), 1);
}

TEST(EngineState, KeyLengthLimitFollowsTheBufferSize)
{
    ASSERT_EQ(cbinit(0, 512), 1);
    cberrcode = 7;
    cbconcode = 9;
    EXPECT_EQ(B_is_key_valid(484), 1);
    EXPECT_EQ(B_is_key_valid(485), 0);
    EXPECT_EQ(B_is_key_valid(0), 1);
    EXPECT_EQ(B_is_key_valid(-1), 0);
    EXPECT_EQ(cberrcode, 7);
    EXPECT_EQ(cbconcode, 9);
    EXPECT_EQ(cbexit(), 1);
    ASSERT_EQ(cbinit(0, 1024), 1);
    EXPECT_EQ(B_is_key_valid(996), 1);
    EXPECT_EQ(B_is_key_valid(997), 0);
    EXPECT_EQ(cbexit(), 1);
}

TEST(EngineState, DefaultCompareFunction)
{
    struct {
        const char *a, *b;
        int want;
    } cases[] = {
        {"abc", "ABC", 0}, {"ab", "abc", -1}, {"abc", "ab", 1}, {"", "", 0}, {"", "a", -1}, {"a", "", 1},
        {"_", "a", 1},     {"_", "Z", 1},     {"[", "a", 1},    {"B", "a", 1}, {"a", "B", -1},
        {"\x80", "z", 1},  {"abd", "ABC", 1},
    };
    for (auto &c : cases)
        EXPECT_EQ(cbkeycmp(c.a, static_cast<std::int16_t>(std::strlen(c.a)), c.b,
                           static_cast<std::int16_t>(std::strlen(c.b))),
                  c.want)
            << c.a << " vs " << c.b;
    // Long keys, compared a word at a time: against the byte rule, on keys
    // of letters in both cases, their neighbours in the code and NUL, so
    // that differences and case-only differences fall at every position.
    auto by_bytes = [](const std::string &a, const std::string &b) {
        auto up = [](unsigned char c) { return c >= 'a' && c <= 'z' ? c - 32 : c; };
        if (a.empty() || b.empty())
            return a.empty() ? (b.empty() ? 0 : -1) : 1;
        for (std::size_t i = 0; i < a.size() && i < b.size(); i++)
            if (up(static_cast<unsigned char>(a[i])) != up(static_cast<unsigned char>(b[i])))
                return up(static_cast<unsigned char>(a[i])) < up(static_cast<unsigned char>(b[i])) ? -1 : 1;
        return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
    };
    // Both cases, the bytes around each end of both ranges of letters,
    // bytes with the top bit set (0xE1 and 0xC1 are 'a' and 'A' plus 0x80:
    // no case of each other), and NUL.
    const char alphabet[] = {'a', 'A', 'b', 'B', 'z', 'Z', '@', '[', '`', '{', '\x80', '\xE1', '\xC1', '\xFA', '\0'};
    std::mt19937 rng(7);
    int equal = 0;
    for (int k = 0; k < 20000; k++) {
        std::string a(rng() % 24, 'x');
        for (char &c : a) // mostly a and A: long prefixes equal under folding
            c = rng() % 4 ? alphabet[rng() % 2] : alphabet[rng() % sizeof alphabet];
        std::string b = a.substr(0, rng() % (a.size() + 1));
        while (b.size() < a.size() + rng() % 3)
            b += alphabet[rng() % sizeof alphabet];
        if (rng() % 2)
            std::swap(a, b);
        int got = cbkeycmp(a.data(), static_cast<std::int16_t>(a.size()), b.data(),
                           static_cast<std::int16_t>(b.size()));
        ASSERT_EQ(got, by_bytes(a, b)) << k;
        equal += got == 0;
    }
    EXPECT_GT(equal, 100); // keys equal under folding were among them
}

// ---- Tree files -------------------------------------------------------------------

using Files = Engine;

TEST_F(Files, NewFileBytes)
{
    struct {
        int asked, size;
    } cases[] = {{0, 512}, {10, 33}, {64, 64}};
    for (auto &c : cases) {
        cbt_tree *t = cbcreate("T.IDX", nullptr, static_cast<std::int16_t>(c.asked));
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->cur_state, CUR_BEFORE);
        std::string bytes = read_file(dir.at("T.IDX"));
        ASSERT_EQ(bytes.size(), static_cast<std::size_t>(c.size)) << c.asked;
        std::string want(static_cast<std::size_t>(c.size), '\0');
        put16(&want[0], c.size);
        put16(&want[24], c.size); // parity of a block of zeros and the size
        EXPECT_EQ(bytes, want) << c.asked;
        EXPECT_TRUE(tree_ok(t));
        EXPECT_EQ(cbclose(t), 1);
    }
}

TEST_F(Files, CreateRefusesBlocksLargerThanBuffers)
{
    EXPECT_EQ(cbcreate("BIG.IDX", nullptr, 1024), nullptr);
    expect_codes(CBF_CREATE, CBE_BLKSIZE, CON_CTLMAKE);
    EXPECT_EQ(access(dir.at("BIG.IDX").c_str(), F_OK), -1);
}

TEST_F(Files, ReopenReadsTheControlBlock)
{
    cbt_tree *t = cbcreate("T.IDX", nullptr, 64);
    ASSERT_NE(t, nullptr);
    build_tree(t, run_of(9, 3));
    cbt_ctl saved = *t->ctl;
    ASSERT_EQ(cbclose(t), 1);
    t = cbopen("T.IDX", nullptr);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->ctl->blk_size, 64);
    EXPECT_EQ(t->ctl->root_blk, saved.root_blk);
    EXPECT_EQ(t->ctl->last_blk, saved.last_blk);
    EXPECT_EQ(t->ctl->first_leaf, saved.first_leaf);
    EXPECT_EQ(t->ctl->last_leaf, saved.last_leaf);
    EXPECT_EQ(t->ctl->height, 2);
    EXPECT_TRUE(tree_ok(t));
    EXPECT_EQ(walk_forward(t), flat(run_of(9, 3)));
    std::string bytes = read_file(dir.at("T.IDX"));
    EXPECT_EQ(get16(&bytes[24]), B_calc_parity(reinterpret_cast<const unsigned char *>(bytes.data()), 12));
    EXPECT_EQ(cbclose(t), 1);
}

TEST_F(Files, FlippedBitInTheControlBlockIsRefused)
{
    cbt_tree *t = cbcreate("T.IDX", nullptr, 64);
    ASSERT_NE(t, nullptr);
    build_tree(t, run_of(4, 2)); // some nonzero fields
    ASSERT_EQ(cbclose(t), 1);
    std::string good = read_file(dir.at("T.IDX"));
    int fds = open_fd_count();
    for (int bit = 16; bit < 26 * 8; bit++) {
        std::string bad = good;
        bad[static_cast<std::size_t>(bit / 8)] ^= static_cast<char>(1 << (bit % 8));
        write_file(dir.at("T.IDX"), bad);
        EXPECT_EQ(cbopen("T.IDX", nullptr), nullptr) << "bit " << bit;
        EXPECT_EQ(cberrcode, CBE_PARITY) << "bit " << bit;
        EXPECT_EQ(cbconcode, CON_CTLLOAD);
        EXPECT_EQ(B_valid_trees, nullptr);
        EXPECT_EQ(B_valid_ctls, nullptr);
        EXPECT_EQ(open_fd_count(), fds);
    }
    write_file(dir.at("T.IDX"), good);
    t = cbopen("T.IDX", nullptr);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(cbclose(t), 1);
}

TEST_F(Files, OpenRefusesBlocksLargerThanBuffersAndTinyBlocks)
{
    std::string big(1024, '\0');
    put16(&big[0], 1024);
    put16(&big[24], 1024);
    write_file(dir.at("BIG.IDX"), big);
    EXPECT_EQ(cbopen("BIG.IDX", nullptr), nullptr);
    expect_codes(CBF_OPEN, CBE_BLKSIZE, CON_OPEN);
    // A check word that holds over a block size no file of ours has.
    std::string tiny(26, '\0');
    put16(&tiny[0], 20);
    put16(&tiny[24], 20);
    write_file(dir.at("TINY.IDX"), tiny);
    EXPECT_EQ(cbopen("TINY.IDX", nullptr), nullptr);
    expect_codes(CBF_OPEN, CBE_DAMAGED, CON_CTLLOAD);
    EXPECT_EQ(cbopen("NONE.IDX", nullptr), nullptr);
    expect_codes(CBF_OPEN, CBE_OPEN, CON_OPEN);
    EXPECT_EQ(B_valid_ctls, nullptr);
}

TEST_F(Files, HandlesOnOnePathShareOneRecord)
{
    cbt_tree *a = cbcreate("T.IDX", nullptr, 64);
    ASSERT_NE(a, nullptr);
    build_tree(a, run_of(6, 3));
    int fds = open_fd_count();
    cbt_tree *b = cbopen("T.IDX", nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->ctl, a->ctl);
    EXPECT_EQ(a->ctl->users, 2);
    EXPECT_EQ(open_fd_count(), fds); // the second handle opens nothing
    EXPECT_EQ(walk_forward(b), flat(run_of(6, 3)));
    EXPECT_EQ(cbclose(a), 1);
    EXPECT_EQ(open_fd_count(), fds);
    std::int32_t item = -1;
    EXPECT_EQ(cbfind(b, "K004", 4, &item), 2);
    EXPECT_EQ(item, 4);
    EXPECT_EQ(cbflush(a), -1);
    expect_codes(CBF_FLUSH, CBE_BADTREE, CON_VALID);
    EXPECT_EQ(cbclose(b), 1);
    EXPECT_EQ(open_fd_count(), fds - 1);
    EXPECT_EQ(B_valid_ctls, nullptr);
}

TEST_F(Files, TwoSpellingsGiveTwoRecords)
{
    cbt_tree *a = cbcreate("T.IDX", nullptr, 64);
    ASSERT_NE(a, nullptr);
    cbt_tree *b = cbopen("t.idx", nullptr);
    ASSERT_NE(b, nullptr);
    cbt_tree *c = cbopen(".\\T.IDX", nullptr);
    ASSERT_NE(c, nullptr);
    EXPECT_NE(a->ctl, b->ctl);
    EXPECT_NE(a->ctl, c->ctl);
    EXPECT_NE(b->ctl, c->ctl);
    EXPECT_EQ(cbclose(b), 1);
    EXPECT_EQ(cbclose(c), 1);
    EXPECT_EQ(cbclose(a), 1);
}

TEST_F(Files, CreateOverAnOpenFileIsRefused)
{
    cbt_tree *a = cbcreate("T.IDX", nullptr, 64);
    ASSERT_NE(a, nullptr);
    build_tree(a, run_of(5, 3));
    ASSERT_EQ(cbflush(a), 1);
    std::string before = read_file(dir.at("T.IDX"));
    EXPECT_EQ(cbcreate("T.IDX", nullptr, 64), nullptr);
    expect_codes(CBF_CREATE, CBE_CREATE, CON_CREATE);
    EXPECT_EQ(read_file(dir.at("T.IDX")), before);
    EXPECT_EQ(walk_forward(a), flat(run_of(5, 3)));
    EXPECT_EQ(cbclose(a), 1);
    // Once closed, the file may be made afresh.
    a = cbcreate("T.IDX", nullptr, 64);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(read_file(dir.at("T.IDX")).size(), 64u);
    EXPECT_EQ(cbclose(a), 1);
}

TEST_F(Files, ControlBlockReachesDiskAtFlushOnly)
{
    cbt_tree *t = cbcreate("T.IDX", nullptr, 64);
    ASSERT_NE(t, nullptr);
    std::string made = read_file(dir.at("T.IDX"));
    t->ctl->height = 3;
    t->ctl->root_blk = 0x01020304;
    EXPECT_EQ(read_file(dir.at("T.IDX")), made);
    ASSERT_EQ(cbflush(t), 1);
    std::string bytes = read_file(dir.at("T.IDX"));
    EXPECT_EQ(get32(&bytes[2]), 0x01020304);
    EXPECT_EQ(get16(&bytes[22]), 3);
    EXPECT_EQ(get16(&bytes[24]), B_calc_parity(reinterpret_cast<const unsigned char *>(bytes.data()), 12));
    t->ctl->root_blk = 0;
    t->ctl->height = 0;
    EXPECT_EQ(cbclose(t), 1);
}

// Block 0 says "changing" on the disk before any other changed block gets
// there, and until a flush has written every changed block; an operation
// that changes nothing (a refusal, a modify into itself) writes nothing;
// a file left marked is not opened again.
TEST_F(Files, ChangingWordFromTheFirstChangeToTheFlush)
{
    cbt_tree *t = cbcreate("T.IDX", nullptr, 64);
    ASSERT_NE(t, nullptr);
    auto changing = [&] { return get16(&read_file(dir.at("T.IDX"))[26]); };
    EXPECT_EQ(changing(), 0);
    std::int32_t item;
    ASSERT_EQ(cbfind(t, "A", 1, &item), -3); // looking changes nothing
    ASSERT_EQ(cbinsert(t, "CAT", 3, 5, 0), 1);
    ASSERT_EQ(cbflush(t), 1);
    EXPECT_EQ(changing(), 0);
    std::string flushed = read_file(dir.at("T.IDX"));

    // Refused or changing nothing: not a write, at once or at the flush.
    struct {
        const char *what;
        int (*op)(cbt_tree *);
        int result, err;
    } idle[] = {
        {"insert of a present key", [](cbt_tree *h) { return cbinsert(h, "CAT", 3, 6, 0); }, -1, CBE_DUPKEY},
        {"insert of a present entry", [](cbt_tree *h) { return cbinsert(h, "CAT", 3, 5, 1); }, -1, CBE_DUPENTRY},
        {"delete of a missing entry", [](cbt_tree *h) { return cbdelete(h, "CAT", 3, 9); }, -1, CBE_NOENTRY},
        {"modify into itself", [](cbt_tree *h) { return cbmodify(h, "CAT", 3, 5, "CAT", 3, 5, 0); }, 1, CBE_OK},
    };
    for (auto &c : idle) {
        SCOPED_TRACE(c.what);
        FileFaults count(FF_WRITE, 0);
        B_err(CBE_OK, 0);
        EXPECT_EQ(c.op(t), c.result);
        EXPECT_EQ(cberrcode, c.err);
        ASSERT_EQ(cbflush(t), 1);
        EXPECT_EQ(ff_calls(), 0);
        EXPECT_EQ(read_file(dir.at("T.IDX")), flushed);
    }

    // A change stays in the pool; once any of its blocks goes out, block 0
    // with the word set has gone before it.
    ASSERT_EQ(cbinsert(t, "DOG", 3, 7, 0), 1);
    EXPECT_EQ(read_file(dir.at("T.IDX")), flushed);
    ASSERT_EQ(flush_blks(t->ctl->blkfile), 1);
    EXPECT_EQ(changing(), 1);
    ASSERT_EQ(cbclose(t), 1);
    EXPECT_EQ(changing(), 0);

    // What a program that stopped half way leaves: refused with error 22.
    std::string bytes = read_file(dir.at("T.IDX"));
    bytes[26] = 1;
    write_file(dir.at("T.IDX"), bytes);
    EXPECT_EQ(cbopen("T.IDX", nullptr), nullptr);
    EXPECT_EQ(cberrcode, CBE_DAMAGED);
    EXPECT_EQ(cbconcode, CON_CTLLOAD);
}

// A read that fails before a change has changed any block: the operation
// fails, nothing is written, and the file closes and opens as it was.
TEST_F(Files, AFailedReadBeforeAnyChangeWritesNothing)
{
    cbt_tree *t = cbcreate("T.IDX", nullptr, 64);
    ASSERT_NE(t, nullptr);
    char key[8];
    for (int i = 0; i < 30; i++) {
        std::snprintf(key, sizeof key, "K%03d", i);
        ASSERT_EQ(cbinsert(t, key, 4, i, 0), 1);
    }
    ASSERT_EQ(cbclose(t), 1);
    std::string before = read_file(dir.at("T.IDX"));
    t = cbopen("T.IDX", nullptr);
    ASSERT_NE(t, nullptr);
    {
        FileFaults f(FF_READ, 1); // the root, on the way down
        EXPECT_EQ(cbinsert(t, "K500", 4, 500, 0), -1);
        EXPECT_EQ(cberrcode, CBE_PIN);
    }
    EXPECT_EQ(cbclose(t), 1);
    EXPECT_EQ(read_file(dir.at("T.IDX")), before);
    t = cbopen("T.IDX", nullptr);
    ASSERT_NE(t, nullptr);
    EXPECT_TRUE(tree_ok(t));
    EXPECT_EQ(cbinsert(t, "K500", 4, 500, 0), 1);
    EXPECT_EQ(cbclose(t), 1);
}

// A change that fails after changing blocks is given up: later changes are
// refused, the close says so, and a file of no journal group whose block 0
// went out marked stays refused.
TEST_F(Files, AChangeThatFailsHalfWayKeepsTheFileMarked)
{
    cbt_tree *t = cbcreate("T.IDX", nullptr, 64);
    ASSERT_NE(t, nullptr);
    // Fill the root leaf, then fail the write of the new block of its split.
    char key[8];
    int i = 0;
    for (; i < 4; i++) {
        std::snprintf(key, sizeof key, "K%03d", i);
        ASSERT_EQ(cbinsert(t, key, 4, i, 0), 1);
    }
    ASSERT_EQ(cbflush(t), 1);
    {
        FileFaults f(FF_WRITE, 2); // the first goes to block 0
        bool failed = false;
        for (; i < 20 && !failed; i++) {
            std::snprintf(key, sizeof key, "K%03d", i);
            failed = cbinsert(t, key, 4, i, 0) == -1;
        }
        ASSERT_TRUE(failed);
        ASSERT_TRUE(ff_hit());
    }
    EXPECT_EQ(cbinsert(t, "ZZZ", 3, 1, 0), -1);
    EXPECT_EQ(cberrcode, CBE_DAMAGED);
    EXPECT_EQ(cbclose(t), -1);
    EXPECT_EQ(cberrcode, CBE_FLUSH);
    EXPECT_EQ(B_valid_ctls, nullptr);
    EXPECT_EQ(get16(&read_file(dir.at("T.IDX"))[26]), 1);
    EXPECT_EQ(cbopen("T.IDX", nullptr), nullptr);
    EXPECT_EQ(cberrcode, CBE_DAMAGED);
}

TEST_F(Files, ExitClosesEveryHandle)
{
    cbt_tree *a = cbcreate("A.IDX", nullptr, 64);
    cbt_tree *b = cbopen("A.IDX", nullptr);
    cbt_tree *c = cbcreate("C.IDX", nullptr, 0);
    ASSERT_TRUE(a && b && c);
    int fds = open_fd_count();
    EXPECT_EQ(cbexit(), 1);
    expect_codes(CBF_EXIT, 0, 0);
    EXPECT_EQ(open_fd_count(), fds - 2);
    EXPECT_EQ(cbcurr(a, nullptr), -1);
    expect_codes(CBF_CURR, CBE_BADTREE, CON_VALID);
    EXPECT_EQ(cbbufsize(), 0);
}

// ---- Failures -----------------------------------------------------------------------

TEST_F(Files, CreateFailures)
{
    struct {
        const char *what;
        unsigned kinds;
        long nth;
        ff_action act;
        int err, con;
        bool file_left;
    } cases[] = {
        {"create", FF_OPEN, 1, FF_FAIL, CBE_CREATE, CON_CREATE, false},
        {"size write", FF_WRITE, 1, FF_FAIL, CBE_WRITE, CON_CREATE, true},
        {"short size write", FF_WRITE, 1, FF_SHORT, CBE_WRITE, CON_CREATE, true},
        {"pool open", FF_OPEN, 2, FF_FAIL, CBE_OPEN, CON_OPEN, true},
        {"control block write", FF_WRITE, 2, FF_FAIL, CBE_WRITE, CON_CTLMAKE, true},
    };
    int fds = open_fd_count();
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        unlink(dir.at("T.IDX").c_str());
        {
            FileFaults ff(c.kinds, c.nth, false, c.act);
            EXPECT_EQ(cbcreate("T.IDX", nullptr, 64), nullptr);
            EXPECT_TRUE(ff_hit());
        }
        expect_codes(CBF_CREATE, c.err, c.con);
        EXPECT_EQ(B_valid_trees, nullptr);
        EXPECT_EQ(B_valid_ctls, nullptr);
        EXPECT_EQ(open_fd_count(), fds);
        EXPECT_EQ(access(dir.at("T.IDX").c_str(), F_OK) == 0, c.file_left);
    }
    for (long nth = 1; nth <= 2; nth++) {
        {
            HeapFaults hf(nth);
            EXPECT_EQ(cbcreate("T.IDX", nullptr, 64), nullptr);
        }
        expect_codes(CBF_CREATE, CBE_NOMEM, nth == 1 ? CON_CTLALLOC : CON_TREEALLOC);
        EXPECT_EQ(B_valid_ctls, nullptr);
    }
}

TEST_F(Files, OpenFailures)
{
    cbt_tree *t = cbcreate("T.IDX", nullptr, 64);
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(cbclose(t), 1);
    int fds = open_fd_count();
    struct {
        const char *what;
        unsigned kinds;
        long nth;
        int err, con;
    } cases[] = {
        {"open", FF_OPEN, 1, CBE_OPEN, CON_OPEN},
        {"block size read", FF_READ, 1, CBE_OPEN, CON_OPEN},
        {"control block read", FF_READ, 2, CBE_PIN, CON_CTLLOAD},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        {
            FileFaults ff(c.kinds, c.nth);
            EXPECT_EQ(cbopen("T.IDX", nullptr), nullptr);
            EXPECT_TRUE(ff_hit());
        }
        expect_codes(CBF_OPEN, c.err, c.con);
        EXPECT_EQ(B_valid_ctls, nullptr);
        EXPECT_EQ(open_fd_count(), fds);
    }
    for (long nth = 1; nth <= 3; nth++) {
        {
            HeapFaults hf(nth);
            EXPECT_EQ(cbopen("T.IDX", nullptr), nullptr);
        }
        EXPECT_EQ(cberrcode, nth <= 2 ? CBE_NOMEM : CBE_OPEN);
        EXPECT_EQ(B_valid_ctls, nullptr);
        EXPECT_EQ(open_fd_count(), fds);
    }
}

TEST_F(Files, FailedFlushKeepsTheHandleAndTheFirstCodes)
{
    cbt_tree *t = cbcreate("T.IDX", nullptr, 64);
    ASSERT_NE(t, nullptr);
    build_tree(t, run_of(3, 3));
    unsigned char *b = pin(t, 1);
    unpin(t, b); // dirty now
    {
        FileFaults ff(FF_WRITE, 1, true); // the node and the control block both fail
        EXPECT_EQ(cbflush(t), -1);
        expect_codes(CBF_FLUSH, CBE_FLUSH, CON_FLUSH);
        EXPECT_EQ(cbclose(t), -1);
        expect_codes(CBF_CLOSE, CBE_FLUSH, CON_FLUSH);
    }
    EXPECT_EQ(B_is_tree_valid(t), 1);
    {
        FileFaults ff(FF_WRITE, 2); // only the control block
        EXPECT_EQ(cbflush(t), -1);
    }
    expect_codes(CBF_FLUSH, CBE_WRITE, CON_CTLSAVE);
    EXPECT_EQ(cbclose(t), 1);
    expect_codes(CBF_CLOSE, 0, 0);
}

TEST_F(Files, CloseOfTheFileFails)
{
    // A block still pinned when the last handle goes makes the pool's close
    // fail; the handle and the record are gone all the same.
    cbt_tree *t = cbcreate("T.IDX", nullptr, 64);
    ASSERT_NE(t, nullptr);
    ASSERT_NE(pin(t, 0), nullptr);
    EXPECT_EQ(cbclose(t), -1);
    expect_codes(CBF_CLOSE, CBE_CLOSE, CON_CLOSE);
    EXPECT_EQ(B_is_tree_valid(t), 0);
    EXPECT_EQ(B_valid_ctls, nullptr);
}

TEST_F(Files, ExitWhenACloseKeepsFailing)
{
    cbt_tree *a = cbcreate("A.IDX", nullptr, 64);
    cbt_tree *b = cbcreate("B.IDX", nullptr, 64);
    ASSERT_TRUE(a && b);
    build_tree(a, run_of(3, 3));
    unpin(a, pin(a, 1));
    {
        FileFaults ff(FF_WRITE, 1, true);
        EXPECT_EQ(cbexit(), -1);
    }
    // The newest handle goes first, with nothing to write; the first write
    // is then a's changed node.
    expect_codes(CBF_EXIT, CBE_FLUSH, CON_FLUSH);
    EXPECT_EQ(B_cbtpool, nullptr);
    EXPECT_EQ(B_valid_trees, nullptr);
    EXPECT_EQ(B_valid_ctls, nullptr);
    EXPECT_EQ(cbbufcnt(), 0);
}

} // namespace
