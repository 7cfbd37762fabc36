// node_test.cpp -- the node layout, locating a key in a node, the space
// measures and the room test, over the worked example of a 64-byte leaf.
#include "cbtfix.h"

namespace {

// The worked example: CAT/5, CAT/9, DOG/7 in a leaf of a 64-byte block.
const unsigned char EXAMPLE[64] = {
    0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 3, 0, 58, 0, // header
    58, 0, 3, 0, 5, 0, 0, 0,                                     // entry 0
    58, 0, 3, 0, 9, 0, 0, 0,                                     // entry 1
    61, 0, 3, 0, 7, 0, 0, 0,                                     // entry 2
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,       // free
    'C', 'A', 'T', 'D', 'O', 'G',
};

class Node : public Engine {
protected:
    cbt_tree *t = nullptr;
    std::int32_t n = 0;
    unsigned char *b = nullptr;

    void SetUp() override
    {
        Engine::SetUp();
        t = cbcreate("T.IDX", nullptr, 64);
        ASSERT_NE(t, nullptr);
        b = new_block(t, &n);
        B_init_leaf(b, 0, 0, 64);
    }
    void TearDown() override
    {
        if (b)
            unpin(t, b);
        Engine::TearDown();
    }
    void add(const char *k, std::int32_t item, int pos)
    {
        cbt_keyinfo ki = ki_of(k, item);
        ASSERT_EQ(B_addkey_here(t, &ki, b, pos), 1);
    }
    ::testing::AssertionResult is_example()
    {
        for (int i = 0; i < 64; i++)
            if (b[i] != EXAMPLE[i])
                return ::testing::AssertionFailure() << "byte " << i << " is " << int(b[i]) << ", expected "
                                                     << int(EXAMPLE[i]);
        return ::testing::AssertionSuccess();
    }
};

TEST_F(Node, WorkedExampleBytesInEitherOrder)
{
    add("CAT", 5, 0);
    add("CAT", 9, 1);
    add("DOG", 7, 2);
    EXPECT_TRUE(is_example());
    // Built back to front: every text moves down as lower keys arrive.
    B_init_leaf(b, 0, 0, 64);
    std::memset(b + 16, 0, 48);
    add("DOG", 7, 0);
    add("CAT", 9, 0);
    add("CAT", 5, 0);
    EXPECT_TRUE(is_example());
}

TEST_F(Node, LocateInTheWorkedExample)
{
    std::memcpy(b, EXAMPLE, 64);
    struct {
        const char *key;
        std::int32_t item;
        int res, pos;
    } cases[] = {
        {"CAT", 7, -1, 1}, {"CAT", 9, 0, 1}, {"EEL", 1, 1, 3}, {"CAT", 5, 0, 0}, {"CAT", 4, -1, 0},
        {"ANT", 99, -1, 0}, {"DOG", 7, 0, 2}, {"DOG", 8, 1, 3}, {"COW", 0, -1, 2}, {"cat", 9, 0, 1},
        {"CAT", 10, -1, 2}, {"", 0, -1, 0},
    };
    for (auto &c : cases) {
        std::int16_t pos = -7;
        EXPECT_EQ(B_loc_key(t, c.key, static_cast<std::int16_t>(std::strlen(c.key)), c.item, b, &pos), c.res)
            << c.key << "/" << c.item;
        EXPECT_EQ(pos, c.pos) << c.key << "/" << c.item;
    }
}

TEST_F(Node, LocateInTinyBlocks)
{
    std::int16_t pos = -7;
    EXPECT_EQ(B_loc_key(t, "A", 1, 0, b, &pos), 1); // key_cnt 0
    EXPECT_EQ(pos, 0);
    add("M", 5, 0);
    struct {
        const char *key;
        std::int32_t item;
        int res, pos;
    } cases[] = {{"M", 5, 0, 0}, {"M", 4, -1, 0}, {"A", 9, -1, 0}, {"M", 6, 1, 1}, {"Z", 0, 1, 1}};
    for (auto &c : cases) {
        EXPECT_EQ(B_loc_key(t, c.key, 1, c.item, b, &pos), c.res) << c.key << c.item;
        EXPECT_EQ(pos, c.pos) << c.key << c.item;
    }
    // An interior node with no child at all.
    B_init_node(b, 5, 0, 0, 64);
    std::memset(b + 16, 0, 48);
    EXPECT_EQ(B_loc_key(t, "M", 1, 5, b, &pos), 1);
    EXPECT_EQ(pos, 0);
}

TEST_F(Node, ItemsOrderAsSignedNumbers)
{
    add("K", -1, 0);
    add("K", 0, 1);
    add("K", INT32_MIN, 0);
    add("K", INT32_MAX, 3);
    std::int32_t want[] = {INT32_MIN, -1, 0, INT32_MAX};
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(item_of(b, i), want[i]);
    std::int16_t pos;
    EXPECT_EQ(B_loc_key(t, "K", 1, -2, b, &pos), -1);
    EXPECT_EQ(pos, 1);
    EXPECT_EQ(key_start(b), 63); // one text for all four
}

TEST_F(Node, SpaceAndRoom)
{
    std::memcpy(b, EXAMPLE, 64);
    EXPECT_EQ(B_calc_used_space(t, b), 46);
    EXPECT_EQ(B_calc_free_space(t, b), 18);
    EXPECT_EQ(B_calc_key_space(b, 0, 2), 3 * 8 + 6);
    EXPECT_EQ(B_calc_key_space(b, 0, 1), 2 * 8 + 3); // shared text counted once
    EXPECT_EQ(B_calc_key_space(b, 1, 2), 2 * 8 + 6);
    EXPECT_EQ(B_calc_key_space(b, -3, 0), 8 + 3);
    EXPECT_EQ(B_calc_key_space(b, 2, 1), 0);
    struct {
        const char *key;
        std::int32_t item;
        int pos, from, to, fits;
    } cases[] = {
        {"CAT", 12, 2, 0, 2, 1},         // needs 8: shares CAT
        {"EMU", 1, 3, 0, 2, 1},          // needs 11 of 18
        {"EMUSANDMOR", 1, 3, 0, 2, 1},  // 8 + 10 = 18: just fits
        {"EMUSANDMORE", 1, 3, 0, 2, 0}, // one byte too many
        {"DOG", 8, 3, 0, 2, 1},          // shares DOG at pos - 1
        {"DOG", 8, 3, 0, 1, 1},          // pos beyond to + 1 is measured in full
        {"BAT", 1, 0, 0, 2, 1},
    };
    for (auto &c : cases) {
        cbt_keyinfo ki = ki_of(c.key, c.item);
        EXPECT_EQ(B_key_fit(t, &ki, b, c.pos, c.from, c.to), c.fits) << c.key;
    }
    // A nearly full leaf: a 20-byte key fits only where its text is shared,
    // here with the entry at the position, the last one measured.
    B_init_leaf(b, 0, 0, 64);
    std::memset(b + 16, 0, 48);
    const std::string bkey(20, 'B'), ckey(20, 'C');
    add("A", 1, 0);
    add(bkey.c_str(), 5, 1); // room left: 64 - 16 - 2 * 8 - 21 = 11
    cbt_keyinfo same = ki_of(bkey, 2), other = ki_of(ckey, 1);
    EXPECT_EQ(B_key_fit(t, &same, b, 1, 0, 1), 1);
    EXPECT_EQ(B_key_fit(t, &other, b, 2, 0, 1), 0);
    EXPECT_EQ(B_key_fit(t, &same, b, 1, 0, 0), 1); // keeping only entry 0 leaves room
    // Interior nodes: 12-byte entries; a node without children has no entry.
    B_init_node(b, 5, 0, 0, 64);
    std::memset(b + 16, 0, 48);
    EXPECT_EQ(B_calc_used_space(t, b), 16);
    set_key_cnt(b, 0);
    cbt_keyinfo ki = ki_of("ABC", 1, 7);
    ASSERT_EQ(B_addkey_here(t, &ki, b, 0), 1);
    EXPECT_EQ(B_calc_used_space(t, b), 16 + 12 + 3);
    EXPECT_EQ(child_blk(b, 0), 7);
}

TEST_F(Node, NodeFaultNamesWhatIsOutsideTheBlock)
{
    std::memcpy(b, EXAMPLE, 64);
    EXPECT_EQ(B_node_fault(b, 64), nullptr);
    struct {
        int off, width;
        std::int32_t value;
    } cases[] = {
        {12, 2, 6},     // more entries than fit below key_start
        {12, 2, -1},    // negative count in a leaf
        {12, 2, 32767}, // absurd count
        {14, 2, 65},    // key_start past the end
        {14, 2, 8},     // key_start inside the header
        {16, 2, 40},    // a text below key_start
        {18, 2, 7},     // a text past the end
        {18, 2, -3},    // a negative length
        {32, 2, 62},    // last text runs past the end
        {0, 4, 0},      // a released block
    };
    for (auto &c : cases) {
        unsigned char copy[64];
        std::memcpy(copy, EXAMPLE, 64);
        if (c.width == 2)
            put16(copy + c.off, c.value);
        else
            put32(copy + c.off, c.value);
        EXPECT_NE(B_node_fault(copy, 64), nullptr) << "offset " << c.off << " = " << c.value;
        EXPECT_NE(B_pin_fault(copy, 64), nullptr) << "offset " << c.off << " = " << c.value;
    }
}

// Texts inside the block but not laid out in entry order: the pin refuses
// them; the bounds test alone lets them through.
TEST_F(Node, PinFaultNamesTextsOutOfOrder)
{
    EXPECT_EQ(B_pin_fault(EXAMPLE, 64), nullptr);
    struct {
        const char *what;
        int off;
        std::int32_t value;
    } cases[] = {
        {"entries 0 and 1 on different texts that overlap", 24, 59},
        {"the last text ends before the block does", 34, 2},
        {"a gap between key_start and the first text", 14, 56},
        {"entry 2 on the text of entries 0 and 1, DOG unused", 32, 58},
        {"shared texts of different lengths", 26, 2},
    };
    for (auto &c : cases) {
        unsigned char copy[64];
        std::memcpy(copy, EXAMPLE, 64);
        put16(copy + c.off, c.value);
        EXPECT_EQ(B_node_fault(copy, 64), nullptr) << c.what;
        EXPECT_NE(B_pin_fault(copy, 64), nullptr) << c.what;
    }
    // A sound block built by the node routines passes both.
    add("CAT", 5, 0);
    add("", 3, 0);
    add("DOG", 7, 2);
    add("DOG", 8, 3);
    EXPECT_EQ(B_node_fault(b, 64), nullptr);
    EXPECT_EQ(B_pin_fault(b, 64), nullptr);
}

TEST_F(Node, LinkReadersAndWriters)
{
    std::memcpy(b, EXAMPLE, 64);
    set_left_blk(b, 0);
    unpin(t, b);
    b = nullptr;
    std::int32_t v = 0;
    std::int16_t cnt = 0;
    ASSERT_EQ(B_fix_right(t, n, 77), 1);
    ASSERT_EQ(B_fix_left(t, n, 66), 1);
    ASSERT_EQ(B_get_right(t, n, &v), 1);
    EXPECT_EQ(v, 77);
    ASSERT_EQ(B_get_left(t, n, &v), 1);
    EXPECT_EQ(v, 66);
    ASSERT_EQ(B_get_low_path(t, n, &v), 1);
    EXPECT_EQ(v, -1);
    ASSERT_EQ(B_get_key_cnt(t, n, &cnt), 1);
    EXPECT_EQ(cnt, 3);
    // Pin failures carry each routine's context: a block past the end of the
    // file cannot be read.
    struct {
        int (*fn)(cbt_tree *, std::int32_t, std::int32_t *);
        int con;
    } readers[] = {{B_get_low_path, CON_LOWPATH}, {B_get_right, CON_GETRIGHT}, {B_get_left, CON_GETLEFT}};
    for (auto &r : readers) {
        EXPECT_EQ(r.fn(t, 99, &v), -1);
        EXPECT_EQ(cberrcode, CBE_PIN);
        EXPECT_EQ(cbconcode, r.con);
    }
    EXPECT_EQ(B_get_key_cnt(t, 99, &cnt), -1);
    EXPECT_EQ(cbconcode, CON_KEYCNT);
    EXPECT_EQ(B_fix_right(t, 99, 1), -1);
    EXPECT_EQ(cbconcode, CON_FIXRIGHT);
    EXPECT_EQ(B_fix_left(t, 99, 1), -1);
    EXPECT_EQ(cbconcode, CON_FIXLEFT);
    EXPECT_EQ(cberrcode, CBE_PIN);
}

} // namespace
