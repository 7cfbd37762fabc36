// cbtfix.h -- shared fixture of the engine tests: a started engine in a
// short temporary directory, and trees built block by block through the
// pool (laid out with B_init_leaf, B_init_node and B_addkey_here, so that a
// test fixes the exact shape it needs).
#pragma once

#include "blockint.h"
#include "cbtint.h"
#include "faults.h"
#include "tmpdir.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

struct Ent {
    std::string key;
    std::int32_t item;
    bool operator==(const Ent &o) const { return key == o.key && item == o.item; }
};

inline std::ostream &operator<<(std::ostream &os, const Ent &e)
{
    return os << e.key << "/" << e.item;
}

// The engine started with `bufs` buffers of `size` bytes, inside a fresh
// working directory; everything is shut down afterwards.
class Engine : public ::testing::Test {
protected:
    TempDir dir;
    InDir in{dir.path()};
    int bufs = 8;
    int size = 512;

    void SetUp() override { ASSERT_EQ(cbinit(static_cast<std::int16_t>(bufs), static_cast<std::int16_t>(size)), 1); }
    void TearDown() override
    {
        if (B_cbtpool)
            cbexit();
        // Nothing of the engine may outlive it.
        EXPECT_EQ(B_valid_trees, nullptr);
        EXPECT_EQ(B_valid_ctls, nullptr);
    }
};

// Compare functions that call keys of different lengths equal (any
// consistent order is allowed to a handle).
inline int fold_upper(unsigned char c)
{
    return c >= 'a' && c <= 'z' ? c - ('a' - 'A') : c;
}

// The first byte alone decides, its letter folded; the empty key is lowest.
inline int first_byte_cmp(const void *key1, std::int16_t len1, const void *key2, std::int16_t len2)
{
    if (len1 == 0 || len2 == 0)
        return (len1 != 0) - (len2 != 0);
    int a = fold_upper(*static_cast<const unsigned char *>(key1));
    int b = fold_upper(*static_cast<const unsigned char *>(key2));
    return (a > b) - (a < b);
}

// Letters folded, '_' left out: "", "_" and "__" are one key, "a_b" is "AB".
inline int skip_cmp(const void *key1, std::int16_t len1, const void *key2, std::int16_t len2)
{
    auto *a = static_cast<const unsigned char *>(key1), *b = static_cast<const unsigned char *>(key2);
    int i = 0, j = 0;
    for (;;) {
        while (i < len1 && a[i] == '_')
            i++;
        while (j < len2 && b[j] == '_')
            j++;
        if (i == len1 || j == len2)
            return (i < len1) - (j < len2);
        int x = fold_upper(a[i++]), y = fold_upper(b[j++]);
        if (x != y)
            return x < y ? -1 : 1;
    }
}

// A key info over key bytes that outlive it (the record does not copy them),
// standing for a caller's own new entry: it shares the text of a key equal
// to it by the compare function and as long as it.
inline cbt_keyinfo ki_of(const std::string &k, std::int32_t item, std::int32_t child = 0, std::int16_t dup_ok = 1)
{
    return cbt_keyinfo{k.data(), static_cast<std::int16_t>(k.size()), item, dup_ok, child, 1};
}
inline cbt_keyinfo ki_of(const char *k, std::int32_t item, std::int32_t child = 0, std::int16_t dup_ok = 1)
{
    return cbt_keyinfo{k, static_cast<std::int16_t>(std::strlen(k)), item, dup_ok, child, 1};
}
cbt_keyinfo ki_of(std::string &&, std::int32_t, std::int32_t = 0, std::int16_t = 1) = delete;

// Pin block n (asserting it can be), and unpin it changed.
inline unsigned char *pin(cbt_tree *t, std::int32_t n)
{
    auto *b = static_cast<unsigned char *>(get_blk(t->ctl->blkfile, n));
    EXPECT_NE(b, nullptr) << "block " << n;
    return b;
}
inline void unpin(cbt_tree *t, unsigned char *b, bool changed = true)
{
    if (changed)
        EXPECT_EQ(put_blk(t->ctl->blkfile, b, 0), 1);
    else
        EXPECT_EQ(rlse_blk(t->ctl->blkfile, b), 1);
}

// The entries of a pinned node, keys as stored.
inline std::vector<Ent> entries_of(const unsigned char *b)
{
    std::vector<Ent> out;
    for (int i = 0; i < n_entries(b); i++)
        out.push_back({std::string(reinterpret_cast<const char *>(key_text(b, i)),
                                   static_cast<std::size_t>(key_len(b, i))),
                       item_of(b, i)});
    return out;
}

// The entries of block n of the tree.
inline std::vector<Ent> leaf_entries(cbt_tree *t, std::int32_t n)
{
    unsigned char *b = pin(t, n);
    std::vector<Ent> out = entries_of(b);
    unpin(t, b, false);
    return out;
}

// Blocks 1 to last_blk of the tree file, as the pool has them.
inline std::vector<std::string> file_blocks(cbt_tree *t)
{
    std::vector<std::string> out;
    for (std::int32_t n = 1; n <= t->ctl->last_blk; n++) {
        unsigned char *b = pin(t, n);
        out.emplace_back(reinterpret_cast<const char *>(b), static_cast<std::size_t>(t->ctl->blk_size));
        unpin(t, b, false);
    }
    return out;
}

// A new block at the end of the file, pinned and zero-filled.
inline unsigned char *new_block(cbt_tree *t, std::int32_t *n)
{
    *n = ++t->ctl->last_blk;
    auto *b = static_cast<unsigned char *>(empty_blk(t->ctl->blkfile, *n));
    EXPECT_NE(b, nullptr);
    return b;
}

// A new block at the end of the file released at once: the head of the
// free chain (which must be empty). Its number.
inline std::int32_t release_new_block(cbt_tree *t)
{
    std::int32_t n;
    unsigned char *b = new_block(t, &n);
    set_left_blk(b, 0);
    EXPECT_EQ(put_blk(t->ctl->blkfile, b, 1), 1);
    t->ctl->free_blk = n;
    return n;
}

// The checker's verdict, with its message on failure. The walk a writer
// makes at its open must pass every tree the full check passes.
inline ::testing::AssertionResult tree_ok(cbt_tree *t)
{
    char msg[200];
    if (cbcheck(t, msg, sizeof msg) != 1)
        return ::testing::AssertionFailure() << msg;
    if (cbcheckshape(t, msg, sizeof msg) != 1)
        return ::testing::AssertionFailure() << "cbcheckshape: " << msg;
    return ::testing::AssertionSuccess();
}

// Lay out a tree over the given leaves: interior levels of up to `fan`
// children each, every separator the low key of its child. The leaves are
// given in order; the result is the root. The blocks are written through.
inline std::int32_t build_tree(cbt_tree *t, const std::vector<std::vector<Ent>> &leaves, int fan = 3)
{
    cbt_ctl *c = t->ctl;
    std::int16_t bs = c->blk_size;
    struct Node {
        std::int32_t blk;
        Ent low;
    };
    std::vector<Node> level;
    std::int32_t first = c->last_blk + 1;
    for (std::size_t i = 0; i < leaves.size(); i++) {
        std::int32_t n;
        unsigned char *b = new_block(t, &n);
        std::int32_t left = i ? n - 1 : 0, right = i + 1 < leaves.size() ? n + 1 : 0;
        B_init_leaf(b, left, right, bs);
        for (const Ent &e : leaves[i]) {
            cbt_keyinfo ki = ki_of(e.key, e.item);
            EXPECT_EQ(B_addkey_here(t, &ki, b, key_cnt(b)), 1);
        }
        EXPECT_EQ(put_blk(c->blkfile, b, 1), 1);
        level.push_back({n, leaves[i].empty() ? Ent{"", 0} : leaves[i][0]});
    }
    c->first_leaf = first;
    c->last_leaf = level.back().blk;
    c->height = 1;
    while (level.size() > 1) {
        std::vector<Node> up;
        std::size_t groups = (level.size() + fan - 1) / fan;
        std::int32_t base = c->last_blk + 1;
        for (std::size_t g = 0; g < groups; g++) {
            std::int32_t n;
            unsigned char *b = new_block(t, &n);
            std::size_t from = g * fan, to = std::min(level.size(), from + fan);
            B_init_node(b, level[from].blk, g ? base + g - 1 : 0, g + 1 < groups ? base + g + 1 : 0, bs);
            set_key_cnt(b, 0);
            for (std::size_t k = from + 1; k < to; k++) {
                cbt_keyinfo ki = ki_of(level[k].low.key, level[k].low.item, level[k].blk);
                EXPECT_EQ(B_addkey_here(t, &ki, b, key_cnt(b)), 1);
            }
            EXPECT_EQ(put_blk(c->blkfile, b, 1), 1);
            up.push_back({n, level[from].low});
        }
        level = up;
        c->height++;
    }
    c->root_blk = level[0].blk;
    EXPECT_TRUE(tree_ok(t)) << "as built";
    return c->root_blk;
}

// Leaves of `per` entries each over keys K000, K001, ... (item = index).
inline std::vector<std::vector<Ent>> run_of(int n, int per)
{
    std::vector<std::vector<Ent>> leaves;
    char buf[16];
    for (int i = 0; i < n; i++) {
        if (i % per == 0)
            leaves.emplace_back();
        std::snprintf(buf, sizeof buf, "K%03d", i);
        leaves.back().push_back({buf, i});
    }
    return leaves;
}

// Every entry from a walk with cbnext from before the first entry.
inline std::vector<Ent> walk_forward(cbt_tree *t)
{
    std::vector<Ent> out;
    B_cur_off(t, CUR_BEFORE);
    std::int32_t item;
    while (cbnext(t, &item) == 1) {
        std::int16_t len = 0;
        EXPECT_EQ(cbkeylen(t, &len), 1);
        std::string k(static_cast<std::size_t>(len) + 1, '\0');
        EXPECT_EQ(cbkey(t, k.data(), static_cast<std::int16_t>(len + 1)), 1);
        k.resize(static_cast<std::size_t>(len));
        out.push_back({k, item});
        if (out.size() > 100000)
            break;
    }
    return out;
}

inline std::vector<Ent> flat(const std::vector<std::vector<Ent>> &leaves)
{
    std::vector<Ent> out;
    for (auto &l : leaves)
        out.insert(out.end(), l.begin(), l.end());
    return out;
}

// The engine and one tree file T.IDX of 64-byte blocks, made afresh.
class Tree64 : public Engine {
protected:
    cbt_tree *t = nullptr;
    void SetUp() override
    {
        Engine::SetUp();
        t = cbcreate("T.IDX", nullptr, 64);
        ASSERT_NE(t, nullptr);
    }
};
