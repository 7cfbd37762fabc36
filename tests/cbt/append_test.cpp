// append_test.cpp -- cbappend: ascending streams that fill the right edge
// of a tree without a search, nodes left packed, separators as the splits
// make them, every other key handed to cbinsert with cbinsert's results,
// and a failure part way that gives the file up. (Appends mixed with every
// other change against a model, with cursors and hints: random_test.cpp.)
#include "cbtfix.h"

#include <algorithm>
#include <csignal>
#include <functional>
#include <random>

namespace {

int app(cbt_tree *t, const std::string &k, std::int32_t item, std::int16_t dup_ok = 1)
{
    return cbappend(t, k.data(), static_cast<std::int16_t>(k.size()), item, dup_ok);
}
int ins(cbt_tree *t, const std::string &k, std::int32_t item, std::int16_t dup_ok = 1)
{
    return cbinsert(t, k.data(), static_cast<std::int16_t>(k.size()), item, dup_ok);
}

std::string key_of(const unsigned char *b, int i)
{
    return std::string(reinterpret_cast<const char *>(key_text(b, i)), static_cast<std::size_t>(key_len(b, i)));
}

// Every interior entry of the subtree under n is the low key of its child,
// byte for byte, as a split's reconciliation makes it. The subtree's low key
// in *low.
::testing::AssertionResult separators_are_low_keys(cbt_tree *t, std::int32_t n, Ent *low)
{
    unsigned char *b = pin(t, n);
    std::vector<Ent> ents = entries_of(b);
    bool leaf = is_leaf(b);
    std::int32_t lowc = low_blk(b);
    std::vector<std::int32_t> kids;
    for (int i = 0; !leaf && i < n_entries(b); i++)
        kids.push_back(child_blk(b, i));
    std::int16_t cnt = key_cnt(b);
    unpin(t, b, false);
    if (leaf) {
        if (ents.empty())
            return ::testing::AssertionFailure() << "leaf " << n << " is empty";
        *low = ents[0];
        return ::testing::AssertionSuccess();
    }
    if (cnt < 0)
        return ::testing::AssertionFailure() << "node " << n << " has no child";
    if (auto r = separators_are_low_keys(t, lowc, low); !r)
        return r;
    for (std::size_t i = 0; i < kids.size(); i++) {
        Ent sub;
        if (auto r = separators_are_low_keys(t, kids[i], &sub); !r)
            return r;
        if (!(sub == ents[i]))
            return ::testing::AssertionFailure()
                   << "node " << n << " entry " << i << " is " << ents[i] << ", its child's low key " << sub;
    }
    return ::testing::AssertionSuccess();
}

// The entry counts of the leaves, along the leaf chain from the first.
std::vector<int> leaf_counts(cbt_tree *t)
{
    std::vector<int> out;
    for (std::int32_t n = t->ctl->first_leaf; n != 0 && out.size() <= 100000;) {
        unsigned char *b = pin(t, n);
        out.push_back(key_cnt(b));
        std::int32_t r = right_blk(b);
        unpin(t, b, false);
        n = r;
    }
    return out;
}

class Append : public Tree64 {
protected:
    // K000 .. K(n-1): four-byte keys, item = index. A 64-byte leaf holds four
    // (16 + 4 * (8 + 4)), an interior node three entries (16 + 3 * (12 + 4)).
    void stream(int from, int to)
    {
        char k[16];
        for (int i = from; i < to; i++) {
            std::snprintf(k, sizeof k, "K%03d", i);
            ASSERT_EQ(app(t, k, i, 0), 1) << k << " err " << cberrcode << " con " << cbconcode;
        }
    }
};

TEST_F(Append, FillsEveryNodeAndGrowsTheRightEdgeUpToANewRoot)
{
    stream(0, 64); // 16 full leaves under 4 full nodes under a full root
    ASSERT_TRUE(tree_ok(t));
    EXPECT_EQ(t->ctl->height, 3);
    EXPECT_EQ(leaf_counts(t), std::vector<int>(16, 4));
    EXPECT_EQ(t->ctl->last_blk, 16 + 4 + 1);
    std::int32_t old_root = t->ctl->root_blk;
    EXPECT_EQ(leaf_entries(t, old_root).size(), 3u) << "the root holds three entries";

    // One more: a new leaf, a new node on each level above, a new root.
    stream(64, 65);
    ASSERT_TRUE(tree_ok(t));
    EXPECT_EQ(t->ctl->height, 4);
    EXPECT_EQ(t->ctl->last_blk, 21 + 4) << "no block of the full edge moved or split";
    std::vector<int> counts(16, 4);
    counts.push_back(1);
    EXPECT_EQ(leaf_counts(t), counts);
    unsigned char *r = pin(t, t->ctl->root_blk);
    EXPECT_EQ(low_blk(r), old_root);
    ASSERT_EQ(key_cnt(r), 1);
    EXPECT_EQ(key_of(r, 0), "K064");
    EXPECT_EQ(item_of(r, 0), 64);
    unpin(t, r, false);
    Ent low;
    EXPECT_TRUE(separators_are_low_keys(t, t->ctl->root_blk, &low));
    EXPECT_EQ(low, (Ent{"K000", 0}));
    EXPECT_EQ(t->ctl->first_leaf, 1);
    EXPECT_EQ(leaf_entries(t, t->ctl->last_leaf), (std::vector<Ent>{{"K064", 64}}));

    // The next keys go into the new leaf and the new nodes, packing them too.
    stream(65, 200);
    ASSERT_TRUE(tree_ok(t));
    EXPECT_TRUE(separators_are_low_keys(t, t->ctl->root_blk, &low));
    counts = leaf_counts(t);
    EXPECT_EQ(counts.size(), 50u);
    EXPECT_TRUE(std::all_of(counts.begin(), counts.end(), [](int c) { return c == 4; }));
}

TEST_F(Append, NewBlocksComeFromTheFreeChainFirst)
{
    stream(0, 4); // one full root leaf
    // A released block 2 on the free chain.
    ASSERT_EQ(release_new_block(t), 2);
    ASSERT_TRUE(tree_ok(t));
    stream(4, 5);
    EXPECT_EQ(t->ctl->free_blk, 0);
    EXPECT_EQ(t->ctl->last_leaf, 2) << "the released block became the new leaf";
    EXPECT_EQ(t->ctl->root_blk, 3) << "and the file grew by the new root";
    EXPECT_EQ(leaf_entries(t, 1).size(), 4u);
    EXPECT_TRUE(tree_ok(t));
}

// A new key equal to the last one under the compare function and as long
// takes its text, as cbinsert's would; a separator takes only the text of a
// byte-identical neighbour, so a key equal only under the fold keeps its
// own bytes in the node above.
TEST_F(Append, EqualKeysShareTextsAsCbinsertsDo)
{
    ASSERT_EQ(app(t, "CAT", 1), 1);
    ASSERT_EQ(app(t, "cat", 2), 1);
    ASSERT_EQ(app(t, "CATS", 3), 1);
    unsigned char *b = pin(t, 1);
    EXPECT_EQ(key_off(b, 0), key_off(b, 1));
    EXPECT_EQ(key_start(b), 64 - 3 - 4);
    unpin(t, b, false);
    // Leaves of five: CAT CAT CATS CATS CATS | CATS CATS cats cats cats |
    // cats x 5 | cats; each leaf's equal keys read back in its first text.
    for (int i = 4; i <= 16; i++)
        ASSERT_EQ(app(t, i < 8 ? "CATS" : "cats", i), 1);
    ASSERT_TRUE(tree_ok(t));
    std::vector<Ent> want{{"CAT", 1}, {"CAT", 2}};
    for (int i = 3; i <= 16; i++)
        want.push_back({i <= 10 ? "CATS" : "cats", i});
    EXPECT_EQ(walk_forward(t), want);
    EXPECT_EQ(leaf_counts(t), (std::vector<int>{5, 5, 5, 1}));
    Ent low;
    EXPECT_TRUE(separators_are_low_keys(t, t->ctl->root_blk, &low));
    unsigned char *r = pin(t, t->ctl->root_blk);
    ASSERT_EQ(key_cnt(r), 3);
    EXPECT_NE(key_off(r, 0), key_off(r, 1)) << "CATS/6 and cats/11 keep their own bytes";
    EXPECT_EQ(key_off(r, 1), key_off(r, 2)) << "cats/11 and cats/16 share one text";
    unpin(t, r, false);
}

// A randomized table of ascending streams: distinct keys where equal ones
// are refused, and runs of equal keys with ascending items where they are
// taken; small and large blocks, the fewest buffers and many. Along the way
// and at the end the tree is sound and holds exactly the stream; every pair
// is found; the file closed and opened again reads back the same.
TEST(AppendStreams, HoldExactlyWhatWasAppended)
{
    struct {
        int blk_size, bufs;
        bool equal_keys;
        int count;
        int min_height;
    } cases[] = {
        {64, 4, false, 3000, 6}, {64, 64, true, 3000, 6},  {64, 4, true, 1500, 5},
        {512, 4, false, 20000, 3}, {512, 256, true, 20000, 3}, {512, 256, false, 20000, 3},
    };
    for (auto &c : cases) {
        unsigned seed = static_cast<unsigned>(c.blk_size * 31 + c.bufs + c.equal_keys);
        SCOPED_TRACE("block size " + std::to_string(c.blk_size) + ", " + std::to_string(c.bufs) + " buffers, " +
                     (c.equal_keys ? "equal keys" : "distinct keys") + ", seed " + std::to_string(seed));
        TempDir dir;
        InDir in(dir.path());
        ASSERT_EQ(cbinit(static_cast<std::int16_t>(c.bufs), 512), 1);
        std::mt19937 rng(seed);
        // Upper-case words: the default compare orders them as their bytes.
        std::vector<std::string> words;
        int maxlen = c.blk_size == 64 ? 6 : 24;
        for (int i = 0; i < c.count; i++) {
            int len = 1 + static_cast<int>(rng() % maxlen);
            std::string k = c.blk_size == 64 ? "" : "\x01";
            for (int j = 0; j < len; j++)
                k.push_back(static_cast<char>('A' + rng() % 26));
            words.push_back(k);
        }
        std::sort(words.begin(), words.end());
        words.erase(std::unique(words.begin(), words.end()), words.end());
        std::vector<Ent> want;
        for (const std::string &w : words) {
            int copies = c.equal_keys ? 1 + static_cast<int>(rng() % 3) : 1;
            std::vector<std::int32_t> items;
            for (int i = 0; i < copies; i++)
                items.push_back(c.equal_keys ? static_cast<std::int32_t>(rng()) : static_cast<std::int32_t>(want.size()) * 24);
            std::sort(items.begin(), items.end());
            items.erase(std::unique(items.begin(), items.end()), items.end());
            for (std::int32_t it : items)
                want.push_back({w, it});
        }
        cbt_tree *t = cbcreate("S.IDX", nullptr, static_cast<std::int16_t>(c.blk_size));
        ASSERT_NE(t, nullptr);
        std::size_t step = want.size() / 16;
        for (std::size_t i = 0; i < want.size(); i++) {
            int h = t->ctl->height;
            ASSERT_EQ(app(t, want[i].key, want[i].item, c.equal_keys ? 1 : 0), 1)
                << i << " " << want[i] << " err " << cberrcode << " con " << cbconcode;
            if (i % step == 0 || t->ctl->height != h) {
                ASSERT_TRUE(tree_ok(t)) << "after " << i + 1;
            }
        }
        ASSERT_TRUE(tree_ok(t));
        EXPECT_GE(t->ctl->height, c.min_height);
        std::vector<Ent> got = walk_forward(t);
        EXPECT_TRUE(got == want) << got.size() << " entries walked of " << want.size();
        for (const Ent &e : want) {
            std::int32_t it = e.item;
            ASSERT_EQ(cbfinditem(t, e.key.data(), static_cast<std::int16_t>(e.key.size()), &it), 2) << e;
        }
        ASSERT_EQ(cbclose(t), 1);
        t = cbopen("S.IDX", nullptr);
        ASSERT_NE(t, nullptr);
        EXPECT_TRUE(tree_ok(t));
        got = walk_forward(t);
        EXPECT_TRUE(got == want) << "after the reopen: " << got.size() << " entries walked";
        ASSERT_EQ(cbexit(), 1);
    }
}

// What is not above the last entry, or would be refused, goes to cbinsert:
// on two files of the same bytes, cbappend and cbinsert of the same entry
// give the same result, the same error and the same blocks. Refusals write
// nothing, at once or at the flush.
TEST(AppendFallback, GivesWhatCbinsertGives)
{
    TempDir dir;
    InDir in(dir.path());
    ASSERT_EQ(cbinit(8, 512), 1);
    volatile std::sig_atomic_t brk = 0;
    struct {
        const char *what;
        int keys; // K000, K002, ... first: 1 a root leaf, 30 three levels
        std::string key;
        std::int32_t item;
        std::int16_t dup_ok;
        bool brk;
        int result, err;
    } cases[] = {
        {"below the last key", 30, "K013", 1, 0, false, 1, CBE_OK},
        {"below the first key", 30, "A", 1, 0, false, 1, CBE_OK},
        {"last key, lower item", 30, "K058", -5, 1, false, 1, CBE_OK},
        {"last key, equal keys refused", 30, "K058", 99, 0, false, -1, CBE_DUPKEY},
        {"last key under the fold, refused", 30, "k058", 99, 0, false, -1, CBE_DUPKEY},
        {"last entry", 30, "K058", 29, 1, false, -1, CBE_DUPENTRY},
        {"a key these blocks cannot hold", 30, std::string(37, 'Z'), 1, 1, false, -1, CBE_KEYSIZE},
        {"break flag, three levels", 30, "Z", 1, 0, true, -1, CBE_BREAK},
        {"break flag, a root leaf", 1, "Z", 1, 0, true, 1, CBE_OK},
        {"first key of an empty tree", 0, "K000", 1, 0, false, 1, CBE_OK},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        cbt_tree *a = cbcreate("A.IDX", nullptr, 64);
        cbt_tree *b = cbcreate("B.IDX", nullptr, 64);
        ASSERT_TRUE(a && b);
        char k[16];
        for (int i = 0; i < c.keys; i++) {
            std::snprintf(k, sizeof k, "K%03d", 2 * i);
            ASSERT_EQ(ins(a, k, i), 1);
            ASSERT_EQ(ins(b, k, i), 1);
        }
        ASSERT_EQ(cbflush(a), 1);
        ASSERT_EQ(cbflush(b), 1);
        ASSERT_EQ(file_blocks(a), file_blocks(b));
        std::string image = read_file(dir.at("B.IDX"));
        cbbreakflag(&brk);
        brk = c.brk;
        cberrcode = CBE_OK;
        int ra = ins(a, c.key, c.item, c.dup_ok);
        int ea = cberrcode, ca = cbconcode;
        cberrcode = CBE_OK;
        int rb;
        long writes;
        {
            FileFaults count(FF_WRITE, 0);
            rb = app(b, c.key, c.item, c.dup_ok);
            writes = ff_calls();
        }
        brk = 0;
        cbbreakflag(nullptr);
        EXPECT_EQ(ra, c.result);
        EXPECT_EQ(ea, c.err);
        EXPECT_EQ(rb, ra);
        EXPECT_EQ(cberrcode, ea);
        if (ra == -1) {
            EXPECT_EQ(cbconcode, ca);
        }
        EXPECT_EQ(cbfcncode, CBF_INSERT);
        EXPECT_EQ(file_blocks(b), file_blocks(a));
        EXPECT_EQ(b->ctl->root_blk, a->ctl->root_blk);
        EXPECT_EQ(b->ctl->last_blk, a->ctl->last_blk);
        EXPECT_EQ(b->ctl->height, a->ctl->height);
        EXPECT_TRUE(tree_ok(b));
        if (rb == -1) {
            EXPECT_EQ(writes, 0);
            FileFaults count(FF_WRITE, 0);
            EXPECT_EQ(cbflush(b), 1);
            EXPECT_EQ(ff_calls(), 0) << "a refusal writes nothing at the flush";
            EXPECT_EQ(read_file(dir.at("B.IDX")), image);
        }
        ASSERT_EQ(cbclose(a), 1);
        ASSERT_EQ(cbclose(b), 1);
    }
    ASSERT_EQ(cbexit(), 1);
}

// A write that fails in the middle of an append that grows every level
// (under a pool large enough that only the writes of new blocks, and of
// block 0 before them, reach the file): the append fails, the file takes
// no further change and its close says so, as after a cbinsert that fails
// in the middle of its splits; a fault not reached leaves a sound tree.
TEST(AppendFaults, AFailedWriteGivesTheFileUpAsCbinsertDoes)
{
    struct {
        const char *what;
        int (*op)(cbt_tree *, const std::string &, std::int32_t, std::int16_t);
    } ops[] = {{"cbinsert", ins}, {"cbappend", app}};
    for (auto &o : ops) {
        bool reached_all = false;
        for (long nth = 1; !reached_all; nth++) {
            SCOPED_TRACE(std::string(o.what) + ", write " + std::to_string(nth));
            ASSERT_LT(nth, 20);
            TempDir dir;
            InDir in(dir.path());
            ASSERT_EQ(cbinit(64, 512), 1);
            cbt_tree *t = cbcreate("T.IDX", nullptr, 64);
            ASSERT_NE(t, nullptr);
            char k[16];
            for (int i = 0; i < 64; i++) { // the right edge full on every level
                std::snprintf(k, sizeof k, "K%03d", i);
                ASSERT_EQ(app(t, k, i, 0), 1);
            }
            ASSERT_EQ(cbflush(t), 1);
            int r;
            bool hit;
            {
                FileFaults f(FF_WRITE, nth);
                r = o.op(t, "K064", 64, 0);
                hit = ff_hit();
            }
            if (!hit) {
                reached_all = true;
                EXPECT_GT(nth, 2) << "the new blocks were written";
                EXPECT_EQ(r, 1);
                EXPECT_TRUE(tree_ok(t));
                EXPECT_EQ(cbclose(t), 1);
            } else {
                EXPECT_EQ(r, -1);
                EXPECT_EQ(cbfcncode, CBF_INSERT);
                EXPECT_EQ(cberrcode, CBE_WRITE);
                EXPECT_EQ(o.op(t, "K065", 65, 0), -1);
                EXPECT_EQ(cberrcode, CBE_DAMAGED);
                EXPECT_EQ(cbclose(t), -1);
                EXPECT_EQ(cberrcode, CBE_FLUSH);
                // Left marked as changing, unless the write that failed was
                // block 0's own with the mark: then the file is the one
                // flushed before.
                cbt_tree *again = cbopen("T.IDX", nullptr);
                if (nth == 1) {
                    ASSERT_NE(again, nullptr);
                    EXPECT_TRUE(tree_ok(again));
                    EXPECT_EQ(walk_forward(again).size(), 64u);
                } else {
                    EXPECT_EQ(again, nullptr);
                    EXPECT_EQ(cberrcode, CBE_DAMAGED);
                }
            }
            ASSERT_EQ(cbexit(), 1);
        }
    }
}

} // namespace
