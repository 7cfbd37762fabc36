// damage_test.cpp -- trees damaged in each way a file can be damaged and
// still pass the node test: links that run back, in circles, to ancestors
// or into other levels; a control block whose check word was written over
// damage; a free chain that loops or leads into the tree; entries whose
// texts lie outside or over each other. Every operation that meets the
// damage fails with error 22 within bounded time, the file grows by no
// more than a block a level beyond what the same calls make of the sound
// tree, and the checker names the damage. Also the control-break flag.
#include "cbtfix.h"

#include "files.h"
#include "pager.h"

#include <chrono>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const int BS = 64;
const int KEYS = 60;

// The sound tree, as build_tree lays out run_of(60, 3) with fan 3: leaves
// 1-20 (three keys each, K000-K059, item = number), level 2 blocks 21-27
// (21 over leaves 1-3, ..., 24 over 10-12, ..., 27 over 19-20), level 3
// blocks 28-30 (29 over 24-26), the root 31 over 28-30; height 4. Blocks 33
// and 32 are on the free chain (32 first).
const int ROOT = 31, HEIGHT = 4, LAST = 33;

std::string key_of(int i)
{
    char buf[8];
    std::snprintf(buf, sizeof buf, "K%03d", i);
    return buf;
}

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

// What one operation came to: the first failure's error, or none, and the
// calls that succeeded before it.
struct Outcome {
    bool failed = false;
    int err = 0;
    int done = 0;
};

Outcome failure(int done)
{
    return Outcome{true, cberrcode, done};
}

// The tree file's length on the host, with every write handed over.
std::size_t file_size()
{
    pg_flush();
    struct stat st;
    return stat("T.IDX", &st) == 0 ? static_cast<std::size_t>(st.st_size) : 0;
}

// The file's length after each call of an operation, when asked for.
std::vector<std::size_t> *trace = nullptr;

void after_call()
{
    if (trace)
        trace->push_back(file_size());
}

// The operations, each a run over the whole tree that stops at its first
// failure.
Outcome find_all(cbt_tree *t)
{
    int done = 0;
    for (int i = 0; i < KEYS; i++)
        for (const std::string &k : {key_of(i), key_of(i) + "5"}) {
            std::int32_t item;
            if (cbfind(t, k.data(), static_cast<std::int16_t>(k.size()), &item) == -1)
                return failure(done);
            done++;
            after_call();
        }
    return {};
}

// A new key after every key: every leaf splits, from the first leaf on or
// from the last one back, and the reconciliation walks start on either side.
Outcome insert_all(cbt_tree *t, bool up)
{
    for (int n = 0; n < KEYS; n++) {
        int i = up ? n : KEYS - 1 - n;
        std::string k = key_of(i) + "5";
        if (cbinsert(t, k.data(), 5, 1000 + i, 0) != 1)
            return failure(n);
        after_call();
    }
    return {};
}

Outcome insert_up(cbt_tree *t)
{
    return insert_all(t, true);
}

Outcome insert_down(cbt_tree *t)
{
    return insert_all(t, false);
}

Outcome delete_all(cbt_tree *t)
{
    for (int i = 0; i < KEYS; i++)
    {
        if (cbdelete(t, key_of(i).data(), 4, i) != 1)
            return failure(i);
        after_call();
    }
    return {};
}

// A walk that does not end within ten times the entries is a loop the
// engine did not stop: reported as a failure of its own.
Outcome walk(cbt_tree *t, bool forward)
{
    B_cur_off(t, forward ? CUR_BEFORE : CUR_AFTER);
    for (int steps = 0; steps < 10 * KEYS; steps++) {
        std::int32_t item;
        int r = forward ? cbnext(t, &item) : cbprev(t, &item);
        if (r == -1)
            return failure(steps);
        if (r != 1)
            return {};
        after_call();
    }
    return Outcome{true, -100, 10 * KEYS};
}

Outcome walk_next(cbt_tree *t)
{
    return walk(t, true);
}

Outcome walk_prev(cbt_tree *t)
{
    return walk(t, false);
}

// From a search in the middle (K030, leaf 11) to the end, and from there
// back to the start.
Outcome walk_middle(cbt_tree *t)
{
    int steps = 0;
    for (bool forward : {true, false}) {
        std::int32_t item;
        if (cbfind(t, "K030", 4, &item) != 2)
            return failure(steps);
        for (int r = 1; r == 1; steps++) {
            r = forward ? cbnext(t, &item) : cbprev(t, &item);
            if (r == -1)
                return failure(steps);
            if (steps > 10 * KEYS)
                return Outcome{true, -100, steps};
            after_call();
        }
    }
    return {};
}

enum { FIND = 1, UP = 2, DOWN = 4, DELETE = 8, NEXT = 16, PREV = 32, MIDDLE = 64, INSERT = UP | DOWN, ALL = 127 };

struct Op {
    int bit;
    const char *name;
    Outcome (*run)(cbt_tree *);
};
const Op ops[] = {{FIND, "find", find_all},           {UP, "insert up", insert_up},
                  {DOWN, "insert down", insert_down}, {DELETE, "delete", delete_all},
                  {NEXT, "walk next", walk_next},     {PREV, "walk prev", walk_prev},
                  {MIDDLE, "walk from a find", walk_middle}};
const int OPS = sizeof ops / sizeof ops[0];

// A hang in the engine ends the test program rather than the test run.
struct Watchdog {
    Watchdog() { alarm(60); }
    ~Watchdog() { alarm(0); }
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

    // Run op on a fresh copy of img: the outcome, and the file's size after it.
    Outcome run(const Image &img, const Op &op, std::size_t *after)
    {
        write_file(dir.at("T.IDX"), img.bytes);
        cbt_tree *t = cbopen("T.IDX", nullptr);
        EXPECT_NE(t, nullptr) << "open: error " << cberrcode;
        if (!t)
            return Outcome{true, -200};
        Outcome o;
        {
            Watchdog w;
            auto start = std::chrono::steady_clock::now();
            o = op.run(t);
            EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2)) << op.name;
        }
        *after = file_size();
        cbclose(t); // refused changes close with -1; nothing more is written then
        *after = std::max(*after, file_size());
        return o;
    }
};

struct Case {
    const char *what;
    std::function<void(Image &)> damage;
    int fails;         // the operations that meet the damage: they fail with
                       // 22; the others do what they do on the sound tree
    const char *named; // part of the checker's message
    int at_once = 0;   // of those, the ones that meet it at their first call
    int blind = 0;     // operations that meet it without an O(1) test that
                       // can see it (a child link to another node of the
                       // right level): answers from the damaged tree
};

TEST_F(Damage, EveryOperationThatMeetsItFailsAndTheCheckerNamesIt)
{
    const Case cases[] = {
        // Links along a level.
        {"a leaf links right back to the first leaf", [](Image &i) { set_right_blk(i.blk(10), 1); },
         ALL, "block 10: right_blk is 1, expected 11"},
        {"a leaf links right to itself", [](Image &i) { set_right_blk(i.blk(10), 10); },
         ALL, "block 10: right_blk is 10, expected 11"},
        {"a leaf links left to a later leaf", [](Image &i) { set_left_blk(i.blk(11), 15); },
         ALL, "block 11: left_blk is 15, expected 10"},
        // Every step inside these circles links back as it should: a walk
        // back from the end finds the last leaf wrong, one forward or from
        // a search in the middle ends by the number of its steps.
        {"the leaf chain closes into a circle", [](Image &i) {
             set_right_blk(i.blk(20), 1);
             set_left_blk(i.blk(1), 20);
         },
         ALL, "block 1: left_blk is 20, expected 0", PREV},
        {"two leaves in the middle form a circle", [](Image &i) {
             set_right_blk(i.blk(11), 10);
             set_left_blk(i.blk(10), 11);
         },
         ALL, "block 10: left_blk is 11, expected 9"},
        {"a level-2 node links right back to the first", [](Image &i) { set_right_blk(i.blk(24), 21); },
         INSERT | DELETE, "block 24: right_blk is 21, expected 25"},
        {"a level-3 node links right to itself", [](Image &i) { set_right_blk(i.blk(29), 29); },
         INSERT | DELETE, "block 29: right_blk is 29, expected 30"},
        {"the root links right to a leaf", [](Image &i) { set_right_blk(i.blk(ROOT), 5); },
         FIND | INSERT | DELETE | MIDDLE, "block 31: right_blk is 5 at the end of level 1",
         FIND | INSERT | DELETE | MIDDLE},
        // Links down.
        {"a child link names the root", [](Image &i) { set_child_blk(i.blk(24), 0, ROOT); },
         FIND | INSERT | DELETE, "block 31 is reached twice"},
        {"a low link names its own node", [](Image &i) { set_low_blk(i.blk(24), 24); },
         FIND | INSERT | DELETE | MIDDLE, "block 24 is reached twice"},
        {"a child link names a node of the level above", [](Image &i) { set_child_blk(i.blk(22), 1, 28); },
         FIND | INSERT | DELETE, "block 28 is reached twice"},
        {"a child link names a block past last_blk", [](Image &i) {
             set_child_blk(i.blk(24), 0, 33);
             i.ctl32(CTL_LAST, 32);
         },
         FIND | INSERT | DELETE | MIDDLE, "block 24: link to block 33, outside 1..32"},
        // The reconciliation walk from this low child runs on along the
        // level, every link and key in order: only the separators that
        // bound the node stop it. A deletion routed there finds no entry.
        {"a low link names a leaf further along its level", [](Image &i) { set_low_blk(i.blk(21), 5); },
         INSERT, "block 5: left_blk is 4, expected 0", 0, DELETE},
        {"a child link skips a level to a leaf", [](Image &i) { set_child_blk(i.blk(29), 0, 13); },
         FIND | INSERT | DELETE, "leaf 13 lies at depth 3, not at the height 4"},
        // The control block, its check word made to hold.
        {"the root is the last leaf", [](Image &i) { i.ctl32(CTL_ROOT, 20); },
         FIND | INSERT | DELETE | MIDDLE, "leaf 20 lies at depth 1, not at the height 4",
         FIND | INSERT | DELETE | MIDDLE},
        {"the root is a leaf without neighbours, under the height of the tree", [](Image &i) {
             set_left_blk(i.blk(20), 0);
             i.ctl32(CTL_ROOT, 20);
         },
         FIND | INSERT | DELETE | NEXT | MIDDLE, "leaf 20 lies at depth 1, not at the height 4",
         FIND | INSERT | DELETE | MIDDLE},
        {"the root is the first node of level 2, at the height it has", [](Image &i) {
             i.ctl32(CTL_ROOT, 28);
             put16(i.blk(0) + CTL_HEIGHT, HEIGHT - 1);
             i.seal();
         },
         FIND | INSERT | DELETE | MIDDLE, "block 28: right_blk is 29 at the end of level 1",
         FIND | INSERT | DELETE | MIDDLE},
        // A walk from the start is not stopped by the left link of the
        // first leaf: the record store opens a database by one, and its
        // check could not name the damage of a database it cannot open.
        {"first_leaf names the second leaf", [](Image &i) { i.ctl32(CTL_FIRST_LEAF, 2); }, 0,
         "block 0: first_leaf is 2, the leftmost leaf is 1", 0, NEXT},
        {"last_leaf names the leaf before the last", [](Image &i) { i.ctl32(CTL_LAST_LEAF, 19); },
         PREV, "block 0: last_leaf is 19, the rightmost leaf is 20", PREV},
        {"the height is one too many", [](Image &i) {
             put16(i.blk(0) + CTL_HEIGHT, HEIGHT + 1);
             i.seal();
         },
         FIND | INSERT | DELETE | MIDDLE, "leaf 1 lies at depth 4, not at the height 5",
         FIND | INSERT | DELETE | MIDDLE},
        {"the height is one too few", [](Image &i) {
             put16(i.blk(0) + CTL_HEIGHT, HEIGHT - 1);
             i.seal();
         },
         FIND | INSERT | DELETE | MIDDLE, "block 1 lies deeper than the height 3",
         FIND | INSERT | DELETE | MIDDLE},
        {"last_blk leaves out a block of the free chain", [](Image &i) { i.ctl32(CTL_LAST, LAST - 1); },
         INSERT, "block 32: free chain links to block 33, outside 1..32"},
        // The free chain.
        {"the free chain loops", [](Image &i) { set_left_blk(i.blk(33), 33); },
         INSERT, "block 33 on the free chain is reached twice"},
        {"the free chain leads into the tree", [](Image &i) { set_left_blk(i.blk(33), 5); },
         INSERT, "block 5 on the free chain is reached twice"},
        // Entries inside a node.
        {"a leaf's key offset lies outside the block", [](Image &i) { set_key_off(i.blk(7), 1, 70); },
         ALL, "block 7 has a key text outside the text area"},
        {"a leaf's key runs past the block", [](Image &i) { set_key_len(i.blk(7), 2, 40); },
         ALL, "block 7 has a key text outside the text area"},
        {"two keys of a leaf share bytes", [](Image &i) { set_key_off(i.blk(7), 0, key_off(i.blk(7), 1)); },
         ALL, "block 7: key_start is 52 but the texts begin at 56"},
        {"an interior key offset lies in the header", [](Image &i) { set_key_off(i.blk(23), 0, 2); },
         FIND | INSERT | DELETE, "block 23 has a key text outside the text area"},
        {"an interior node counts more entries than fit", [](Image &i) { set_key_cnt(i.blk(25), 20); },
         FIND | INSERT | DELETE, "block 25 has more entries than fit below key_start"},
    };

    // What each operation makes of the sound tree, call by call.
    std::size_t base = sound.bytes.size(), after = 0;
    std::vector<std::size_t> sizes[OPS];
    for (int k = 0; k < OPS; k++) {
        SCOPED_TRACE(ops[k].name);
        sizes[k].push_back(base);
        trace = &sizes[k];
        Outcome o = run(sound, ops[k], &after);
        trace = nullptr;
        ASSERT_FALSE(o.failed) << "error " << o.err;
        sizes[k].push_back(after);
    }
    ASSERT_GT(sizes[1].back(), base + 20 * BS); // the insertions split nodes
    ASSERT_GT(sizes[2].back(), base + 20 * BS);

    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Image img = sound;
        c.damage(img);
        for (int k = 0; k < OPS; k++) {
            SCOPED_TRACE(ops[k].name);
            Outcome o = run(img, ops[k], &after);
            if (c.fails & ops[k].bit) {
                EXPECT_TRUE(o.failed);
                EXPECT_EQ(o.err, CBE_DAMAGED);
                if (c.at_once & ops[k].bit) {
                    EXPECT_EQ(o.done, 0);
                }
            } else if (!(c.blind & ops[k].bit)) {
                EXPECT_FALSE(o.failed) << "error " << o.err;
            }
            // No more than the calls that succeeded and the one that failed
            // make of the sound tree, and what the failing one may have
            // split before it met the damage: a node on every level and a
            // new root.
            std::size_t calls = o.failed ? std::min(static_cast<std::size_t>(o.done) + 1, sizes[k].size() - 1)
                                         : sizes[k].size() - 1;
            EXPECT_LE(after, sizes[k][calls] + (HEIGHT + 1) * BS) << o.done << " calls";
        }
        write_file(dir.at("T.IDX"), img.bytes);
        cbt_tree *t = cbopen("T.IDX", nullptr);
        ASSERT_NE(t, nullptr);
        char msg[200] = "";
        EXPECT_EQ(cbcheck(t, msg, sizeof msg), -1);
        EXPECT_NE(std::string(msg).find(c.named), std::string::npos) << msg;
        // None of this is damage to keys: the walk of a writer's open
        // refuses it all, in the same words.
        std::strcpy(msg, "");
        EXPECT_EQ(cbcheckshape(t, msg, sizeof msg), -1);
        EXPECT_NE(std::string(msg).find(c.named), std::string::npos) << msg;
        EXPECT_EQ(cbclose(t), 1);
    }
}

// Blocks taken for nodes since the file was as built: from the end of the
// file and from the free chain.
int blocks_taken(cbt_tree *t)
{
    int chain = 0;
    for (std::int32_t f = t->ctl->free_blk; f != 0 && chain <= LAST; chain++) {
        unsigned char *b = pin(t, f);
        f = left_blk(b);
        unpin(t, b, false);
    }
    return (t->ctl->last_blk - LAST) + (2 - chain);
}

// The headline faults: a link that leads the reconciliation of an
// insertion elsewhere on the level. The insertion that meets it fails
// before it adds a separator of a node from elsewhere or moves an entry
// across the link: it has taken no more than the block of one split, and
// the checker still names the damage it found before.
TEST_F(Damage, AWalkAlongALevelStopsAtTheFirstBlockOutOfPlace)
{
    const struct {
        const char *what;
        std::function<void(Image &)> damage;
        const char *key, *named;
    } cases[] = {
        {"a link back, met by the walk from its left neighbour", [](Image &i) { set_right_blk(i.blk(10), 1); },
         "K0305", "block 10: right_blk is 1, expected 11"},
        {"a link back, met by an offload and a split", [](Image &i) { set_right_blk(i.blk(10), 1); }, "K0285",
         "block 10: right_blk is 1, expected 11"},
        {"a low link further along the level, every link after it in order",
         [](Image &i) { set_low_blk(i.blk(21), 5); }, "K0005", "block 5: left_blk is 4, expected 0"},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        Image img = sound;
        c.damage(img);
        write_file(dir.at("T.IDX"), img.bytes);
        cbt_tree *t = cbopen("T.IDX", nullptr);
        ASSERT_NE(t, nullptr);
        char msg[200] = "";
        ASSERT_EQ(cbcheck(t, msg, sizeof msg), -1);
        ASSERT_NE(std::string(msg).find(c.named), std::string::npos) << msg;
        EXPECT_EQ(cbinsert(t, c.key, 5, 1, 0), -1);
        EXPECT_EQ(cberrcode, CBE_DAMAGED);
        EXPECT_LE(blocks_taken(t), 1);
        EXPECT_EQ(cbcheck(t, msg, sizeof msg), -1);
        EXPECT_NE(std::string(msg).find(c.named), std::string::npos) << msg;
        cbclose(t);
    }
}

// The link readers take node blocks only: block 0 is a zero link and is
// left alone, a block beyond last_blk is damage whether the file holds it
// or not.
TEST_F(Damage, LinkReadersTakeOnlyBlocksOfTheTree)
{
    write_file(dir.at("T.IDX"), sound.bytes + sound.bytes.substr(10 * BS, BS)); // block 34: a copy of leaf 10
    cbt_tree *t = cbopen("T.IDX", nullptr);
    ASSERT_NE(t, nullptr);
    std::int32_t v = 77;
    std::int16_t cnt = 77;
    struct {
        std::int32_t n;
        int err;
    } cases[] = {{0, CBE_ZEROLINK}, {LAST + 1, CBE_DAMAGED}, {-4, CBE_DAMAGED}};
    for (auto &c : cases) {
        SCOPED_TRACE(c.n);
        EXPECT_EQ(B_get_low_path(t, c.n, &v), -1);
        EXPECT_EQ(cberrcode, c.err);
        EXPECT_EQ(B_get_right(t, c.n, &v), -1);
        EXPECT_EQ(B_get_left(t, c.n, &v), -1);
        EXPECT_EQ(B_get_key_cnt(t, c.n, &cnt), -1);
        EXPECT_EQ(cberrcode, c.err);
        EXPECT_EQ(B_fix_left(t, c.n, 5), -1);
        EXPECT_EQ(B_fix_right(t, c.n, 5), -1);
        EXPECT_EQ(cberrcode, c.err);
        bool leaf;
        EXPECT_EQ(B_leaf_kind(t, c.n, CON_INSNODE, &leaf), -1);
        EXPECT_EQ(cberrcode, c.err);
    }
    // Past the end of the file too, a descent's link is damage.
    bool leaf;
    EXPECT_EQ(B_leaf_kind(t, 5000, CON_INSNODE, &leaf), -1);
    EXPECT_EQ(cberrcode, CBE_DAMAGED);
    EXPECT_EQ(v, 77);
    EXPECT_EQ(cnt, 77);
    // A relink checks what it replaces.
    EXPECT_EQ(B_relink_left(t, 11, 9, 12), -1);
    EXPECT_EQ(cberrcode, CBE_DAMAGED);
    EXPECT_EQ(B_relink_right(t, 11, 13, 12), -1);
    EXPECT_EQ(cberrcode, CBE_DAMAGED);
    EXPECT_TRUE(tree_ok(t));
    EXPECT_EQ(cbclose(t), 1);
    EXPECT_EQ(read_file(dir.at("T.IDX")).substr(0, sound.bytes.size()), sound.bytes);
}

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

// ---- The control-break flag ----------------------------------------------------

volatile std::sig_atomic_t brk = 0;
long calls = 0, raise_at = 0;

// The default order, raising the flag at the raise_at-th call: a signal
// that comes in the middle of an operation.
int raising_cmp(const void *a, std::int16_t la, const void *b, std::int16_t lb)
{
    if (++calls == raise_at)
        brk = 1;
    return cbkeycmp(a, la, b, lb);
}

struct Flag {
    Flag()
    {
        brk = 0;
        cbbreakflag(&brk);
    }
    ~Flag() { cbbreakflag(nullptr); }
};

TEST_F(Damage, BreakFlagStopsOperationsWithItsOwnError)
{
    Flag f;
    write_file(dir.at("T.IDX"), sound.bytes);
    cbt_tree *t = cbopen("T.IDX", nullptr);
    ASSERT_NE(t, nullptr);
    brk = 1;
    std::int32_t item = 0;
    struct {
        const char *what;
        std::function<int()> op;
    } cases[] = {
        {"find", [&] { return cbfind(t, "K017", 4, &item); }},
        {"find item", [&] { item = 17; return cbfinditem(t, "K017", 4, &item); }},
        {"insert", [&] { return cbinsert(t, "K0175", 5, 9, 0); }},
        {"delete", [&] { return cbdelete(t, "K017", 4, 17); }},
        {"modify", [&] { return cbmodify(t, "K017", 4, 17, "K0175", 5, 17, 0); }},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        B_err(CBE_OK, 0);
        EXPECT_EQ(c.op(), -1);
        EXPECT_EQ(cberrcode, CBE_BREAK);
    }
    char msg[200] = "";
    cberrcode = 0;
    EXPECT_EQ(cbcheck(t, msg, sizeof msg), -1);
    EXPECT_EQ(cberrcode, CBE_BREAK);
    EXPECT_NE(std::string(msg).find("control break"), std::string::npos) << msg;
    cberrcode = 0;
    EXPECT_EQ(cbcheckshape(t, msg, sizeof msg), -1);
    EXPECT_EQ(cberrcode, CBE_BREAK);
    EXPECT_NE(std::string(msg).find("control break"), std::string::npos) << msg;
    // Broken off before any change: the file is as it was and takes changes.
    brk = 0;
    EXPECT_TRUE(tree_ok(t));
    EXPECT_EQ(cbinsert(t, "K0175", 5, 9, 0), 1);
    EXPECT_EQ(cbfind(t, "K017", 4, &item), 2);
    EXPECT_EQ(item, 17);
    EXPECT_EQ(cbclose(t), 1);
    // Without a flag nothing is broken off.
    cbbreakflag(nullptr);
    brk = 1;
    t = cbopen("T.IDX", nullptr);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(cbfind(t, "K017", 4, &item), 2);
    EXPECT_TRUE(tree_ok(t));
    EXPECT_EQ(cbclose(t), 1);
}

// A break that comes in the middle of an operation stops it there: a change
// broken off before it changed a block leaves a sound tree that takes the
// next change; one broken off after changing blocks leaves a file that
// takes no further change. Never a half change in use.
TEST_F(Damage, BreakInTheMiddleNeverLeavesAHalfChange)
{
    Flag f;
    int before = 0, during = 0, done = 0;
    for (raise_at = 1; raise_at < 400; raise_at++) {
        SCOPED_TRACE(raise_at);
        write_file(dir.at("T.IDX"), sound.bytes);
        brk = 0;
        calls = 0;
        cbt_tree *t = cbopen("T.IDX", raising_cmp);
        ASSERT_NE(t, nullptr);
        // Into the full leaf 10 and on up: splits at every level.
        int r = 1;
        for (int i = 0; r == 1 && i < 12; i++) {
            std::string k = "K0295" + std::to_string(i);
            r = cbinsert(t, k.data(), static_cast<std::int16_t>(k.size()), i, 0);
        }
        if (r == 1) { // the flag came after the last look at it, or never
            done++;
            brk = 0;
            EXPECT_TRUE(tree_ok(t));
        } else {
            EXPECT_EQ(cberrcode, CBE_BREAK);
            brk = 0;
            if (cbinsert(t, "A", 1, 1, 0) == 1) {
                before++;
                EXPECT_TRUE(tree_ok(t));
            } else {
                during++;
                EXPECT_EQ(cberrcode, CBE_DAMAGED); // the file takes no more
            }
        }
        cbclose(t);
        if (done > 0)
            break;
    }
    // The sweep came past breaks before a change, in the middle of one, and
    // finally to none.
    EXPECT_GT(before, 0);
    EXPECT_GT(during, 0);
    EXPECT_EQ(done, 1);
}

// The checker looks at the flag at every block: a break stops a long check.
TEST_F(Damage, BreakStopsTheChecker)
{
    Flag f;
    write_file(dir.at("T.IDX"), sound.bytes);
    cbt_tree *t = cbopen("T.IDX", raising_cmp);
    ASSERT_NE(t, nullptr);
    calls = 0;
    raise_at = 0;
    ASSERT_TRUE(tree_ok(t));
    long all = calls;
    ASSERT_GT(all, 20);
    calls = 0;
    raise_at = all / 2;
    char msg[200] = "";
    EXPECT_EQ(cbcheck(t, msg, sizeof msg), -1);
    EXPECT_EQ(cberrcode, CBE_BREAK);
    EXPECT_LT(calls, all);
    EXPECT_NE(std::string(msg).find("control break"), std::string::npos) << msg;
    brk = 0;
    EXPECT_TRUE(tree_ok(t));
    EXPECT_EQ(cbclose(t), 1);
}

} // namespace
