// check_test.cpp -- the tree checker: it accepts the trees the tests build
// and names the first broken rule of a tree damaged in each way it checks.
#include "cbtfix.h"

#include <functional>

namespace {

// Builds small known trees in 64-byte blocks and runs the checker over them, first whole and then
// damaged in one place at a time. make() lays out the tree that the damage cases rely on, so their
// block numbers, offsets and expected messages hold only for that layout. Damage goes straight
// into a pinned block or into the control record t->ctl, past the engine's own insert and delete.
class Check : public Engine {
protected:
    cbt_tree *t = nullptr;
    // Leaves 1, 2, 3 (K000-K002, K003-K005, K006-K008) under root 4, and a
    // released block 5 on the free chain.
    void make()
    {
        // A tree left from an earlier call must be closed first, because cbcreate refuses a path
        // that is still open.
        if (t) {
            ASSERT_EQ(cbclose(t), 1);
        }
        t = cbcreate("T.IDX", nullptr, 64);
        ASSERT_NE(t, nullptr);
        build_tree(t, run_of(9, 3));
        std::int32_t n;
        // The leaves took blocks 1 to 3 and the root 4, so the next one is 5. It goes on the chain
        // as it comes: the checker knows a released block by a low_blk of 0.
        unsigned char *b = new_block(t, &n);
        ASSERT_EQ(n, 5);
        ASSERT_EQ(put_blk(t->ctl->blkfile, b, 1), 1);
        // Makes block 5 the head of the free chain. Left at 0, the block would be in neither the
        // tree nor the chain, which the checker reports.
        t->ctl->free_blk = 5;
    }
};

TEST_F(Check, AcceptsTheTreesTestsBuild)
{
    t = cbcreate("T.IDX", nullptr, 64);
    ASSERT_NE(t, nullptr);
    EXPECT_TRUE(tree_ok(t)); // empty
    build_tree(t, {{{"A", 1}}});
    EXPECT_TRUE(tree_ok(t)); // one leaf
    struct {
        int n, per, fan;
    } shapes[] = {{9, 3, 3}, {30, 3, 3}, {20, 2, 2}, {12, 4, 3}};
    for (auto &s : shapes) {
        // Closes the tree of the round before. The tree made here is closed at once too, so that
        // cbcreate can start the file afresh for the shape under test.
        make();
        ASSERT_EQ(cbclose(t), 1);
        t = cbcreate("T.IDX", nullptr, 64);
        build_tree(t, run_of(s.n, s.per), s.fan);
        EXPECT_TRUE(tree_ok(t)) << s.n << " " << s.per << " " << s.fan;
    }
    make();
    EXPECT_TRUE(tree_ok(t)); // with a free chain
    // The checker leaves the error codes and the cursor alone.
    cbfcncode = 17;
    cberrcode = 6;
    cbconcode = 20;
    t->cur_state = CUR_ON;
    t->cur_blk = 2;
    t->cur_idx = 1;
    EXPECT_TRUE(tree_ok(t));
    EXPECT_EQ(cbfcncode, 17);
    EXPECT_EQ(cberrcode, 6);
    EXPECT_EQ(cbconcode, 20);
    EXPECT_EQ(t->cur_idx, 1);
}

// Overwrites the text of entry i in place and leaves its stored length alone. The new text must be
// as long as the old one, four letters here, or a neighbouring text would be damaged as well.
void text(cbt_tree *t, std::int32_t blk, int i, const char *k)
{
    unsigned char *b = pin(t, blk);
    std::memcpy(b + key_off(b, i), k, std::strlen(k));
    unpin(t, b);
}

template <class F> void on_block(cbt_tree *t, std::int32_t blk, F f)
{
    unsigned char *b = pin(t, blk);
    f(b);
    // The block must be given back before the next make(), since a block still pinned makes the
    // closing of the last handle fail.
    unpin(t, b);
}

TEST_F(Check, NamesEachBrokenRule)
{
    // The walk a writer's open makes (cbcheckshape) must refuse every
    // damage but that of keys alone; it names most as cbcheck does.
    struct {
        const char *want; // part of the message
        std::function<void(cbt_tree *)> damage;
        const char *shape = ""; // part of cbcheckshape's ("": want); nullptr: it passes
    } cases[] = {
        {"block 2 has its key_start outside", [](cbt_tree *h) { on_block(h, 2, [](unsigned char *b) { set_key_start(b, 70); }); }},
        {"block 2 has a key text outside", [](cbt_tree *h) { on_block(h, 2, [](unsigned char *b) { set_key_off(b, 1, 63); }); }},
        {"block 2 has more entries than fit", [](cbt_tree *h) { on_block(h, 2, [](unsigned char *b) { set_key_cnt(b, 6); }); }},
        {"block 2: text of entry 2 ends at 63, expected 64", [](cbt_tree *h) { on_block(h, 2, [](unsigned char *b) { set_key_len(b, 2, 3); }); }},
        {"block 2: key_start is 51 but the texts begin at 52", [](cbt_tree *h) { on_block(h, 2, [](unsigned char *b) { set_key_start(b, 51); }); }},
        {"block 2: entries 0 and 1 have equal keys but two texts", [](cbt_tree *h) { text(h, 2, 1, "K003"); }, nullptr},
        {"block 2: entries 0 and 1 are not in ascending order", [](cbt_tree *h) { text(h, 2, 0, "K009"); }, nullptr},
        {"block 4: entries 0 and 1 are not in ascending order", [](cbt_tree *h) { text(h, 4, 1, "K001"); }, nullptr},
        {"block 2: left_blk is 3, expected 1", [](cbt_tree *h) { on_block(h, 2, [](unsigned char *b) { set_left_blk(b, 3); }); }},
        {"block 1: right_blk is 3, expected 2", [](cbt_tree *h) { on_block(h, 1, [](unsigned char *b) { set_right_blk(b, 3); }); }},
        {"block 3: right_blk is 1 at the end of level 2", [](cbt_tree *h) { on_block(h, 3, [](unsigned char *b) { set_right_blk(b, 1); }); }},
        {"block 4: right_blk is 2 at the end of level 1", [](cbt_tree *h) { on_block(h, 4, [](unsigned char *b) { set_right_blk(b, 2); }); }},
        {"first_leaf is 2, the leftmost leaf is 1", [](cbt_tree *h) { h->ctl->first_leaf = 2; }},
        {"last_leaf is 2, the rightmost leaf is 3", [](cbt_tree *h) { h->ctl->last_leaf = 2; }},
        {"leaf 2: entry 0 lies below its separator in block 4", [](cbt_tree *h) { on_block(h, 4, [](unsigned char *b) { set_item(b, 0, 4); }); }, nullptr},
        {"leaf 1: entry 2 is not below the next separator in block 4", [](cbt_tree *h) { text(h, 1, 2, "K005"); }, nullptr},
        {"leaf 1 lies at depth 2, not at the height 3", [](cbt_tree *h) { h->ctl->height = 3; }},
        {"block 1 lies deeper than the height 1", [](cbt_tree *h) { h->ctl->height = 1; }},
        {"block 2 is reached twice", [](cbt_tree *h) { on_block(h, 4, [](unsigned char *b) { set_child_blk(b, 1, 2); }); }},
        {"block 4: link to block 9, outside 1..5", [](cbt_tree *h) { on_block(h, 4, [](unsigned char *b) { set_child_blk(b, 0, 9); }); }},
        {"block 1 is a released block", [](cbt_tree *h) { on_block(h, 1, [](unsigned char *b) { set_low_blk(b, 0); }); }},
        {"interior block 4 has no child", [](cbt_tree *h) { on_block(h, 4, [](unsigned char *b) { set_key_cnt(b, -1); set_key_start(b, 64); }); }},
        {"leaf 2 is empty", [](cbt_tree *h) { on_block(h, 2, [](unsigned char *b) { std::memset(b + 12, 0, 52); set_key_start(b, 64); }); }},
        {"block 5 on the free chain is reached twice", [](cbt_tree *h) { on_block(h, 5, [](unsigned char *b) { set_left_blk(b, 5); }); }},
        {"block 2 on the free chain is reached twice", [](cbt_tree *h) { h->ctl->free_blk = 2; }},
        // Every block is read as a node or a released one before any link
        // is followed: a leaf of no entries and no text area is found so.
        {"block 5 on the free chain is not a released block", [](cbt_tree *h) { on_block(h, 5, [](unsigned char *b) { set_low_blk(b, -1); }); },
         "block 5 has its key_start outside the block"},
        {"block 5: free chain links to block 7, outside 1..5", [](cbt_tree *h) { on_block(h, 5, [](unsigned char *b) { set_left_blk(b, 7); }); }},
        {"block 5 is neither in the tree nor on the free chain", [](cbt_tree *h) { h->ctl->free_blk = 0; }},
        {"block 0: root_blk 99 outside 0..5", [](cbt_tree *h) { h->ctl->root_blk = 99; }},
        {"block 0: root_blk 0 does not agree with height 2", [](cbt_tree *h) { h->ctl->root_blk = 0; }},
        {"block 0: height 40 is impossible", [](cbt_tree *h) { h->ctl->height = 40; }},
        {"block 0: last_blk -1 is impossible", [](cbt_tree *h) { h->ctl->last_blk = -1; }},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.want);
        make();
        ASSERT_TRUE(tree_ok(t));
        cbt_ctl saved = *t->ctl;
        c.damage(t);
        char msg[200] = "unchanged";
        EXPECT_EQ(cbcheck(t, msg, sizeof msg), -1);
        EXPECT_NE(std::string(msg).find(c.want), std::string::npos) << msg;
        std::strcpy(msg, "unchanged");
        if (!c.shape) {
            EXPECT_EQ(cbcheckshape(t, msg, sizeof msg), 1) << msg;
            EXPECT_STREQ(msg, "");
        } else {
            EXPECT_EQ(cbcheckshape(t, msg, sizeof msg), -1);
            EXPECT_NE(std::string(msg).find(*c.shape ? c.shape : c.want), std::string::npos) << msg;
        }
        // Put the record back so that the close can write a sane block 0.
        *t->ctl = saved;
    }
    char small[8];
    on_block(t, 2, [](unsigned char *b) { set_key_start(b, 70); });
    EXPECT_EQ(cbcheck(t, small, sizeof small), -1); // the message is cut to fit
    EXPECT_EQ(std::strlen(small), 7u);
}

// cbcheckshape reads the file in chunks of many blocks: a tree of several
// chunks, sound and then damaged at either side of a chunk's end, in the
// pool only and then on the disk only.
TEST_F(Check, ShapeWalkReadsTheFileInChunks)
{
    t = cbcreate("T.IDX", nullptr, 64);
    ASSERT_NE(t, nullptr);
    std::vector<std::vector<Ent>> leaves(3000); // about 4,500 blocks of 64 bytes
    char key[16];
    for (int i = 0; i < 9000; i++) {
        std::snprintf(key, sizeof key, "K%05d", i);
        leaves[static_cast<std::size_t>(i / 3)].push_back({key, i});
    }
    build_tree(t, leaves);
    std::int32_t per = 128 * 1024 / 64;
    ASSERT_GT(t->ctl->last_blk, 2 * per);
    char msg[200];
    ASSERT_EQ(cbcheckshape(t, msg, sizeof msg), 1) << msg;
    for (std::int32_t n : {per, per + 1, t->ctl->last_blk}) {
        SCOPED_TRACE(n);
        unsigned char *b = pin(t, n);
        std::int32_t left = left_blk(b);
        set_left_blk(b, n);
        unpin(t, b); // changed in the pool only
        EXPECT_EQ(cbcheckshape(t, msg, sizeof msg), -1);
        EXPECT_NE(std::string(msg).find("block " + std::to_string(n) + ": left_blk is " + std::to_string(n)),
                  std::string::npos)
            << msg;
        // The same damage on the disk, and the pool's copy gone with the
        // file's handle: the walk finds it there.
        ASSERT_EQ(flush_blks(t->ctl->blkfile), 1);
        cbt_ctl saved = *t->ctl;
        ASSERT_EQ(cbclose(t), 1);
        t = cbopen("T.IDX", nullptr);
        ASSERT_NE(t, nullptr);
        ASSERT_EQ(t->ctl->last_blk, saved.last_blk);
        EXPECT_EQ(cbcheckshape(t, msg, sizeof msg), -1);
        EXPECT_NE(std::string(msg).find("block " + std::to_string(n) + ": left_blk is " + std::to_string(n)),
                  std::string::npos)
            << msg;
        b = pin(t, n);
        set_left_blk(b, left);
        unpin(t, b);
        EXPECT_TRUE(tree_ok(t));
    }
}

// Either walk that cannot have its tables fails with a message and takes
// nothing with it; the error codes stay as they were.
TEST_F(Check, WalksWithoutMemoryFailCleanly)
{
    make();
    for (auto *walk : {cbcheck, cbcheckshape}) {
        long nth = 1;
        for (;; nth++) {
            char msg[200] = "";
            cberrcode = 6;
            int r;
            {
                HeapFaults hf(nth);
                r = walk(t, msg, sizeof msg);
                if (!hf_hit())
                    break;
            }
            EXPECT_EQ(r, -1) << nth;
            EXPECT_STREQ(msg, "out of memory") << nth;
            EXPECT_EQ(cberrcode, 6);
        }
        EXPECT_GT(nth, 1);
        char msg[200];
        EXPECT_EQ(walk(t, msg, sizeof msg), 1) << msg;
    }
}

} // namespace
