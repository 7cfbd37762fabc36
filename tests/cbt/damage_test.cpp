// damage_test.cpp -- block 0 damaged under a check word that holds: its
// fields are held against the file at the open.
#include "cbtfix.h"

namespace {

const int BS = 64;
const int KEYS = 60;

// The sound tree, as build_tree lays out run_of(60, 3) with fan 3: leaves
// 1-20 (three keys each, K000-K059, item = number), level 2 blocks 21-27
// (21 over leaves 1-3, ..., 24 over 10-12, ..., 27 over 19-20), level 3
// blocks 28-30 (29 over 24-26), the root 31 over 28-30; height 4. Blocks 33
// and 32 are on the free chain (32 first).
const int ROOT = 31, HEIGHT = 4, LAST = 33;

// The file's bytes, a block at a time.
struct Image {
    std::string bytes;
    unsigned char *blk(int n) { return reinterpret_cast<unsigned char *>(&bytes[static_cast<std::size_t>(n) * BS]); }
    // The check word made to hold again: damage written whole.
    void seal() { put16(blk(0) + CTL_PARITY, B_calc_parity(blk(0), CTL_WORDS)); }
    void ctl32(int off, std::int32_t v)
    {
        put32(blk(0) + off, v);
        seal();
    }
};

class Damage : public Engine {
protected:
    Image sound;

    void SetUp() override
    {
        Engine::SetUp();
        cbt_tree *t = cbcreate("T.IDX", nullptr, BS);
        ASSERT_NE(t, nullptr);
        build_tree(t, run_of(KEYS, 3));
        std::int32_t a, b;
        unsigned char *x = new_block(t, &a), *y = new_block(t, &b);
        set_left_blk(x, b); // zero-filled: released blocks, 32 -> 33
        ASSERT_EQ(put_blk(t->ctl->blkfile, x, 1), 1);
        ASSERT_EQ(put_blk(t->ctl->blkfile, y, 1), 1);
        t->ctl->free_blk = a;
        ASSERT_TRUE(tree_ok(t));
        ASSERT_EQ(t->ctl->root_blk, ROOT);
        ASSERT_EQ(t->ctl->height, HEIGHT);
        ASSERT_EQ(t->ctl->last_blk, LAST);
        ASSERT_EQ(cbclose(t), 1);
        sound.bytes = read_file(dir.at("T.IDX"));
    }
};

// Fields of block 0 that no tree of the file can have are refused at the
// open, before anything is read by them; with the check word holding over
// them too.
TEST_F(Damage, ControlBlockFieldsAreHeldAgainstTheFile)
{
    struct {
        const char *what;
        int off, wide;
        std::int32_t v;
    } cases[] = {
        {"last_blk at the top of the range", CTL_LAST, 4, 0x7fffffff},
        {"last_blk far beyond the file", CTL_LAST, 4, 100000},
        {"last_blk one beyond the file", CTL_LAST, 4, LAST + 1},
        {"last_blk negative", CTL_LAST, 4, -3},
        {"root_blk beyond last_blk", CTL_ROOT, 4, LAST + 1},
        {"first_leaf beyond last_blk", CTL_FIRST_LEAF, 4, LAST + 5},
        {"last_leaf negative", CTL_LAST_LEAF, 4, -1},
        {"free_blk beyond last_blk", CTL_FREE, 4, 1000},
        {"no height under a root", CTL_HEIGHT, 2, 0},
        {"a height beyond any tree", CTL_HEIGHT, 2, 40},
        {"a root leaf that is not both ends", CTL_HEIGHT, 2, 1},
        {"an empty tree with a height", CTL_ROOT, 4, 0},
        {"an empty tree with a first leaf", -1, 0, 0},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        Image img = sound;
        if (c.off < 0) { // root and height 0, first_leaf kept
            put32(img.blk(0) + CTL_ROOT, 0);
            put16(img.blk(0) + CTL_HEIGHT, 0);
        } else if (c.wide == 4) {
            put32(img.blk(0) + c.off, c.v);
        } else {
            put16(img.blk(0) + c.off, static_cast<std::int16_t>(c.v));
        }
        img.seal();
        write_file(dir.at("T.IDX"), img.bytes);
        EXPECT_EQ(cbopen("T.IDX", nullptr), nullptr);
        EXPECT_EQ(cberrcode, CBE_DAMAGED);
        EXPECT_EQ(cbconcode, CON_CTLLOAD);
        EXPECT_EQ(B_valid_ctls, nullptr);
        EXPECT_EQ(read_file(dir.at("T.IDX")), img.bytes);
    }
    // A file cut short of its last block.
    write_file(dir.at("T.IDX"), sound.bytes.substr(0, sound.bytes.size() - 1));
    EXPECT_EQ(cbopen("T.IDX", nullptr), nullptr);
    EXPECT_EQ(cberrcode, CBE_DAMAGED);
    // The sound file opens; so does one with blocks beyond last_blk (left
    // by a run whose control block never went out).
    write_file(dir.at("T.IDX"), sound.bytes + std::string(3 * BS, '\0'));
    cbt_tree *t = cbopen("T.IDX", nullptr);
    ASSERT_NE(t, nullptr);
    EXPECT_TRUE(tree_ok(t));
    EXPECT_EQ(cbclose(t), 1);
}

// A file of the most blocks its block size allows takes no more: the block
// number a new block would get does not wrap.
TEST_F(Damage, TheLastBlockNumberIsNotPassed)
{
    write_file(dir.at("T.IDX"), sound.bytes);
    cbt_tree *t = cbopen("T.IDX", nullptr);
    ASSERT_NE(t, nullptr);
    t->ctl->free_blk = 0;
    std::int32_t last = t->ctl->last_blk;
    for (std::int32_t top : {B_max_blk(BS), INT32_MAX}) {
        t->ctl->last_blk = top;
        std::int32_t n = -1;
        EXPECT_EQ(B_get_empty_block(t, &n), nullptr);
        EXPECT_EQ(cberrcode, CBE_WRITE);
        EXPECT_EQ(t->ctl->last_blk, top);
        EXPECT_EQ(n, -1);
    }
    t->ctl->last_blk = last;
    t->ctl->free_blk = 32;
    EXPECT_EQ(cbclose(t), 1);
}

} // namespace
