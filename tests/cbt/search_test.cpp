// search_test.cpp -- searching trees and moving the cursor over them, with
// the failures of both: blocks that cannot be read, cursors outside their
// leaf, and damaged blocks.
#include "cbtfix.h"

#include <algorithm>
#include <functional>

namespace {

class Search : public Tree64 {
protected:
    // Close and open again, so that no block of the file is cached.
    void reopen()
    {
        ASSERT_EQ(cbclose(t), 1);
        t = cbopen("T.IDX", nullptr);
        ASSERT_NE(t, nullptr);
    }
    std::string key_under(std::int16_t n = 16)
    {
        char buf[32];
        std::memset(buf, 'x', sizeof buf);
        int r = cbkey(t, buf, n);
        return r == 1 ? std::string(buf, static_cast<std::size_t>(n)) : "state " + std::to_string(r);
    }
    void expect_codes(int fcn, int err, int con)
    {
        EXPECT_EQ(cbfcncode, fcn);
        EXPECT_EQ(cberrcode, err);
        EXPECT_EQ(cbconcode, con);
    }
};

TEST_F(Search, EmptyTreeAndFreshHandle)
{
    // 42 is a marker: none of the calls below may write to item or len, as the last two checks
    // confirm.
    std::int32_t item = 42;
    std::int16_t len = 42;
    char buf[4];
    EXPECT_EQ(cbcurr(t, &item), -2);
    EXPECT_EQ(cbkey(t, buf, 4), -2);
    EXPECT_EQ(cbkeylen(t, &len), -2);
    EXPECT_EQ(cbprev(t, &item), -2);
    // With no entries, one step takes the cursor from before the start to past the end, so cbcurr
    // changes from -2 to -3; a second step stays there.
    EXPECT_EQ(cbnext(t, &item), -3);
    EXPECT_EQ(cbnext(t, &item), -3);
    EXPECT_EQ(cbcurr(t, &item), -3);
    EXPECT_EQ(cbtail(t, &item), -2);
    EXPECT_EQ(cbfind(t, "A", 1, &item), -3);
    EXPECT_EQ(t->cur_state, CUR_AFTER);
    EXPECT_EQ(cbfinditem(t, "A", 1, &item), -3);
    EXPECT_EQ(item, 42);
    EXPECT_EQ(len, 42);
}

TEST_F(Search, WalksBothWaysOverFourLevels)
{
    // Thirty entries at three to a leaf make ten leaves, with items 0 to 29 in key order.
    auto leaves = run_of(30, 3);
    build_tree(t, leaves);
    ASSERT_EQ(t->ctl->height, 4);
    ASSERT_TRUE(tree_ok(t));
    std::vector<Ent> all = flat(leaves);
    EXPECT_EQ(walk_forward(t), all);
    std::int32_t item;
    // The cursor has to be past the end here, so that the first cbprev of the loop lands on the
    // last entry, 29, and not on 28.
    EXPECT_EQ(cbnext(t, &item), -3);
    std::vector<std::int32_t> back;
    while (cbprev(t, &item) == 1)
        back.push_back(item);
    EXPECT_EQ(t->cur_state, CUR_BEFORE);
    std::reverse(back.begin(), back.end());
    // Fatal on a mismatch, because the loop below indexes back by the size of all.
    ASSERT_EQ(back.size(), all.size());
    for (std::size_t i = 0; i < all.size(); i++)
        EXPECT_EQ(back[i], all[i].item);
    // Stepping back again at the start does not move further away: a single cbnext still reaches
    // the first entry.
    EXPECT_EQ(cbprev(t, &item), -2);
    EXPECT_EQ(cbnext(t, &item), 1);
    EXPECT_EQ(item, 0);
    EXPECT_EQ(cbtail(t, &item), 1);
    EXPECT_EQ(item, 29);
    // The failed step still moves the cursor past the end, which is why the cbprev after it gives
    // 29 again instead of 28.
    EXPECT_EQ(cbnext(t, &item), -3);
    EXPECT_EQ(cbprev(t, &item), 1);
    EXPECT_EQ(item, 29);
}

// cbscan hands over what cbnext walks, from the cursor on: from before
// the first entry, from a found entry, stopped part way (the cursor stays
// on the entry it stopped at) and taken up again from there.
TEST_F(Search, ScanHandsOverTheEntriesFromTheCursorOn)
{
    auto leaves = run_of(30, 3);
    build_tree(t, leaves);
    ASSERT_EQ(t->ctl->height, 4);
    std::vector<Ent> all = flat(leaves);
    struct Took {
        std::vector<Ent> got;
        std::size_t stop_at; // stop when this many were taken, before taking more
    };
    auto take = [](void *ctx, const unsigned char *key, std::int16_t len, std::int32_t item) -> int {
        Took *k = static_cast<Took *>(ctx);
        if (k->got.size() == k->stop_at)
            return 0;
        k->got.push_back({std::string(reinterpret_cast<const char *>(key), static_cast<std::size_t>(len)), item});
        return 1;
    };
    Took whole{{}, 1000};
    EXPECT_EQ(cbscan(t, take, &whole), -3); // a fresh handle is before the first entry
    EXPECT_EQ(whole.got, all);
    EXPECT_EQ(t->cur_state, CUR_AFTER);
    EXPECT_EQ(cbscan(t, take, &whole), -3);

    std::int32_t item;
    ASSERT_EQ(cbfind(t, all[7].key.data(), static_cast<std::int16_t>(all[7].key.size()), &item), 2);
    Took part{{}, 13};
    EXPECT_EQ(cbscan(t, take, &part), 0);
    EXPECT_EQ(part.got, std::vector<Ent>(all.begin() + 7, all.begin() + 20));
    EXPECT_EQ(cbcurr(t, &item), 1);
    EXPECT_EQ(item, all[20].item); // the entry it stopped at, not handed over
    part.stop_at = 1000;
    EXPECT_EQ(cbscan(t, take, &part), -3);
    EXPECT_EQ(part.got, std::vector<Ent>(all.begin() + 7, all.end()));

    // A failure of the caller's is the walk's, the cursor on that entry.
    ASSERT_EQ(cbfind(t, all[3].key.data(), static_cast<std::int16_t>(all[3].key.size()), &item), 2);
    auto refuse = [](void *, const unsigned char *, std::int16_t, std::int32_t) -> int { return -1; };
    EXPECT_EQ(cbscan(t, refuse, nullptr), -1);
    EXPECT_EQ(cbcurr(t, &item), 1);
    EXPECT_EQ(item, all[3].item);
}

TEST_F(Search, FindEveryKeyAndTheGapsBetween)
{
    build_tree(t, run_of(30, 3));
    char key[8];
    for (int i = 0; i < 30; i++) {
        std::snprintf(key, sizeof key, "K%03d", i);
        std::int32_t item = -1;
        EXPECT_EQ(cbfind(t, key, 4, &item), 2) << key;
        EXPECT_EQ(item, i);
        // A find also sets the cursor, so cbcurr must repeat the item without a new search.
        EXPECT_EQ(cbcurr(t, &item), 1);
        EXPECT_EQ(item, i);
        // Just after it (K0051 and so on): not there, the next key's item.
        std::snprintf(key, sizeof key, "K%03d5", i);
        // For i = 2 the key K0025 falls between K002, the last entry of one leaf, and K003, the
        // first of the next, so every third gap also crosses a leaf boundary.
        int r = cbfind(t, key, 5, &item);
        if (i < 29) {
            EXPECT_EQ(r, 3) << key;
            EXPECT_EQ(item, i + 1) << key;
        } else {
            EXPECT_EQ(r, -3) << key;
            EXPECT_EQ(t->cur_state, CUR_AFTER);
        }
    }
    std::int32_t item = -1;
    EXPECT_EQ(cbfind(t, "A", 1, &item), 3);
    EXPECT_EQ(item, 0);
    EXPECT_EQ(cbfind(t, "k017", 4, &item), 2); // case does not matter to cbkeycmp
    EXPECT_EQ(item, 17);
    // The key comes back as stored, in capitals and not as searched for; the fifth byte is the
    // closing zero, which fits because the size exceeds the length of 4.
    EXPECT_EQ(key_under(5), std::string("K017\0", 5));
}

TEST_F(Search, EqualKeysUnderSeveralItems)
{
    // The three CAT entries run over a leaf boundary, ordered among themselves by signed item: -4
    // and 3 in the first leaf, 8 in the second.
    build_tree(t, {{{"CAT", -4}, {"CAT", 3}}, {{"CAT", 8}, {"DOG", 1}}}, 2);
    ASSERT_TRUE(tree_ok(t));
    std::int32_t item = 0;
    EXPECT_EQ(cbfind(t, "CAT", 3, &item), 2);
    EXPECT_EQ(item, 3); // the lowest item that is 0 or more
    // Key and item are compared together, and a miss gives the next entry in that order. Asking
    // for 5 passes 3 and gives 8 from the second leaf; 9 is above the last CAT and so gives DOG
    // with item 1; -100 gives -4.
    struct {
        std::int32_t asked;
        int res;
        std::int32_t got;
    } cases[] = {{8, 2, 8}, {5, 3, 8}, {3, 2, 3}, {-4, 2, -4}, {-5, 3, -4}, {9, 3, 1}, {-100, 3, -4}};
    for (auto &c : cases) {
        item = c.asked;
        EXPECT_EQ(cbfinditem(t, "CAT", 3, &item), c.res) << c.asked;
        EXPECT_EQ(item, c.got) << c.asked;
    }
    // DOG with item 2 lies above the last entry, DOG with item 1. Although item is both input and
    // output, it keeps the value asked for when nothing is found.
    item = 2;
    EXPECT_EQ(cbfinditem(t, "DOG", 3, &item), -3);
    EXPECT_EQ(item, 2);
}

TEST_F(Search, PastTheEndOfALeafGoesToItsRightNeighbour)
{
    build_tree(t, {{{"A", 1}, {"C", 2}}, {{"E", 3}, {"G", 4}}});
    std::int32_t item = 0;
    EXPECT_EQ(cbfind(t, "D", 1, &item), 3);
    EXPECT_EQ(item, 3);
    // The cursor must name the entry itself, index 0 of block 2, and not index 2 of block 1, one
    // past that leaf's last entry.
    EXPECT_EQ(t->cur_blk, 2);
    EXPECT_EQ(t->cur_idx, 0);
}

TEST_F(Search, SharedTextReadsBackInTheCaseStoredFirst)
{
    build_tree(t, {{{"CAT", 1}}});
    // The second entry goes straight into the pinned leaf. Its text differs from CAT only in case,
    // so it shares the stored letters and has no spelling of its own.
    unsigned char *b = pin(t, 1);
    cbt_keyinfo ki = ki_of("cat", 2);
    ASSERT_EQ(B_add_key(t, &ki, 1, b, 1), 1);
    unpin(t, b);
    std::int32_t item = 2;
    // Asking for item 2 puts the cursor on the added entry rather than on the first one, so the
    // key read next is the shared one.
    EXPECT_EQ(cbfinditem(t, "cat", 3, &item), 2);
    EXPECT_EQ(key_under(4), std::string("CAT\0", 4));
}

TEST_F(Search, KeyIsCutToTheCallersSize)
{
    build_tree(t, {{{"", 1}, {"ABCDE", 2}}});
    std::int32_t item;
    ASSERT_EQ(cbnext(t, &item), 1);
    EXPECT_EQ(key_under(1), std::string("\0", 1));
    EXPECT_EQ(key_under(3), std::string("\0xx", 3)); // an empty key stores its zero byte only
    ASSERT_EQ(cbnext(t, &item), 1);
    EXPECT_EQ(key_under(3), "ABC");
    char buf[8];
    std::memset(buf, 'x', sizeof buf);
    ASSERT_EQ(cbkey(t, buf, 3), 1);
    EXPECT_EQ(buf[3], 'x'); // no zero byte when the key does not fit
    // The size equals the key's length: all five letters fit but the zero byte does not, so buf[5]
    // is still 'x'. With size 8 the zero lands in buf[5], and buf[6] stays untouched.
    ASSERT_EQ(cbkey(t, buf, 5), 1);
    EXPECT_EQ(std::string(buf, 6), "ABCDEx");
    ASSERT_EQ(cbkey(t, buf, 8), 1);
    EXPECT_EQ(std::string(buf, 7), std::string("ABCDE\0x", 7));
    std::int16_t len = 0;
    EXPECT_EQ(cbkeylen(t, &len), 1);
    // The length leaves out the closing zero byte.
    EXPECT_EQ(len, 5);
}

// ---- Failures -----------------------------------------------------------------------

TEST_F(Search, UnreadableBlocksGiveErrorSixWithTheRoutinesContext)
{
    build_tree(t, run_of(9, 3));
    std::int32_t item = 77;
    char buf[8];
    std::int16_t len;
    // These cases start from a freshly opened handle. A failed find or tail leaves the cursor
    // before the start, but cbnext has already moved onto the first entry when reading its item
    // fails, hence CUR_ON.
    struct {
        const char *what;
        int fcn, con;
        int (*op)(cbt_tree *, std::int32_t *, char *, std::int16_t *);
        int state_after; // the cursor's state afterwards
    } cases[] = {
        {"cbfind descent", CBF_FIND, CON_LOCLEAF,
         [](cbt_tree *h, std::int32_t *i, char *, std::int16_t *) { return cbfind(h, "K004", 4, i); }, CUR_BEFORE},
        {"cbtail", CBF_TAIL, CON_LASTKEY, [](cbt_tree *h, std::int32_t *i, char *, std::int16_t *) { return cbtail(h, i); },
         CUR_BEFORE},
        {"cbnext item", CBF_NEXT, CON_CURITEM,
         [](cbt_tree *h, std::int32_t *i, char *, std::int16_t *) { return cbnext(h, i); }, CUR_ON},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        reopen();
        {
            // The fault object lives for this one call only, and its count of 1 hits the first
            // read.
            FileFaults ff(FF_READ, 1);
            EXPECT_EQ(c.op(t, &item, buf, &len), -1);
        }
        expect_codes(c.fcn, CBE_PIN, c.con);
        EXPECT_EQ(t->cur_state, c.state_after);
        EXPECT_EQ(item, 77);
    }
    // On the first entry now; each of these must read its leaf.
    struct {
        const char *what;
        int fcn, con;
        int (*op)(cbt_tree *, std::int32_t *, char *, std::int16_t *);
    } on_entry[] = {
        {"cbnext move", CBF_NEXT, CON_NEXTKEY, [](cbt_tree *h, std::int32_t *i, char *, std::int16_t *) { return cbnext(h, i); }},
        {"cbprev move", CBF_PREV, CON_PREVKEY, [](cbt_tree *h, std::int32_t *i, char *, std::int16_t *) { return cbprev(h, i); }},
        {"cbcurr", CBF_CURR, CON_CURITEM, [](cbt_tree *h, std::int32_t *i, char *, std::int16_t *) { return cbcurr(h, i); }},
        {"cbkey", CBF_KEY, CON_KEY, [](cbt_tree *h, std::int32_t *, char *b, std::int16_t *) { return cbkey(h, b, 8); }},
        {"cbkeylen", CBF_KEYLEN, CON_KEY, [](cbt_tree *h, std::int32_t *, char *, std::int16_t *l) { return cbkeylen(h, l); }},
        {"key match", CBF_KEYLEN, CON_CURMATCH, [](cbt_tree *h, std::int32_t *, char *, std::int16_t *) { return B_cur_key_match(h, "K000", 4); }},
    };
    for (auto &c : on_entry) {
        SCOPED_TRACE(c.what);
        reopen();
        // The cursor is placed by hand; getting there with cbnext would read the leaf into the
        // cache, and the fault would then find no read to hit.
        t->cur_state = CUR_ON;
        t->cur_blk = t->ctl->first_leaf;
        t->cur_idx = 0;
        {
            FileFaults ff(FF_READ, 1);
            EXPECT_EQ(c.op(t, &item, buf, &len), -1);
        }
        // B_cur_key_match is called directly and not through a public routine, so the function
        // code in its row is a filler and is not compared.
        if (std::string(c.what) != "key match") {
            EXPECT_EQ(cbfcncode, c.fcn);
        }
        EXPECT_EQ(cberrcode, CBE_PIN);
        EXPECT_EQ(cbconcode, c.con);
        EXPECT_EQ(t->cur_blk, t->ctl->first_leaf); // a failed move leaves the cursor
        EXPECT_EQ(t->cur_idx, 0);
    }
    // A step back across a leaf boundary pins the left leaf as well.
    reopen();
    t->cur_state = CUR_ON;
    t->cur_blk = 2;
    t->cur_idx = 0;
    {
        // The count of 2 lets the read of block 2 succeed and fails the one of its left neighbour;
        // the cursor must still be where it was.
        FileFaults ff(FF_READ, 2);
        EXPECT_EQ(cbprev(t, &item), -1);
    }
    expect_codes(CBF_PREV, CBE_PIN, CON_PREVKEY);
    EXPECT_EQ(t->cur_blk, 2);
    EXPECT_EQ(t->cur_idx, 0);
    // The descents of insertion and deletion.
    reopen();
    std::int32_t leaf;
    std::int16_t pos;
    cbt_keyinfo ki = ki_of("K004", 4);
    {
        FileFaults ff(FF_READ, 1);
        EXPECT_EQ(B_loc_low_blk(t, t->ctl->root_blk, &leaf), -1);
    }
    EXPECT_EQ(cbconcode, CON_LOWBLK);
    reopen();
    {
        FileFaults ff(FF_READ, 1);
        EXPECT_EQ(B_loc_subtree(t, &ki, t->ctl->root_blk, &pos), -1);
    }
    EXPECT_EQ(cberrcode, CBE_PIN);
    EXPECT_EQ(cbconcode, CON_LOCSUB);
}

TEST_F(Search, CursorOutsideItsLeaf)
{
    build_tree(t, run_of(3, 3));
    t->cur_state = CUR_ON;
    t->cur_blk = 1;
    // The leaf holds three entries, so 0 to 2 are valid and 3 is the first index outside; -1 below
    // tests the other end.
    t->cur_idx = 3;
    std::int32_t item = 5;
    std::int16_t len = 5;
    char buf[4];
    EXPECT_EQ(cbcurr(t, &item), -1);
    expect_codes(CBF_CURR, CBE_CURSOR, CON_CURITEM);
    EXPECT_EQ(cbkey(t, buf, 4), -1);
    expect_codes(CBF_KEY, CBE_CURSOR, CON_KEY);
    EXPECT_EQ(cbkeylen(t, &len), -1);
    expect_codes(CBF_KEYLEN, CBE_CURSOR, CON_KEY);
    t->cur_idx = -1;
    EXPECT_EQ(B_cur_key_match(t, "K000", 4), -1);
    EXPECT_EQ(cberrcode, CBE_CURSOR);
    EXPECT_EQ(cbconcode, CON_CURMATCH);
    EXPECT_EQ(item, 5);
    EXPECT_EQ(len, 5);
}

TEST_F(Search, InvalidHandles)
{
    // The handle points at a single int, so it has to be rejected without reading cbt_tree fields
    // through it, which would run past the variable.
    int junk = 0;
    cbt_tree *bad = reinterpret_cast<cbt_tree *>(&junk);
    std::int32_t item;
    std::int16_t len;
    char buf[4];
    struct {
        int fcn;
        std::function<int()> op;
    } cases[] = {
        {CBF_FIND, [&] { return cbfind(bad, "A", 1, &item); }},
        {CBF_FINDITEM, [&] { return cbfinditem(bad, "A", 1, &item); }},
        {CBF_NEXT, [&] { return cbnext(bad, &item); }},
        {CBF_PREV, [&] { return cbprev(bad, &item); }},
        {CBF_TAIL, [&] { return cbtail(bad, &item); }},
        {CBF_CURR, [&] { return cbcurr(bad, &item); }},
        {CBF_KEY, [&] { return cbkey(bad, buf, 4); }},
        {CBF_KEYLEN, [&] { return cbkeylen(bad, &len); }},
        {CBF_FLUSH, [&] { return cbflush(bad); }},
        {CBF_CLOSE, [&] { return cbclose(bad); }},
    };
    for (auto &c : cases) {
        EXPECT_EQ(c.op(), -1) << c.fcn;
        // The function code must name the routine that was called, even though the shared validity
        // check is what fails.
        expect_codes(c.fcn, CBE_BADTREE, CON_VALID);
    }
    // A handle whose record is gone.
    cbt_ctl *ctl = t->ctl;
    // The handle itself remains valid and only its control record leaves the set, which gives
    // CBE_BADCTL instead of CBE_BADTREE.
    del_member(&B_valid_ctls, ctl);
    EXPECT_EQ(cbcurr(t, &item), -1);
    expect_codes(CBF_CURR, CBE_BADCTL, CON_VALID);
    // Put back so that t passes the validity check again after this test's last call.
    add_member(&B_valid_ctls, ctl);
}

// A search leaves its handle a hint: its leaf, the way down to it and the
// separators around that way. The next search or insertion for a key
// between them starts at the leaf, while the way stands: entries coming
// and going in the leaf, or changes elsewhere in the tree, leave it; a
// change of any node on the way, or a reload, does not.
TEST_F(Search, AHintHoldsWhileItsWayStands)
{
    auto put = [](cbt_tree *u, const char *k, std::int32_t item) { EXPECT_EQ(cbinsert(u, k, 4, item, 1), 1); };
    struct {
        const char *what;
        std::function<void(cbt_tree *)> change;
        bool holds;
    } cases[] = {
        {"nothing", [](cbt_tree *) {}, true},
        {"an entry into room in the leaf, by another handle", [&](cbt_tree *u) { put(u, "K003", 100); }, true},
        {"an entry into room in a leaf of another way", [&](cbt_tree *u) { put(u, "K025", 100); }, true},
        {"a flush", [](cbt_tree *u) { EXPECT_EQ(cbflush(u), 1); }, true},
        {"the leaf split", [&](cbt_tree *u) { put(u, "K003", 100); put(u, "K003", 101); }, false},
        {"the root put back", [](cbt_tree *u) { unpin(u, pin(u, u->ctl->root_blk)); }, false},
        {"block 0 read again", [](cbt_tree *u) { EXPECT_EQ(cbflush(u), 1); EXPECT_EQ(B_ctlload(u->ctl), 1); }, false},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(cbclose(t), 1);
        t = cbcreate("T.IDX", nullptr, 64);
        ASSERT_NE(t, nullptr);
        build_tree(t, run_of(30, 3)); // K003 .. K005 in the second leaf, four levels
        cbt_tree *u = cbopen("T.IDX", nullptr);
        ASSERT_NE(u, nullptr);
        std::int32_t item = 0;
        ASSERT_EQ(cbfind(t, "K004", 4, &item), 2);
        EXPECT_TRUE(B_hint_holds(t, "K004", 4, 0));
        // From the separator K003/3 up to, not including, K006/6, items and all.
        EXPECT_TRUE(B_hint_holds(t, "K003", 4, 3));
        EXPECT_FALSE(B_hint_holds(t, "K003", 4, 2));
        EXPECT_TRUE(B_hint_holds(t, "K0059", 5, 0));
        EXPECT_TRUE(B_hint_holds(t, "K006", 4, 5));
        EXPECT_FALSE(B_hint_holds(t, "K006", 4, 6));
        EXPECT_FALSE(B_hint_holds(t, "K002", 4, 99));
        c.change(u);
        EXPECT_EQ(B_hint_holds(t, "K004", 4, 0), c.holds);
        B_hints = false;
        EXPECT_FALSE(B_hint_holds(t, "K004", 4, 0));
        B_hints = true;
        // Either way the search lands where the descent from the root does.
        ASSERT_EQ(cbfind(t, "K004", 4, &item), 2);
        EXPECT_EQ(item, 4);
        EXPECT_EQ(key_under(4), "K004");
        EXPECT_TRUE(tree_ok(t));
        ASSERT_EQ(cbclose(u), 1);
    }
}

// Damaged blocks: the reading stops with an error before anything from the
// block indexes it, also when the block was read sound before and the
// damage came later. Run under the sanitizers, an out-of-bounds access fails.
TEST_F(Search, DamagedBlocksAreErrorsNotStrayAccesses)
{
    // Each case pins one block, spoils one field and unpins it. The blocks are leaf 1 and the
    // root, both on the way to K000, so one search meets every kind of damage. In the cycle case
    // the root's low link names the root itself, and the descent has to end with an error instead
    // of looping.
    struct {
        const char *what;
        std::function<void(cbt_tree *)> damage;
        int err;
    } cases[] = {
        {"leaf key_cnt too large", [](cbt_tree *h) { auto *b = pin(h, 1); set_key_cnt(b, 3000); unpin(h, b); }, CBE_DAMAGED},
        {"leaf key_cnt negative", [](cbt_tree *h) { auto *b = pin(h, 1); set_key_cnt(b, -5); unpin(h, b); }, CBE_DAMAGED},
        {"key_off outside", [](cbt_tree *h) { auto *b = pin(h, 1); set_key_off(b, 0, -20000); unpin(h, b); }, CBE_DAMAGED},
        {"key_len outside", [](cbt_tree *h) { auto *b = pin(h, 1); set_key_len(b, 1, 30000); unpin(h, b); }, CBE_DAMAGED},
        {"key_start outside", [](cbt_tree *h) { auto *b = pin(h, 1); set_key_start(b, 4000); unpin(h, b); }, CBE_DAMAGED},
        {"root key_cnt too large", [](cbt_tree *h) { auto *b = pin(h, h->ctl->root_blk); set_key_cnt(b, 200); unpin(h, b); }, CBE_DAMAGED},
        {"zero child link", [](cbt_tree *h) { auto *b = pin(h, h->ctl->root_blk); set_low_blk(b, 0); unpin(h, b); }, CBE_ZEROLINK},
        {"link to a released block", [](cbt_tree *h) { auto *b = pin(h, 1); set_low_blk(b, 0); unpin(h, b); }, CBE_ZEROLINK},
        {"cycle of links", [](cbt_tree *h) { auto *b = pin(h, h->ctl->root_blk); set_low_blk(b, h->ctl->root_blk); unpin(h, b); }, CBE_DAMAGED},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        // A new tree for each case, so that no damage carries over into the next.
        ASSERT_EQ(cbclose(t), 1);
        t = cbcreate("T.IDX", nullptr, 64);
        ASSERT_NE(t, nullptr);
        build_tree(t, run_of(6, 3)); // leaves 1 and 2 under root 3
        std::int32_t item = 0;
        // Read once first: a block the engine has read sound is tested again
        // once it changes in the pool.
        ASSERT_EQ(cbfind(t, "K000", 4, &item), 2);
        c.damage(t);
        EXPECT_EQ(cbfind(t, "K000", 4, &item), -1);
        expect_codes(CBF_FIND, c.err, CON_LOCLEAF);
        std::int32_t leaf;
        // This descent follows the low links from the root and so passes the same two blocks; only
        // its context code differs from the search's.
        int r = B_loc_low_blk(t, t->ctl->root_blk, &leaf);
        EXPECT_EQ(r, -1);
        EXPECT_EQ(cbconcode, CON_LOWBLK);
        char msg[200];
        EXPECT_EQ(cbcheck(t, msg, sizeof msg), -1);
    }
    // The cursor's own reads.
    ASSERT_EQ(cbclose(t), 1);
    t = cbcreate("T.IDX", nullptr, 64);
    ASSERT_NE(t, nullptr);
    build_tree(t, run_of(6, 3));
    auto *b = pin(t, 2);
    set_key_start(b, 2);
    unpin(t, b);
    std::int32_t item;
    EXPECT_EQ(cbtail(t, &item), -1);
    expect_codes(CBF_TAIL, CBE_DAMAGED, CON_LASTKEY);
    // Index 2 is the last entry of the sound leaf 1, so the move itself succeeds and only reading
    // the item from block 2 fails. The cursor therefore stays on its new place, unlike after a
    // failed move.
    t->cur_state = CUR_ON;
    t->cur_blk = 1;
    t->cur_idx = 2;
    EXPECT_EQ(cbnext(t, &item), -1); // moves to block 2, whose item cannot be read
    expect_codes(CBF_NEXT, CBE_DAMAGED, CON_CURITEM);
    EXPECT_EQ(t->cur_blk, 2);
    EXPECT_EQ(t->cur_idx, 0);
    b = pin(t, 2);
    // Replaces the value that made both calls fail, so that block 2 is not left with it.
    set_key_start(b, 52);
    unpin(t, b);
}

} // namespace
