// delete_test.cpp -- cbdelete and cbmodify: removal with the cursors kept
// right, release of emptied leaves to the free chain, merging of underfull
// neighbours under the three-quarter threshold, root shrink, and the
// refusals and in-place changes of cbmodify.
#include "cbtfix.h"

namespace {

class Delete : public Engine {
protected:
    cbt_tree *t = nullptr;
    void make(int bs)
    {
        if (t) {
            ASSERT_EQ(cbclose(t), 1);
        }
        t = cbcreate("T.IDX", nullptr, static_cast<std::int16_t>(bs));
        ASSERT_NE(t, nullptr);
    }
    void SetUp() override
    {
        Engine::SetUp();
        make(64);
    }
    int del(const std::string &k, std::int32_t item)
    {
        return cbdelete(t, k.data(), static_cast<std::int16_t>(k.size()), item);
    }
    std::vector<Ent> leaf(std::int32_t n) { return leaf_entries(t, n); }
    bool released(std::int32_t n)
    {
        std::int32_t low = 1;
        EXPECT_EQ(B_get_low_path(t, n, &low), 1);
        return low == 0;
    }
    std::vector<std::string> blocks() { return file_blocks(t); }
};

// Keys of a given length for the threshold cases: "Kdd" and padding.
std::string k(int n, int len)
{
    std::string s = "K" + std::to_string(100 + n);
    s.resize(static_cast<std::size_t>(len), '.');
    return s;
}

TEST_F(Delete, OnlyEntryEmptiesTheTreeAndItsBlockIsReused)
{
    ASSERT_EQ(cbinsert(t, "CAT", 3, 5, 1), 1);
    ASSERT_EQ(del("cat", 5), 1); // found under the compare function
    EXPECT_EQ(cbfcncode, CBF_DELETE);
    EXPECT_EQ(t->ctl->root_blk, 0);
    EXPECT_EQ(t->ctl->first_leaf, 0);
    EXPECT_EQ(t->ctl->last_leaf, 0);
    EXPECT_EQ(t->ctl->height, 0);
    EXPECT_EQ(t->ctl->free_blk, 1);
    EXPECT_TRUE(tree_ok(t));
    EXPECT_EQ(del("CAT", 5), -1);
    EXPECT_EQ(cberrcode, CBE_EMPTY);
    EXPECT_EQ(cbconcode, CON_DELETE);
    ASSERT_EQ(cbinsert(t, "DOG", 3, 7, 1), 1);
    EXPECT_EQ(t->ctl->root_blk, 1);
    EXPECT_EQ(t->ctl->last_blk, 1);
    EXPECT_EQ(t->ctl->free_blk, 0);
    EXPECT_TRUE(tree_ok(t));
}

TEST_F(Delete, MissingEntryChangesNothing)
{
    build_tree(t, run_of(9, 3));
    std::vector<std::string> before = blocks();
    EXPECT_EQ(del("K004", 5), -1); // the key is stored, with item 4
    EXPECT_EQ(cberrcode, CBE_NOENTRY);
    EXPECT_EQ(cbconcode, CON_DELNODE);
    EXPECT_EQ(del("K0045", 4), -1);
    EXPECT_EQ(cberrcode, CBE_NOENTRY);
    EXPECT_EQ(blocks(), before);
    EXPECT_EQ(walk_forward(t), flat(run_of(9, 3)));
}

// Blocks of 512: the threshold is 372. The low child A holds one key of
// alen bytes, its neighbour B eighteen keys of 12 bytes (20 bytes each);
// deleting one of B's leaves B at 16 + 17 * 20 = 356 bytes, and the two
// together at 16 + (8 + alen) + 340.
TEST_F(Delete, LeafMergesLeftOnlyBelowTheThreshold)
{
    struct {
        int alen;
        bool merged;
    } cases[] = {{8, false}, {7, true}}; // 372 and 371
    for (auto &c : cases) {
        SCOPED_TRACE(c.alen);
        make(512);
        std::vector<std::vector<Ent>> leaves(2);
        leaves[0].push_back({k(0, c.alen), 0});
        for (int i = 1; i <= 18; i++)
            leaves[1].push_back({k(i, 12), i});
        build_tree(t, leaves);
        ASSERT_EQ(del(k(5, 12), 5), 1);
        EXPECT_EQ(released(2), c.merged);
        EXPECT_EQ(t->ctl->height, c.merged ? 1 : 2) << "the root goes with its second child";
        if (c.merged) {
            EXPECT_EQ(t->ctl->root_blk, 1);
            EXPECT_EQ(leaf(1).size(), 18u);
            EXPECT_EQ(t->ctl->free_blk, 3) << "the root, released last";
        }
        EXPECT_TRUE(tree_ok(t));
    }
}

// Blocks of 128 (threshold 84, four-letter keys 12 bytes an entry): a leaf
// of two entries (40 bytes) is underfull; two such merge.
TEST_F(Delete, MergesStayUnderOneParent)
{
    // Fan 2: leaves 1, 2 under node 5, leaves 3, 4 under node 6. Leaf 3 is
    // node 6's low child: it absorbs leaf 4, never goes into leaf 2.
    make(128);
    build_tree(t,
               {{{"K000", 0}, {"K001", 1}, {"K002", 2}, {"K003", 3}, {"K004", 4}},
                {{"K010", 10}},
                {{"K020", 20}, {"K021", 21}, {"K022", 22}},
                {{"K030", 30}}},
               2);
    ASSERT_EQ(del("K022", 22), 1);
    EXPECT_EQ(leaf(2), (std::vector<Ent>{{"K010", 10}}));
    EXPECT_EQ(leaf(3), (std::vector<Ent>{{"K020", 20}, {"K021", 21}, {"K030", 30}}));
    EXPECT_TRUE(released(4));
    EXPECT_EQ(t->ctl->last_leaf, 3);
    EXPECT_TRUE(tree_ok(t));
    EXPECT_EQ(walk_forward(t).size(), 9u);

    // Leaves 1, 2, 3 under one root: leaf 2 cannot go into leaf 1 (too
    // full together), so leaf 3 is not tried, though the two would fit.
    make(128);
    build_tree(t,
               {{{"K000", 0}, {"K001", 1}, {"K002", 2}, {"K003", 3}, {"K004", 4}},
                {{"K010", 10}, {"K011", 11}, {"K012", 12}},
                {{"K020", 20}}});
    ASSERT_EQ(del("K012", 12), 1);
    EXPECT_FALSE(released(3));
    EXPECT_EQ(t->ctl->free_blk, 0);
    EXPECT_TRUE(tree_ok(t));
}

TEST_F(Delete, EmptiedFirstLeafMovesFirstLeafAndShrinksTheRoot)
{
    build_tree(t, {{{"K000", 0}}, {{"K001", 1}, {"K002", 2}, {"K003", 3}}});
    cbt_tree *h = cbopen("T.IDX", nullptr);
    std::int32_t it = 0;
    ASSERT_EQ(cbfind(h, "K000", 4, &it), 2);
    ASSERT_EQ(del("K000", 0), 1);
    EXPECT_EQ(t->ctl->first_leaf, 2);
    EXPECT_EQ(t->ctl->root_blk, 2);
    EXPECT_EQ(t->ctl->height, 1);
    EXPECT_EQ(t->ctl->free_blk, 3) << "root after leaf: last released first";
    ASSERT_EQ(cbcurr(h, &it), 1);
    EXPECT_EQ(it, 1) << "the cursor went to the next leaf's first entry";
    EXPECT_TRUE(tree_ok(t));
    EXPECT_EQ(cbclose(h), 1);
}

TEST_F(Delete, CursorsOnDeletedEntriesDesignateTheNextOne)
{
    make(128); // leaves of five, no merging for these deletions
    build_tree(t, {{{"K000", 0}, {"K001", 1}, {"K002", 2}, {"K003", 3}, {"K004", 4}},
                   {{"K010", 10}, {"K011", 11}, {"K012", 12}, {"K013", 13}, {"K014", 14}}});
    struct {
        const char *on;     // the cursor's entry
        const char *gone;   // the entry deleted
        std::int32_t after; // the item the cursor shows then; -3 after the last
    } cases[] = {
        {"K001", "K001", 2},   // the next entry of the same leaf
        {"K004", "K004", 10},  // the leaf's last: the next leaf's first
        {"K013", "K011", 13},  // an earlier entry went: still on its own
        {"K014", "K014", -3},  // the tree's last: after-last
    };
    cbt_tree *h[4];
    for (int i = 0; i < 4; i++) {
        h[i] = cbopen("T.IDX", nullptr);
        std::int32_t it = 0;
        ASSERT_EQ(cbfind(h[i], cases[i].on, 4, &it), 2);
    }
    for (int i = 0; i < 4; i++) {
        std::int32_t item = std::atoi(cases[i].gone + 1);
        ASSERT_EQ(del(cases[i].gone, item), 1) << cases[i].gone;
        std::int32_t it = 0;
        int r = cbcurr(h[i], &it);
        if (cases[i].after == -3)
            EXPECT_EQ(r, -3);
        else
            EXPECT_EQ(it, cases[i].after) << cases[i].on;
    }
    EXPECT_TRUE(tree_ok(t));
}

TEST_F(Delete, ModifyInPlaceOrByDeletionAndInsertion)
{
    build_tree(t, run_of(9, 3)); // K000..K008, items 0..8
    std::vector<std::string> before = blocks();
    // Into itself (also in another letter case): nothing is written.
    EXPECT_EQ(cbmodify(t, "K004", 4, 4, "k004", 4, 4, 0), 1);
    EXPECT_EQ(blocks(), before);
    struct {
        const char *name;
        Ent from, to;
        std::int16_t dup_ok;
        int err;
    } refused[] = {
        {"not stored", {"K004", 9}, {"K009", 9}, 1, CBE_NOENTRY},
        {"already stored", {"K004", 4}, {"K005", 5}, 1, CBE_DUPENTRY},
        {"its own key next to it", {"K004", 4}, {"K004", 40}, 0, CBE_DUPKEY},
    };
    for (auto &c : refused) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(cbmodify(t, c.from.key.data(), 4, c.from.item, c.to.key.data(), 4, c.to.item, c.dup_ok), -1);
        EXPECT_EQ(cberrcode, c.err);
        EXPECT_EQ(cbfcncode, CBF_MODIFY);
        EXPECT_EQ(blocks(), before);
    }
    // The item only, with dup_ok 1: inside leaf 2, nothing else touched.
    cbt_tree *h = cbopen("T.IDX", nullptr);
    std::int32_t it = 0;
    ASSERT_EQ(cbfind(h, "K005", 4, &it), 2);
    ASSERT_EQ(cbmodify(t, "K004", 4, 4, "K004", 4, 40, 1), 1);
    EXPECT_EQ(leaf(2), (std::vector<Ent>{{"K003", 3}, {"K004", 40}, {"K005", 5}}));
    std::vector<std::string> after = blocks();
    for (std::size_t i = 0; i < after.size(); i++)
        if (i != 1) {
            EXPECT_EQ(after[i], before[i]) << "block " << i + 1;
        }
    ASSERT_EQ(cbcurr(h, &it), 1);
    EXPECT_EQ(it, 5);
    // A new key that belongs in another leaf: deleted there, inserted here.
    ASSERT_EQ(cbmodify(t, "K001", 4, 1, "K0075", 5, 1, 1), 1);
    EXPECT_TRUE(tree_ok(t));
    std::vector<Ent> want = {{"K000", 0}, {"K002", 2}, {"K003", 3}, {"K004", 40}, {"K005", 5},
                             {"K006", 6}, {"K007", 7}, {"K0075", 1}, {"K008", 8}};
    EXPECT_EQ(walk_forward(t), want);
    ASSERT_EQ(cbcurr(h, &it), 1);
    EXPECT_EQ(it, 5);
    EXPECT_EQ(cbclose(h), 1);
}

// Entries that move to another leaf with the smallest pool: the deletion
// merges and the insertion splits with every buffer at hand, so cbmodify
// may hold none across them.
TEST_F(Delete, ModifyAcrossLeavesWithTheSmallestPool)
{
    ASSERT_EQ(cbclose(t), 1);
    t = nullptr;
    ASSERT_EQ(cbexit(), 1);
    ASSERT_EQ(cbinit(4, 512), 1);
    make(64);
    const int n = 60;
    for (int i = 0; i < n; i++)
        ASSERT_EQ(cbinsert(t, k(i, 4).data(), 4, i, 1), 1) << i;
    ASSERT_GE(t->ctl->height, 3);
    // Each of the lower half becomes a key above all the others, in turn.
    std::vector<Ent> want;
    for (int i = n / 2; i < n; i++)
        want.push_back({k(i, 4), i});
    for (int i = 0; i < n / 2; i++) {
        std::string to = "L" + std::to_string(100 + i);
        ASSERT_EQ(cbmodify(t, k(i, 4).data(), 4, i, to.data(), 4, i, 1), 1)
            << i << ": error " << cberrcode << " context " << cbconcode;
        ASSERT_TRUE(tree_ok(t)) << i;
        want.push_back({to, i});
    }
    EXPECT_EQ(walk_forward(t), want);
    ASSERT_EQ(cbflush(t), 1);
}

// With dup_ok 0, a new key with no equal neighbour in its leaf may meet
// one once the deletion of the old entry has merged that leaf with the
// next: the change is refused with 17 and the old entry put back. The tree
// is then whole, and the file takes further changes and flushes.
TEST_F(Delete, ModifyRefusedAfterAMergeLeavesTheFileWhole)
{
    build_tree(t, {{{"A", 0}}, {{"C", 5}, {"D", 6}}});
    ASSERT_EQ(cbflush(t), 1);
    EXPECT_EQ(cbmodify(t, "D", 1, 6, "c", 1, 1, 0), -1);
    EXPECT_EQ(cberrcode, CBE_DUPKEY);
    EXPECT_EQ(t->ctl->height, 1) << "the two leaves were merged";
    EXPECT_TRUE(tree_ok(t));
    EXPECT_EQ(walk_forward(t), (std::vector<Ent>{{"A", 0}, {"C", 5}, {"D", 6}}));
    ASSERT_EQ(cbinsert(t, "E", 1, 1, 0), 1) << "error " << cberrcode;
    ASSERT_EQ(cbclose(t), 1);
    t = cbopen("T.IDX", nullptr);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(walk_forward(t), (std::vector<Ent>{{"A", 0}, {"C", 5}, {"D", 6}, {"E", 1}}));
}

} // namespace

namespace {

// Entries stored as moved entries and separators are (not the caller's own):
// they share only byte-identical texts.
cbt_keyinfo moved(const char *k, std::int32_t item)
{
    cbt_keyinfo ki = ki_of(k, item);
    ki.own = 0;
    return ki;
}

TEST_F(Delete, RemovalBetweenByteIdenticalKeysLetsThemShare)
{
    build_tree(t, {{{"M", 0}}});
    unsigned char *b = pin(t, 1);
    B_rmvkey_here(t, b, 0);
    for (auto [k, item] : {std::pair{"ab", 1}, std::pair{"AB", 2}, std::pair{"ab", 3}}) {
        cbt_keyinfo ki = moved(k, item);
        ASSERT_EQ(B_addkey_here(t, &ki, b, key_cnt(b)), 1);
    }
    EXPECT_EQ(key_start(b), 64 - 6) << "three texts: equal under the fold, not in bytes";
    unpin(t, b);
    EXPECT_TRUE(tree_ok(t));
    ASSERT_EQ(del("AB", 2), 1);
    b = pin(t, 1);
    EXPECT_EQ(key_start(b), 64 - 2);
    EXPECT_EQ(key_off(b, 0), key_off(b, 1));
    // A key equal to both only under the fold, placed between two that share
    // one text, takes that text: texts must stay in entry order.
    cbt_keyinfo ki = moved("Ab", 2);
    ASSERT_EQ(B_addkey_here(t, &ki, b, 1), 1);
    EXPECT_EQ(key_start(b), 64 - 2);
    unpin(t, b);
    EXPECT_TRUE(tree_ok(t));
}

} // namespace
