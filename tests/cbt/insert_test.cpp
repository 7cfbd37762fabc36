// insert_test.cpp -- cbinsert: storing into leaves, offloads to siblings
// under the same parent, byte-balanced splits, reconciliation of the
// separators above, new roots, refusals that change nothing, and hole keys
// that keep their exact bytes when entries move around them.
#include "cbtfix.h"

#include <random>
#include <set>

namespace {

// Blocks of 64 bytes: 48 bytes below the header hold four leaf entries of
// four-letter keys (8 + 4 each), or three interior entries (12 + 4).
class Insert : public Tree64 {
protected:
    std::vector<Ent> leaf(std::int32_t n) { return leaf_entries(t, n); }
    int ins(const std::string &k, std::int32_t item, std::int16_t dup_ok = 1)
    {
        return cbinsert(t, k.data(), static_cast<std::int16_t>(k.size()), item, dup_ok);
    }
    // Every block of the file, as the pool has it.
    std::vector<std::string> blocks() { return file_blocks(t); }
};

TEST_F(Insert, FirstEntryMakesOneLeafThatIsRootAndBothEnds)
{
    ASSERT_EQ(ins("CAT", 5), 1);
    EXPECT_EQ(t->ctl->root_blk, 1);
    EXPECT_EQ(t->ctl->first_leaf, 1);
    EXPECT_EQ(t->ctl->last_leaf, 1);
    EXPECT_EQ(t->ctl->height, 1);
    EXPECT_EQ(cbfcncode, CBF_INSERT);
    EXPECT_EQ(walk_forward(t), (std::vector<Ent>{{"CAT", 5}}));
    EXPECT_EQ(t->cur_state, CUR_AFTER); // the walk's; insertion moved no cursor
    EXPECT_TRUE(tree_ok(t));
}

TEST_F(Insert, RootLeafSplitsIntoNewRootOfHeightTwo)
{
    for (int i = 0; i < 4; i++)
        ASSERT_EQ(ins("K00" + std::to_string(i), i), 1);
    ASSERT_EQ(t->ctl->height, 1); // full, and a root leaf has no sibling to offload to
    ASSERT_EQ(ins("K004", 4), 1);
    EXPECT_EQ(t->ctl->height, 2);
    // All keys above the full leaf (pos = n): the split goes the right way
    // and moves entries over until the halves balance.
    EXPECT_EQ(leaf(1), (std::vector<Ent>{{"K000", 0}, {"K001", 1}}));
    EXPECT_EQ(leaf(2), (std::vector<Ent>{{"K002", 2}, {"K003", 3}, {"K004", 4}}));
    EXPECT_EQ(t->ctl->root_blk, 3);
    EXPECT_EQ(t->ctl->first_leaf, 1);
    EXPECT_EQ(t->ctl->last_leaf, 2); // the new rightmost leaf
    unsigned char *r = pin(t, 3);
    EXPECT_EQ(low_blk(r), 1);
    ASSERT_EQ(key_cnt(r), 1);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(key_text(r, 0)), 4), "K002");
    EXPECT_EQ(child_blk(r, 0), 2);
    unpin(t, r, false);
    EXPECT_TRUE(tree_ok(t));
}

// Leaves under one root (fan 3 unless given): after the insertion the leaf
// contents and the root's separators are as expected.
TEST_F(Insert, OffloadsToSiblingsUnderTheSameParent)
{
    struct Case {
        const char *name;
        std::vector<std::vector<Ent>> leaves;
        Ent add;
        std::vector<std::vector<Ent>> want; // leaves 1, 2, 3 afterwards
    } cases[] = {
        // Right first: the left neighbour has room too but stays as it is.
        // Two entries move right, then the new one fits (stored while moving).
        {"right before left",
         {{{"K000", 0}, {"K002", 2}}, {{"K004", 4}, {"K005", 5}, {"K006", 6}, {"K007", 7}}, {{"K008", 8}}},
         {"K0045", 1},
         {{{"K000", 0}, {"K002", 2}}, {{"K004", 4}, {"K0045", 1}, {"K005", 5}}, {{"K006", 6}, {"K007", 7}, {"K008", 8}}}},
        // Everything from the insertion place on has moved (nothing, pos = n)
        // and the new entry goes to the front of the right sibling.
        {"front of the right sibling",
         {{{"K000", 0}}, {{"K004", 4}, {"K005", 5}, {"K006", 6}, {"K007", 7}}, {{"K010", 10}}},
         {"K008", 8},
         {{{"K000", 0}}, {{"K004", 4}, {"K005", 5}, {"K006", 6}, {"K007", 7}}, {{"K008", 8}, {"K010", 10}}}},
        // The last child cannot offload right; before the first entry the new
        // one is appended to the left sibling.
        {"append to the left sibling",
         {{{"K000", 0}}, {{"K002", 2}, {"K003", 3}}, {{"K010", 10}, {"K011", 11}, {"K012", 12}, {"K013", 13}}},
         {"K005", 5},
         {{{"K000", 0}}, {{"K002", 2}, {"K003", 3}, {"K005", 5}}, {{"K010", 10}, {"K011", 11}, {"K012", 12}, {"K013", 13}}}},
        // Left offload moves the first entries until the new one fits: two
        // here, the five-byte key needing 13 of the 12 bytes one move frees.
        {"left offload",
         {{{"K000", 0}}, {{"K002", 2}}, {{"K010", 10}, {"K011", 11}, {"K012", 12}, {"K013", 13}}},
         {"K0115", 1},
         {{{"K000", 0}}, {{"K002", 2}, {"K010", 10}, {"K011", 11}}, {{"K0115", 1}, {"K012", 12}, {"K013", 13}}}},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(cbclose(t), 1);
        t = cbcreate("T.IDX", nullptr, 64);
        build_tree(t, c.leaves);
        ASSERT_EQ(ins(c.add.key, c.add.item), 1);
        EXPECT_EQ(t->ctl->last_blk, 4) << "no split";
        for (int i = 0; i < 3; i++)
            EXPECT_EQ(leaf(i + 1), c.want[i]) << "leaf " << i + 1;
        // The separators are the leaves' low keys again.
        unsigned char *r = pin(t, 4);
        ASSERT_EQ(key_cnt(r), 2);
        for (int i = 0; i < 2; i++) {
            EXPECT_EQ(child_blk(r, i), i + 2);
            EXPECT_EQ(std::string(reinterpret_cast<const char *>(key_text(r, i)),
                                  static_cast<std::size_t>(key_len(r, i))),
                      c.want[i + 1][0].key);
        }
        unpin(t, r, false);
        EXPECT_TRUE(tree_ok(t));
    }
}

TEST_F(Insert, NoOffloadAcrossParents)
{
    // Fan 2: leaves 1, 2 under node 5, leaves 3, 4 under node 6.
    std::vector<std::vector<Ent>> leaves = {
        {{"K000", 0}},
        {{"K010", 10}, {"K011", 11}, {"K012", 12}, {"K013", 13}}, // last child of 5
        {{"K020", 20}, {"K021", 21}, {"K022", 22}, {"K023", 23}}, // low child of 6
        {{"K030", 30}, {"K031", 31}, {"K032", 32}, {"K033", 33}},
    };
    // Leaf 2 is the last child of node 5; its right neighbour, leaf 3, has
    // room but another parent.
    leaves[2] = {{"K020", 20}};
    build_tree(t, leaves, 2);
    std::int32_t blocks = t->ctl->last_blk;
    ASSERT_EQ(ins("K0125", 1), 1);
    EXPECT_EQ(leaf(3), (std::vector<Ent>{{"K020", 20}})) << "right neighbour under another parent";
    EXPECT_EQ(leaf(1), (std::vector<Ent>{{"K000", 0}, {"K010", 10}, {"K011", 11}})) << "left neighbour took two";
    EXPECT_EQ(t->ctl->last_blk, blocks);
    EXPECT_TRUE(tree_ok(t));

    // Leaf 3 is the low child of node 6: its left neighbour, leaf 2, has room
    // but another parent, and leaf 4 is full: it splits.
    ASSERT_EQ(cbclose(t), 1);
    t = cbcreate("T.IDX", nullptr, 64);
    leaves[1] = {{"K010", 10}};
    leaves[2] = {{"K020", 20}, {"K021", 21}, {"K022", 22}, {"K023", 23}};
    build_tree(t, leaves, 2);
    blocks = t->ctl->last_blk;
    ASSERT_EQ(ins("K0215", 1), 1);
    EXPECT_EQ(leaf(2), (std::vector<Ent>{{"K010", 10}}));
    EXPECT_GT(t->ctl->last_blk, blocks) << "split";
    EXPECT_TRUE(tree_ok(t));
}

TEST_F(Insert, SplitTakesReleasedBlockFirstElseGrowsTheFileAtOnce)
{
    for (int i = 0; i < 4; i++)
        ASSERT_EQ(ins("K00" + std::to_string(i), i), 1);
    // A released block 2 on the free chain, 3 at the end of the file.
    ASSERT_EQ(release_new_block(t), 2);
    ASSERT_TRUE(tree_ok(t));
    ASSERT_EQ(ins("K004", 4), 1);
    EXPECT_EQ(t->ctl->free_blk, 0);
    EXPECT_EQ(t->ctl->last_leaf, 2) << "the released block became the new leaf";
    EXPECT_EQ(t->ctl->root_blk, 3);
    EXPECT_EQ(host_file("T.IDX").size(), 4u * 64) << "the new root was written at once";
    EXPECT_TRUE(tree_ok(t));
}

TEST_F(Insert, SeparatorBelowTheLowChildBecomesTheLowChild)
{
    build_tree(t, run_of(6, 2)); // leaves 1, 2, 3 under root 4
    // A new leaf 5 in front of leaf 1, below every key.
    std::int32_t n;
    unsigned char *b = new_block(t, &n);
    B_init_leaf(b, 0, 1, 64);
    cbt_keyinfo a = ki_of("A", 7);
    ASSERT_EQ(B_addkey_here(t, &a, b, 0), 1);
    ASSERT_EQ(put_blk(t->ctl->blkfile, b, 0), 1);
    ASSERT_EQ(B_fix_left(t, 1, 5), 1);
    t->ctl->first_leaf = 5;
    cbt_keyinfo sep = ki_of("A", 7, 5);
    ASSERT_EQ(B_ins_node(t, &sep, 4, 0, 0), R_DONE);
    unsigned char *r = pin(t, 4);
    EXPECT_EQ(low_blk(r), 5);
    ASSERT_EQ(key_cnt(r), 3);
    EXPECT_EQ(child_blk(r, 0), 1);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(key_text(r, 0)), 4), "K000") << "its own low key";
    unpin(t, r, false);
    EXPECT_TRUE(tree_ok(t));
    // And the same separator again is refused.
    EXPECT_EQ(B_ins_node(t, &sep, 4, 0, 0), R_FAIL);
    EXPECT_EQ(cberrcode, CBE_DUPENTRY);
}

TEST_F(Insert, NewRootThatSplitsAtOnceGetsAnotherRoot)
{
    // Short keys and keys as long as the file takes, in a fixed random
    // order: at one insertion the old top level has more nodes than one new
    // root holds, so a second root goes on top in the same call.
    std::mt19937 rng(1);
    std::multiset<Ent, bool (*)(const Ent &, const Ent &)> model([](const Ent &x, const Ent &y) {
        int c = cbkeycmp(x.key.data(), static_cast<std::int16_t>(x.key.size()), y.key.data(),
                         static_cast<std::int16_t>(y.key.size()));
        return c != 0 ? c < 0 : x.item < y.item;
    });
    bool twice = false;
    for (int i = 0; i < 3000 && !twice; i++) {
        int len = rng() % 2 ? 1 + static_cast<int>(rng() % 4) : 36 - static_cast<int>(rng() % 4);
        std::string k;
        for (int j = 0; j < len; j++)
            k.push_back(static_cast<char>('A' + rng() % 26));
        int h = t->ctl->height;
        ASSERT_EQ(ins(k, i), 1) << i;
        model.insert({k, i});
        twice = t->ctl->height == h + 2;
    }
    ASSERT_TRUE(twice);
    EXPECT_TRUE(tree_ok(t));
    EXPECT_EQ(walk_forward(t), std::vector<Ent>(model.begin(), model.end()));
}

TEST_F(Insert, RefusalsChangeNothing)
{
    for (int i = 0; i < 12; i++)
        ASSERT_EQ(ins("K0" + std::to_string(10 + i), i), 1);
    ASSERT_EQ(t->ctl->height, 2);
    std::vector<std::string> before = blocks();
    cbt_ctl ctl = *t->ctl;
    struct {
        std::string key;
        std::int32_t item;
        std::int16_t dup_ok;
        int err;
    } cases[] = {
        {"K010", 0, 1, CBE_DUPENTRY},
        {"k010", 0, 0, CBE_DUPENTRY}, // equal under the fold, same item
        {"K015", 9, 0, CBE_DUPKEY},
        {"k021", -1, 0, CBE_DUPKEY},
        {std::string(37, 'x'), 1, 1, CBE_KEYSIZE}, // fits the buffers, not these blocks
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.key);
        cberrcode = 0;
        EXPECT_EQ(ins(c.key, c.item, c.dup_ok), -1);
        EXPECT_EQ(cberrcode, c.err);
        EXPECT_EQ(cbfcncode, CBF_INSERT);
        EXPECT_EQ(blocks(), before);
        EXPECT_EQ(t->ctl->last_blk, ctl.last_blk);
        EXPECT_EQ(t->ctl->root_blk, ctl.root_blk);
    }
    // Beyond the buffers the length rule refuses, leaving the codes alone.
    cberrcode = 77;
    EXPECT_EQ(ins(std::string(485, 'x'), 1), -1);
    EXPECT_EQ(cberrcode, 77);
    // The longest key the file takes is stored.
    EXPECT_EQ(ins(std::string(36, 'x'), 1), 1);
    EXPECT_TRUE(tree_ok(t));
}

TEST_F(Insert, EqualKeysByItemAndSharedText)
{
    ASSERT_EQ(ins("cat", 3), 1);
    ASSERT_EQ(ins("CAT", -1), 1);
    ASSERT_EQ(ins("Cat", 0), 1);
    EXPECT_EQ(walk_forward(t), (std::vector<Ent>{{"cat", -1}, {"cat", 0}, {"cat", 3}}));
    unsigned char *b = pin(t, 1);
    EXPECT_EQ(key_start(b), 64 - 3) << "one text for the three";
    unpin(t, b, false);
}

// Under a compare that calls keys of different lengths equal, a new key
// shares no text of another length; between two entries of one text it
// gives them two. The tree stays sound, reads back every key as stored, and
// opens and searches again; removing the key between lets the two share.
TEST_F(Insert, EqualKeysOfOtherLengthsKeepTheirOwnTexts)
{
    struct Case {
        const char *name;
        cbt_cmp_fn cmp;
        std::vector<Ent> add; // in this order
        std::vector<Ent> want;
        int text;             // bytes of text in the leaf
        Ent gone;             // removed afterwards: the rest shares again
        int text_after;
    } cases[] = {
        {"a longer key after a shorter", first_byte_cmp, {{"B", 1}, {"BXYZ", 2}}, {{"B", 1}, {"BXYZ", 2}}, 5,
         {"BXYZ", 2}, 1},
        {"a shorter key before a longer", first_byte_cmp, {{"BXYZ", 2}, {"B", 1}}, {{"B", 1}, {"BXYZ", 2}}, 5,
         {"B", 1}, 4},
        {"between two of one text", first_byte_cmp, {{"B", 1}, {"B", 3}, {"BXYZ", 2}},
         {{"B", 1}, {"BXYZ", 2}, {"B", 3}}, 6, {"BXYZ", 2}, 1},
        {"an empty key between two of one text", skip_cmp, {{"_", 1}, {"_", 3}, {"", 2}},
         {{"_", 1}, {"", 2}, {"_", 3}}, 2, {"", 2}, 1},
        // Of the same length, a new key still takes its equal neighbour's text.
        {"the same length", first_byte_cmp, {{"BAB", 1}, {"BXY", 2}}, {{"BAB", 1}, {"BAB", 2}}, 3, {"BAB", 1}, 3},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(cbclose(t), 1);
        t = cbcreate("T.IDX", c.cmp, 64);
        ASSERT_NE(t, nullptr);
        for (const Ent &e : c.add)
            ASSERT_EQ(ins(e.key, e.item), 1) << e;
        EXPECT_TRUE(tree_ok(t));
        EXPECT_EQ(walk_forward(t), c.want);
        unsigned char *b = pin(t, 1);
        EXPECT_EQ(64 - key_start(b), c.text);
        unpin(t, b, false);
        ASSERT_EQ(cbclose(t), 1);
        t = cbopen("T.IDX", c.cmp);
        ASSERT_NE(t, nullptr);
        for (const Ent &e : c.want) {
            std::int32_t it = e.item;
            EXPECT_EQ(cbfinditem(t, e.key.data(), static_cast<std::int16_t>(e.key.size()), &it), 2) << e;
        }
        ASSERT_EQ(cbdelete(t, c.gone.key.data(), static_cast<std::int16_t>(c.gone.key.size()), c.gone.item), 1);
        EXPECT_TRUE(tree_ok(t));
        b = pin(t, 1);
        EXPECT_EQ(64 - key_start(b), c.text_after);
        unpin(t, b, false);
    }
}

TEST_F(Insert, CursorsOfOtherHandlesStayOnTheirEntries)
{
    cbt_tree *h[4];
    for (auto &x : h)
        ASSERT_NE(x = cbopen("T.IDX", nullptr), nullptr);
    for (int i = 0; i < 8; i++)
        ASSERT_EQ(ins("K0" + std::to_string(10 + 2 * i), i), 1);
    const char *on[] = {"K010", "K016", "K020", "K024"};
    std::int32_t items[4];
    for (int i = 0; i < 4; i++) {
        std::int32_t it = 0;
        ASSERT_EQ(cbfind(h[i], on[i], 4, &it), 2);
        items[i] = it;
    }
    // Odd keys between them: splits, and offloads both ways.
    for (int i = 0; i < 8; i++) {
        ASSERT_EQ(ins("K0" + std::to_string(11 + 2 * i), 100 + i), 1);
        for (int j = 0; j < 4; j++) {
            std::int32_t it = 0;
            ASSERT_EQ(cbcurr(h[j], &it), 1);
            EXPECT_EQ(it, items[j]) << "handle " << j << " after " << i;
            EXPECT_EQ(B_cur_key_match(h[j], on[j], 4), 1);
        }
    }
    EXPECT_GE(t->ctl->height, 2);
    EXPECT_TRUE(tree_ok(t));
}

// Hole keys are stored through a handle that compares bytes exactly; two
// of them differ only in a byte that the fold would take as a letter case.
int exact_cmp(const void *a, std::int16_t la, const void *b, std::int16_t lb)
{
    int n = la < lb ? la : lb;
    int c = n ? std::memcmp(a, b, static_cast<std::size_t>(n)) : 0;
    if (c != 0)
        return c < 0 ? -1 : 1;
    return la == lb ? 0 : (la < lb ? -1 : 1);
}

TEST_F(Insert, HoleKeysKeepTheirBytesWhenEntriesMoveAroundThem)
{
    for (int bs : {64, 128}) {
        SCOPED_TRACE(bs);
        ASSERT_EQ(cbclose(t), 1);
        t = cbcreate("T.IDX", nullptr, static_cast<std::int16_t>(bs));
        cbt_tree *holes = cbopen("T.IDX", exact_cmp);
        ASSERT_NE(holes, nullptr);
        const std::string h1("\xFF\x00\x41", 3), h2("\xFF\x00\x61", 3);
        ASSERT_EQ(cbinsert(holes, h1.data(), 3, 100, 1), 1);
        ASSERT_EQ(cbinsert(holes, h2.data(), 3, 200, 1), 1);
        // Index keys below them and more holes above, through the folding
        // handle: splits and offloads move the two across blocks, and their
        // keys become separators.
        for (int i = 0; i < 300; i++) {
            std::string k = i % 3 ? std::string("\x01") + "word" + std::to_string(i * 7919 % 1000)
                                  : std::string("\xFF\x00\x41", 3);
            std::int32_t item = i % 3 ? i : (i % 2 ? 1000 + i : -1000 - i);
            ASSERT_EQ(cbinsert(t, k.data(), static_cast<std::int16_t>(k.size()), item, 1), 1) << i;
            ASSERT_TRUE(tree_ok(t)) << i;
            for (auto [key, it] : {std::pair{h1, 100}, std::pair{h2, 200}}) {
                std::int32_t got = it;
                ASSERT_EQ(cbfinditem(holes, key.data(), 3, &got), 2) << i;
                char buf[4];
                ASSERT_EQ(cbkey(holes, buf, 4), 1);
                ASSERT_EQ(std::string(buf, 3), key) << "after " << i;
            }
        }
        EXPECT_GE(t->ctl->height, 3);
        EXPECT_EQ(cbclose(holes), 1);
    }
}

} // namespace
