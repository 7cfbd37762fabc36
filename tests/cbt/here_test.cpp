// here_test.cpp -- placing and removing single entries in a node, and the
// cursors of every handle on the file kept on their entries.
#include "cbtfix.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>

namespace {

class Here : public Tree64 {
protected:
    std::vector<Ent> entries(const unsigned char *b) { return entries_of(b); }
};

TEST_F(Here, EqualKeysShareTextAndRemovalKeepsIt)
{
    build_tree(t, {{{"CAT", 5}, {"DOG", 7}}});
    unsigned char *b = pin(t, 1);
    int ks = key_start(b);
    cbt_keyinfo ki = ki_of("cat", 9); // equal to CAT under the default compare
    ASSERT_EQ(B_addkey_here(t, &ki, b, 1), 1);
    EXPECT_EQ(key_start(b), ks); // 8 bytes of entry, no text
    EXPECT_EQ(key_off(b, 1), key_off(b, 0));
    cbt_keyinfo before = ki_of("DOG", 1);
    ASSERT_EQ(B_addkey_here(t, &before, b, 2), 1); // shares with the entry after it
    EXPECT_EQ(key_off(b, 2), key_off(b, 3));
    EXPECT_EQ(key_start(b), ks);
    EXPECT_EQ(entries(b), (std::vector<Ent>{{"CAT", 5}, {"CAT", 9}, {"DOG", 1}, {"DOG", 7}}));
    B_rmvkey_here(t, b, 0);
    EXPECT_EQ(key_start(b), ks);
    EXPECT_EQ(entries(b), (std::vector<Ent>{{"CAT", 9}, {"DOG", 1}, {"DOG", 7}}));
    B_rmvkey_here(t, b, 0); // the last CAT: its text goes
    EXPECT_EQ(key_start(b), ks + 3);
    EXPECT_EQ(b[ks], 0);
    EXPECT_EQ(entries(b), (std::vector<Ent>{{"DOG", 1}, {"DOG", 7}}));
    for (int i = 16 + 2 * 8; i < key_start(b); i++)
        ASSERT_EQ(b[i], 0) << "freed byte " << i;
    unpin(t, b);
    EXPECT_TRUE(tree_ok(t));
}

TEST_F(Here, InteriorLowChild)
{
    // Two leaves under a root; then a third leaf whose keys sort first is
    // put in front of the low child.
    build_tree(t, {{{"M", 1}}, {{"T", 1}}});
    std::int32_t root = t->ctl->root_blk;
    std::int32_t n;
    unsigned char *leaf = new_block(t, &n);
    B_init_leaf(leaf, 0, 1, 64);
    cbt_keyinfo a = ki_of("A", 1);
    ASSERT_EQ(B_addkey_here(t, &a, leaf, 0), 1);
    ASSERT_EQ(put_blk(t->ctl->blkfile, leaf, 1), 1);
    ASSERT_EQ(B_fix_left(t, 1, n), 1);
    t->ctl->first_leaf = n;
    unsigned char *b = pin(t, root);
    cbt_keyinfo ki = ki_of("A", 1, n);
    ASSERT_EQ(B_addkey_here(t, &ki, b, -1), 1);
    EXPECT_EQ(low_blk(b), n);
    ASSERT_EQ(key_cnt(b), 2);
    EXPECT_EQ(child_blk(b, 0), 1); // the former low child, with its low key
    EXPECT_EQ(entries(b), (std::vector<Ent>{{"M", 1}, {"T", 1}}));
    unpin(t, b);
    EXPECT_TRUE(tree_ok(t));
    EXPECT_EQ(walk_forward(t), (std::vector<Ent>{{"A", 1}, {"M", 1}, {"T", 1}}));

    // Removing the low child makes entry 0's child the low child.
    b = pin(t, root);
    B_rmvkey_here(t, b, -1);
    EXPECT_EQ(low_blk(b), 1);
    EXPECT_EQ(entries(b), (std::vector<Ent>{{"T", 1}}));
    // Down to no child at all, and back.
    B_rmvkey_here(t, b, -1);
    EXPECT_EQ(key_cnt(b), 0);
    B_rmvkey_here(t, b, -1);
    EXPECT_EQ(key_cnt(b), -1);
    EXPECT_EQ(key_start(b), 64);
    cbt_keyinfo c = ki_of("", 0, 9);
    ASSERT_EQ(B_addkey_here(t, &c, b, -1), 1);
    EXPECT_EQ(key_cnt(b), 0);
    EXPECT_EQ(low_blk(b), 9);
    EXPECT_EQ(key_start(b), 64); // no key stored
    unpin(t, b);
}

TEST_F(Here, TooFullABlockIsRefusedUnchanged)
{
    build_tree(t, {{{"ABCDEFGHIJKLMNOPQRST", 1}, {"B", 2}}});
    unsigned char *b = pin(t, 1);
    unsigned char before[64];
    std::memcpy(before, b, 64);
    cbt_keyinfo ki = ki_of("CCCCCCCCCCCCCCCC", 3); // 8 + 16 > 64 - 16 - 16 - 21
    EXPECT_EQ(B_addkey_here(t, &ki, b, 2), -1);
    EXPECT_EQ(cberrcode, CBE_DAMAGED);
    EXPECT_EQ(cbconcode, CON_INSNODE);
    EXPECT_EQ(std::memcmp(before, b, 64), 0);
    unpin(t, b, false);
}

TEST_F(Here, EmptyKeysTakeNoText)
{
    build_tree(t, {{{"B", 1}}});
    unsigned char *b = pin(t, 1);
    cbt_keyinfo e1 = ki_of("", 1), e2 = ki_of("", 2), a = ki_of("A", 1), c = ki_of("C", 1);
    ASSERT_EQ(B_addkey_here(t, &e1, b, 0), 1);
    ASSERT_EQ(B_addkey_here(t, &a, b, 1), 1);
    ASSERT_EQ(B_addkey_here(t, &e2, b, 1), 1);
    ASSERT_EQ(B_addkey_here(t, &c, b, 4), 1);
    EXPECT_EQ(entries(b), (std::vector<Ent>{{"", 1}, {"", 2}, {"A", 1}, {"B", 1}, {"C", 1}}));
    unpin(t, b);
    EXPECT_TRUE(tree_ok(t));
    b = pin(t, 1);
    B_rmvkey_here(t, b, 2); // A: the empty keys before it follow the texts up
    unpin(t, b);
    EXPECT_TRUE(tree_ok(t));
    b = pin(t, 1);
    EXPECT_EQ(key_start(b), 62);
    EXPECT_EQ(B_node_fault(b, 64), nullptr);
    unpin(t, b, false);
}

// Under a compare that calls keys of different lengths equal, a key stored
// between two entries of one text cannot take it: the entries before it get
// a copy, and the room test and the store count it. Each kind of node gets
// a key that just fits and one a byte longer.
TEST_F(Here, KeyBetweenTwoOfOneTextGivesThemTwo)
{
    ASSERT_EQ(cbclose(t), 1);
    t = cbcreate("T.IDX", first_byte_cmp, 64);
    ASSERT_NE(t, nullptr);
    struct {
        bool leaf;
        int len; // of the new key, "BXX..."
        bool fits;
    } cases[] = {
        {true, 14, true}, // 16 + 2 * 8 + 5 used: 27 free = 8 + 14 + 5
        {true, 15, false},
        {false, 2, true}, // 16 + 2 * 12 + 5 used: 19 free = 12 + 2 + 5
        {false, 3, false},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(std::string(c.leaf ? "leaf, " : "interior, ") + std::to_string(c.len));
        std::int32_t n;
        unsigned char *b = new_block(t, &n);
        if (c.leaf) {
            B_init_leaf(b, 0, 0, 64);
        } else {
            B_init_node(b, 7, 0, 0, 64);
            set_key_cnt(b, 0);
        }
        cbt_keyinfo k1 = ki_of("BBBBB", 1, 8), k3 = ki_of("BBBBB", 3, 9);
        ASSERT_EQ(B_addkey_here(t, &k1, b, 0), 1);
        ASSERT_EQ(B_addkey_here(t, &k3, b, 1), 1);
        ASSERT_EQ(key_start(b), 64 - 5); // one text
        std::string key = "B" + std::string(static_cast<std::size_t>(c.len - 1), 'X');
        cbt_keyinfo ki = ki_of(key, 2, 10);
        EXPECT_EQ(B_key_fit(t, &ki, b, 1, 0, 1), c.fits ? 1 : 0);
        unsigned char before[64];
        std::memcpy(before, b, 64);
        if (!c.fits) {
            EXPECT_EQ(B_addkey_here(t, &ki, b, 1), -1);
            EXPECT_EQ(cberrcode, CBE_DAMAGED);
            EXPECT_EQ(std::memcmp(before, b, 64), 0);
            unpin(t, b, false);
            continue;
        }
        ASSERT_EQ(B_addkey_here(t, &ki, b, 1), 1);
        const char *fault = B_pin_fault(b, 64);
        EXPECT_EQ(fault, nullptr) << fault;
        if (fault) { // no removal from a broken node
            unpin(t, b, false);
            continue;
        }
        EXPECT_EQ(free_gap(b), 0);
        EXPECT_EQ(entries(b), (std::vector<Ent>{{"BBBBB", 1}, {key, 2}, {"BBBBB", 3}}));
        if (!c.leaf) {
            EXPECT_EQ(child_blk(b, 1), 10);
        }
        B_rmvkey_here(t, b, 1); // the two share one text again
        EXPECT_EQ(std::memcmp(before, b, 64), 0);
        unpin(t, b);
    }
}

// Random stores and removals in one leaf against a sorted model, with the
// checker after every step: texts stay compact, shared exactly between
// equal neighbours, freed bytes zero.
TEST_F(Here, RandomStoresAndRemovalsKeepTheLeafSound)
{
    // A fixed seed and a short run here; QV_SEED and QV_STEPS run others.
    const char *env_seed = std::getenv("QV_SEED");
    const char *env_steps = std::getenv("QV_STEPS");
    const unsigned seed = env_seed ? static_cast<unsigned>(std::strtoul(env_seed, nullptr, 10)) : 20261221u;
    std::mt19937 rng(seed);
    const char *keys[] = {"", "A", "a", "AB", "ab", "B", "BCD", "C", "CAT", "cat", "DOG", "DOGGEREL", "dogs"};
    const int nkeys = sizeof keys / sizeof keys[0];
    std::vector<Ent> model;
    ASSERT_EQ(cbclose(t), 1);
    t = cbcreate("R.IDX", nullptr, 256); // room for a few dozen entries
    ASSERT_NE(t, nullptr);
    build_tree(t, {{{"M", 0}}});
    model.push_back({"M", 0});
    auto less = [&](const Ent &x, const Ent &y) {
        return B_key_item_cmp(t, x.key.data(), static_cast<std::int16_t>(x.key.size()), x.item, y.key.data(),
                              static_cast<std::int16_t>(y.key.size()), y.item) < 0;
    };
    int steps = env_steps ? std::atoi(env_steps) : 3000, stores = 0, removals = 0, full = 0;
    for (int step = 0; step < steps; step++) {
        unsigned char *b = pin(t, 1);
        bool store = model.size() < 2 || rng() % 5 < 3; // fill up, then hover near full
        if (store) {
            Ent e{keys[rng() % nkeys], static_cast<std::int32_t>(rng() % 7) - 3};
            cbt_keyinfo ki = ki_of(e.key, e.item);
            std::int16_t pos;
            int r = B_key_info_loc(t, &ki, b, &pos);
            if (r != 0 && B_key_fit(t, &ki, b, pos, 0, key_cnt(b) - 1)) {
                ASSERT_EQ(B_addkey_here(t, &ki, b, pos), 1);
                model.insert(std::lower_bound(model.begin(), model.end(), e, less), e);
                stores++;
            } else if (r != 0) {
                // Refused as too big: then it really does not fit.
                ASSERT_LT(free_gap(b), 8 + ki.key_len) << "seed " << seed << " step " << step;
                store = false;
                full++;
            }
        }
        if (!store && model.size() > 1) {
            int pos = static_cast<int>(rng() % model.size());
            if (model[static_cast<std::size_t>(pos)].key != "M") {
                B_rmvkey_here(t, b, pos);
                model.erase(model.begin() + pos);
                removals++;
            }
        }
        std::vector<Ent> got = entries(b);
        ASSERT_EQ(got.size(), model.size());
        for (std::size_t i = 0; i < model.size(); i++) {
            // Equal keys share the text of the one stored first, in its case.
            ASSERT_EQ(cbkeycmp(got[i].key.data(), static_cast<std::int16_t>(got[i].key.size()), model[i].key.data(),
                               static_cast<std::int16_t>(model[i].key.size())),
                      0)
                << "seed " << seed << " step " << step << " entry " << i;
            ASSERT_EQ(got[i].item, model[i].item) << "seed " << seed << " step " << step << " entry " << i;
        }
        unpin(t, b);
        ASSERT_TRUE(tree_ok(t)) << "seed " << seed << " step " << step;
    }
    EXPECT_GT(stores, steps / 6) << "seed " << seed;
    EXPECT_GT(removals, steps / 6) << "seed " << seed;
    EXPECT_GT(full, 0) << "seed " << seed; // the leaf was full at times
    std::printf("seed %u: %d steps, %d stores, %d removals, %d refused as full\n", seed, steps, stores, removals, full);
}

// ---- Cursors ----------------------------------------------------------------------

class Cursors : public Here {
protected:
    cbt_tree *u = nullptr; // a second handle on the same file
    cbt_tree *other = nullptr; // a handle on another file
    void SetUp() override
    {
        Here::SetUp();
        build_tree(t, {{{"B", 1}, {"D", 1}, {"F", 1}}, {{"H", 1}, {"J", 1}}});
        ASSERT_EQ(cbflush(t), 1);
        u = cbopen("T.IDX", nullptr);
        other = cbcreate("O.IDX", nullptr, 64);
        ASSERT_TRUE(u && other);
    }
    void on(cbt_tree *h, std::int32_t blk, int idx)
    {
        h->cur_state = CUR_ON;
        h->cur_blk = blk;
        h->cur_idx = static_cast<std::int16_t>(idx);
    }
    std::string key_under(cbt_tree *h)
    {
        char buf[8] = {};
        int r = cbkey(h, buf, sizeof buf);
        return r == 1 ? std::string(buf) : "state " + std::to_string(r);
    }
};

TEST_F(Cursors, StoreKeepsEveryHandleOnItsEntry)
{
    on(t, 1, 2); // F, the leaf's last
    on(u, 1, 0); // B
    on(other, 1, 2);
    unsigned char *b = pin(u, 1);
    cbt_keyinfo ki = ki_of("A", 1);
    ASSERT_EQ(B_add_key(u, &ki, 1, b, 0), 1); // through the second handle
    cbt_keyinfo e = ki_of("E", 1);
    ASSERT_EQ(B_add_key(u, &e, 1, b, 3), 1);
    unpin(u, b);
    EXPECT_EQ(key_under(t), "F");
    EXPECT_EQ(t->cur_idx, 4);
    EXPECT_EQ(key_under(u), "B");
    EXPECT_EQ(other->cur_idx, 2); // another file's cursor is left alone
    // A cursor in another leaf of the same file does not move either.
    on(t, 1, 0);
    b = pin(t, 2);
    cbt_keyinfo i = ki_of("I", 1);
    ASSERT_EQ(B_add_key(t, &i, 2, b, 1), 1);
    unpin(t, b);
    EXPECT_EQ(key_under(t), "A");
    EXPECT_TRUE(tree_ok(t));
}

TEST_F(Cursors, RemovalKeepsEveryHandleOnItsEntry)
{
    struct {
        const char *what;
        int cur_blk, cur_idx, del_blk, del_pos;
        std::string want;
    } cases[] = {
        {"after the removed entry", 1, 2, 1, 0, "F"},
        {"before the removed entry", 1, 0, 1, 1, "B"},
        {"on the removed entry", 1, 1, 1, 1, "F"},
        {"on the removed last entry", 1, 2, 1, 2, "H"},
        {"on the tree's removed last entry", 2, 1, 2, 1, "state -3"},
        {"in another leaf", 2, 0, 1, 0, "H"},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        on(t, c.cur_blk, c.cur_idx);
        on(u, c.cur_blk, c.cur_idx);
        unsigned char *b = pin(t, c.del_blk);
        unsigned char copy[64];
        std::memcpy(copy, b, 64);
        B_del_key(u, c.del_blk, b, c.del_pos);
        EXPECT_EQ(key_under(t), c.want);
        EXPECT_EQ(key_under(u), c.want);
        std::memcpy(b, copy, 64); // put the leaf back for the next case
        unpin(t, b);
    }
    // After the removal of its entry a cursor steps on past the one that
    // followed it.
    on(t, 1, 1);
    unsigned char *b = pin(t, 1);
    B_del_key(t, 1, b, 1);
    unpin(t, b);
    std::int32_t item;
    EXPECT_EQ(cbcurr(t, &item), 1);
    EXPECT_EQ(key_under(t), "F");
    EXPECT_EQ(cbnext(t, &item), 1);
    EXPECT_EQ(key_under(t), "H");
}

} // namespace
