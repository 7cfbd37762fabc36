// damage_test.cpp -- the real qvfl over databases damaged on purpose: a
// damaged database is never taken for a sound one. The checker (-c) names
// the damage; a load over it ends soon, with status 8 and a message, grows
// no file beyond what one commit could add, and leaves the word file of
// the last good run as it was. Only a damaged record, which a load never
// reads, lets a load go through: its word file is what the keys say, and
// the checker still names the record.
//
// Every damage is made by hand in the files of a small sound database the
// real loader built: the index file through the engine's block layout
// (cbtint.h), the data file through the store's (isamint.h).
#include "bytes.h"
#include "dirtest.h"
#include "cbtint.h"
#include "proc.h"
#include "tmpdir.h"
#include "wordfile.h"
#include "words.h"

#include <cstring>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

const std::string qvfl = QVFL_BIN;

// Hole keys are binary: compared byte for byte, as the store does.
int exact(const void *k1, std::int16_t l1, const void *k2, std::int16_t l2)
{
    int c = std::memcmp(k1, k2, static_cast<std::size_t>(l1 < l2 ? l1 : l2));
    return c != 0 ? (c < 0 ? -1 : 1) : l1 == l2 ? 0 : (l1 < l2 ? -1 : 1);
}

// The index file's bytes as blocks.
struct IdxFile {
    std::string bytes;

    int bs() const { return get16(u(0)); }
    unsigned char *u(std::size_t off) { return reinterpret_cast<unsigned char *>(&bytes[off]); }
    const unsigned char *u(std::size_t off) const { return reinterpret_cast<const unsigned char *>(&bytes[off]); }
    unsigned char *blk(std::int32_t n) { return u(static_cast<std::size_t>(n) * static_cast<std::size_t>(bs())); }
    const unsigned char *blk(std::int32_t n) const
    {
        return u(static_cast<std::size_t>(n) * static_cast<std::size_t>(bs()));
    }
    std::int32_t nblocks() const { return static_cast<std::int32_t>(bytes.size() / static_cast<std::size_t>(bs())); }
    std::int32_t ctl(int off) const { return get32(u(static_cast<std::size_t>(off))); }
    void set_ctl(int off, std::int32_t v) { put32(u(static_cast<std::size_t>(off)), v); }
    // Block 0's check word over its twelve words, as a sound file has it.
    void fix_parity() { put16(u(CTL_PARITY), B_calc_parity(u(0), CTL_WORDS)); }
};

// A database damaged in ways the store itself does not see: the rebuild
// stops with a message that names the damage, and the word file of the
// last good run stays.
class DamagedDatabase : public DirTest {
protected:
    void SetUp() override
    {
        // 2,000 words in 512-byte blocks make a tree of three levels, with
        // ten nodes on the middle one: every level has neighbours to damage.
        put("in.txt", word_text(seeded_words(2000, 11), 9));
        put("none.txt", "");
        ProcResult r = run(qvfl, {"in.txt", "-fw"});
        ASSERT_EQ(r.status, 0) << r.out;
        words = loader_words(file("in.txt"));
        ASSERT_EQ(file("w"), word_file_bytes(words));
        for (const char *f : {"W.DB", "W.IDX", "w"})
            base[f] = file(f);
        idx.bytes = base["W.IDX"];
        // The levels of the tree, root first, each in chain order.
        for (std::int32_t n = idx.ctl(CTL_ROOT);;) {
            std::vector<std::int32_t> level;
            for (std::int32_t m = n; m != 0; m = right_blk(idx.blk(m)))
                level.push_back(m);
            levels.push_back(level);
            if (is_leaf(idx.blk(n)))
                break;
            n = low_blk(idx.blk(n));
        }
        ASSERT_EQ(static_cast<int>(levels.size()), get16(idx.u(CTL_HEIGHT)));
        ASSERT_GE(levels.size(), 3u);
        ASSERT_GE(levels[1].size(), 4u);
    }

    void fresh()
    {
        clear();
        put("none.txt", "");
        for (const auto &[f, bytes] : base)
            put(f, bytes);
    }

    // The position in the data file of the record of a word of len
    // letters, and its word: the body is the word, NUL, the length field
    // (len + 32), NUL.
    std::size_t record_of_length(std::size_t len, std::string *word)
    {
        for (const std::string &w : words)
            if (w.size() == len) {
                std::size_t at = base["W.DB"].find(w + '\0' + static_cast<char>(len + 32) + '\0');
                if (at != std::string::npos) {
                    *word = w;
                    return at;
                }
            }
        return std::string::npos;
    }

    // The rebuild of the database as it now is: status 8, the message (or
    // the engine's refusal, where the engine sees the damage first), and
    // the old word file.
    void expect_refused(const std::string &message, const std::string &engine = "")
    {
        ProcResult r = run_in_for(tmp.path(), {qvfl, "none.txt", "-fw"}, 30);
        EXPECT_EQ(r.status, 8) << (r.status == -1 ? "still running after 30 s\n" : "") << r.out;
        EXPECT_TRUE(r.out.find("\n" + message + "\nNo Isam error\n") != std::string::npos ||
                    (!engine.empty() && r.out.find("\n" + engine + "\n") != std::string::npos))
            << r.out;
        EXPECT_EQ(file("w"), base["w"]);
        EXPECT_FALSE(has("w.$$$"));
    }

    WordSet words;
    std::map<std::string, std::string> base;
    IdxFile idx;                                   // the sound index file
    std::vector<std::vector<std::int32_t>> levels; // its levels, root first
};

// One byte of a lenidx key changed, in its leaf: the word it gives is no
// word, or its length field gives another length. The rebuild writes what
// the keys say, so it is the key it refuses.
TEST_F(DamagedDatabase, AKeyThatIsNoWordStopsTheRebuild)
{
    std::string word;
    ASSERT_NE(record_of_length(5, &word), std::string::npos);
    // The key's text in its leaf: the index number, the length field and
    // its NUL, the word and its NUL. Interior nodes may hold a copy; the
    // walk reads the leaf's.
    const std::string text = std::string(1, static_cast<char>(word.size() + 32)) + '\0' + word + '\0';
    std::size_t at = std::string::npos;
    for (std::int32_t n : levels.back()) {
        const unsigned char *b = idx.blk(n);
        for (int i = 0; i < key_cnt(b); i++)
            if (key_len(b, i) == static_cast<int>(text.size()) + 1 &&
                std::memcmp(key_text(b, i) + 1, text.data(), text.size()) == 0)
                at = static_cast<std::size_t>(n) * static_cast<std::size_t>(idx.bs()) +
                     static_cast<std::size_t>(key_off(b, i)) + 1;
    }
    ASSERT_NE(at, std::string::npos);
    struct Case {
        const char *what;
        std::size_t off; // in the key's values
        char to;
        std::string shown; // the word as the message gives it
        int length;
    } cases[] = {
        {"a letter made an apostrophe", 4, '\'', word.substr(0, 2) + "'" + word.substr(3), 5},
        {"a letter made small", 2, static_cast<char>(word[0] | 0x20),
         std::string(1, static_cast<char>(word[0] | 0x20)) + word.substr(1), 5},
        {"a letter made a control byte", 6, '\x01', word.substr(0, 4) + "\\x01", 5},
        {"the length field one more", 0, static_cast<char>(word.size() + 33), word, 6},
        {"the length field one less", 0, static_cast<char>(word.size() + 31), word, 4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        fresh();
        IdxFile i = idx;
        i.bytes[at + c.off] = c.to;
        put("W.IDX", i.bytes);
        expect_refused("Record \"" + c.shown + "\" of length " + std::to_string(c.length) +
                       " is not a word; the word file was not rebuilt");
    }
}

// The index by length walked through a leaf chain that comes back on
// itself would give its words for ever.
TEST_F(DamagedDatabase, ALeafChainThatRunsBackStopsTheRebuild)
{
    // The index number of lenidx, from its descriptor in the catalogue,
    // then the leaves that hold only keys of lenidx, in chain order.
    int lenidx = -1;
    std::vector<std::int32_t> leaves;
    for (std::int32_t n : levels.back()) {
        const unsigned char *b = idx.blk(n);
        int cnt = key_cnt(b);
        for (int i = 0; i < cnt; i++)
            if (key_len(b, i) > 7 && key_text(b, i)[0] == 0 &&
                std::memcmp(key_text(b, i) + 1, "lenidx", 7) == 0)
                lenidx = item_of(b, i);
        if (cnt > 0 && key_text(b, 0)[0] == lenidx && key_text(b, cnt - 1)[0] == lenidx)
            leaves.push_back(n);
    }
    ASSERT_GT(lenidx, 0);
    ASSERT_GE(leaves.size(), 3u);
    // A lenidx key: the index number, the length field and its NUL, the word.
    auto word = [&](std::int32_t n, int i) {
        return std::string(reinterpret_cast<const char *>(key_text(idx.blk(n), i)) + 3);
    };
    struct Case {
        const char *what;
        std::int32_t leaf, to;
    } cases[] = {
        {"a later leaf links back to an earlier one", leaves[2], leaves[0]},
        {"a leaf links to itself", leaves[1], leaves[1]},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        fresh();
        IdxFile i = idx;
        set_right_blk(i.blk(c.leaf), c.to);
        put("W.IDX", i.bytes);
        expect_refused("Index lenidx is out of order: \"" + word(c.to, 0) + "\" after \"" +
                           word(c.leaf, key_cnt(idx.blk(c.leaf)) - 1) + "\"; the word file was not rebuilt",
                       "Could not open word index handle\nIsam index file possibly corrupted");
    }
}

// Damage of every part of both files, each case on a fresh copy of the
// sound database. The checker names it, and a load of new words over it
// is refused in bounded time without spreading it: no file grows past one
// commit's worth, the word file stays, no temporary file is left. Damage
// in a record's bytes is not the load's to see: it goes through, and the
// checker names the record after it as before.
TEST_F(DamagedDatabase, EveryDamageIsNamedAndNoLoadSpreadsIt)
{
    const std::vector<std::int32_t> &leaves = levels.back();
    const std::int32_t root = levels[0][0];
    const int bs = idx.bs();
    const std::int32_t nblk = idx.nblocks();
    ASSERT_EQ(idx.ctl(CTL_LAST), nblk - 1);

    // The catalogue's descriptors: the leaf and entry of each index's.
    struct Desc {
        std::int32_t leaf = 0;
        int i = -1;
        std::int32_t number = 0;
    };
    std::map<std::string, Desc> cat;
    for (std::int32_t n : leaves) {
        const unsigned char *b = idx.blk(n);
        for (int i = 0; i < key_cnt(b); i++)
            if (key_len(b, i) > 1 && key_text(b, i)[0] == 0)
                cat[reinterpret_cast<const char *>(key_text(b, i)) + 1] = {n, i, item_of(b, i)};
    }
    ASSERT_EQ(cat.count("widx"), 1u);
    ASSERT_EQ(cat.count("lenidx"), 1u);

    std::string word5;
    const std::size_t rec5 = record_of_length(5, &word5);
    ASSERT_NE(rec5, std::string::npos);

    struct Files {
        IdxFile idx;
        std::string db;
    };
    struct Case {
        std::string what;
        std::function<void(Files &)> damage;
        std::string check; // in what qvfl -c prints
        std::string load;  // in what the load prints, when it is refused
        bool loads = false; // the damage lies in a record the load never
                            // reads: it commits its words and writes the
                            // word file the keys give
    };
    auto N = [](long n) { return std::to_string(n); };
    const std::string index_refused = "\nCould not open word index handle\nIsam index file possibly corrupted\n";
    std::string small5 = word5;
    small5[2] = static_cast<char>(small5[2] | 0x20);
    // The node whose entries are damaged: a leaf in the middle of the chain,
    // where the load's searches go too.
    const std::int32_t mid = leaves[leaves.size() / 2];
    auto on_leaf = [&](std::function<void(unsigned char *)> f) { return [=](Files &x) { f(x.idx.blk(mid)); }; };
    std::vector<Case> cases = {
        {"the root names the last leaf", [&](Files &x) { x.idx.set_ctl(CTL_ROOT, leaves.back()); },
         "leaf " + N(leaves.back()) + " lies at depth 1, not at the height 3", index_refused},
        {"a leaf links right to block 1", [&](Files &x) { set_right_blk(x.idx.blk(leaves[5]), 1); },
         "block " + N(leaves[5]) + ": right_blk is 1, expected " + N(leaves[6]), index_refused},
        {"a leaf links right to an earlier leaf", [&](Files &x) { set_right_blk(x.idx.blk(leaves[10]), leaves[3]); },
         "block " + N(leaves[10]) + ": right_blk is " + N(leaves[3]) + ", expected " + N(leaves[11]), index_refused},
        {"a leaf links right to itself", [&](Files &x) { set_right_blk(x.idx.blk(leaves[7]), leaves[7]); },
         "block " + N(leaves[7]) + ": right_blk is " + N(leaves[7]) + ", expected " + N(leaves[8]), index_refused},
        {"a leaf links left to itself", [&](Files &x) { set_left_blk(x.idx.blk(leaves[7]), leaves[7]); },
         "block " + N(leaves[7]) + ": left_blk is " + N(leaves[7]) + ", expected " + N(leaves[6]), index_refused},
        {"the root links right to itself", [&](Files &x) { set_right_blk(x.idx.blk(root), root); },
         "block " + N(root) + ": right_blk is " + N(root) + " at the end of level 1", index_refused},
        {"a child link names the root", [&](Files &x) { set_child_blk(x.idx.blk(levels[1][2]), 0, root); },
         "block " + N(root) + " is reached twice", index_refused},
        {"a low link names the root", [&](Files &x) { set_low_blk(x.idx.blk(levels[1][2]), root); },
         "block " + N(root) + " is reached twice", index_refused},
        {"the root's child names a node of its own level", [&](Files &x) { set_child_blk(x.idx.blk(root), 0, root); },
         "block " + N(root) + " is reached twice", index_refused},
        {"the first leaf is the second", [&](Files &x) { x.idx.set_ctl(CTL_FIRST_LEAF, leaves[1]); },
         "block 0: first_leaf is " + N(leaves[1]) + ", the leftmost leaf is " + N(leaves[0]), index_refused},
        {"the first leaf is the root", [&](Files &x) { x.idx.set_ctl(CTL_FIRST_LEAF, root); },
         "block 0: first_leaf is " + N(root) + ", the leftmost leaf is " + N(leaves[0]), index_refused},
        {"the first leaf is the last", [&](Files &x) { x.idx.set_ctl(CTL_FIRST_LEAF, leaves.back()); },
         "block 0: first_leaf is " + N(leaves.back()) + ", the leftmost leaf is " + N(leaves[0]), index_refused},
        {"the last leaf is the first", [&](Files &x) { x.idx.set_ctl(CTL_LAST_LEAF, leaves[0]); },
         "block 0: last_leaf is " + N(leaves[0]) + ", the rightmost leaf is " + N(leaves.back()), index_refused},
        {"last_blk is 0x7fffffff", [&](Files &x) { x.idx.set_ctl(CTL_LAST, 0x7fffffff); },
         "block 0 gives last_blk 2147483647, but the file holds blocks 0 to " + N(nblk - 1), index_refused},
        {"last_blk is 100000", [&](Files &x) { x.idx.set_ctl(CTL_LAST, 100000); },
         "block 0 gives last_blk 100000, but the file holds blocks 0 to " + N(nblk - 1), index_refused},
        {"last_blk is one more than the file has", [&](Files &x) { x.idx.set_ctl(CTL_LAST, nblk); },
         "block 0 gives last_blk " + N(nblk) + ", but the file holds blocks 0 to " + N(nblk - 1), index_refused},
        {"the free chain names a live leaf", [&](Files &x) { x.idx.set_ctl(CTL_FREE, leaves[4]); },
         "block " + N(leaves[4]) + " on the free chain is reached twice", index_refused},
        {"a key's text begins at the block's end", on_leaf([=](unsigned char *b) { set_key_off(b, 1, bs); }),
         "block " + N(mid) + " has a key text outside the text area", index_refused},
        {"a key's text runs past the block's end",
         on_leaf([=](unsigned char *b) { set_key_len(b, key_cnt(b) - 1, 40); }),
         "block " + N(mid) + " has a key text outside the text area", index_refused},
        {"a key's text overlaps the one before",
         on_leaf([](unsigned char *b) { set_key_off(b, 1, key_off(b, 0) + 1); }),
         "block " + N(mid) + ": entries 1 and 2 are not in ascending order", index_refused},
        {"a key's offset is negative", on_leaf([](unsigned char *b) { set_key_off(b, 1, -4); }),
         "block " + N(mid) + " has a key text outside the text area", index_refused},
        {"a key's length is negative", on_leaf([](unsigned char *b) { set_key_len(b, 1, -1); }),
         "block " + N(mid) + " has a key text outside the text area", index_refused},
        {"a key's length is 0x7fff", on_leaf([](unsigned char *b) { set_key_len(b, 1, 0x7fff); }),
         "block " + N(mid) + " has a key text outside the text area", index_refused},
        {"a node's key count is past its entries", on_leaf([](unsigned char *b) { set_key_cnt(b, 0x7fff); }),
         "block " + N(mid) + " has more entries than fit below key_start", index_refused},
        {"a node's key count is negative", on_leaf([](unsigned char *b) { set_key_cnt(b, -5); }),
         "block " + N(mid) + " has a negative key_cnt", index_refused},
        {"a node's texts begin inside its entries", on_leaf([](unsigned char *b) { set_key_start(b, 20); }),
         "block " + N(mid) + " has more entries than fit below key_start", index_refused},
        {"an interior node's key text lies past the block",
         [&](Files &x) { set_key_off(x.idx.blk(levels[1][3]), 0, bs + 100); },
         "block " + N(levels[1][3]) + " has a key text outside the text area", index_refused},
        {"widx's index number is 254", [&](Files &x) { set_item(x.idx.blk(cat["widx"].leaf), cat["widx"].i, 254); },
         "Catalogue: index \"widx\" has the number 254, not one of 1 to 64", index_refused},
        {"widx's index number is 65", [&](Files &x) { set_item(x.idx.blk(cat["widx"].leaf), cat["widx"].i, 65); },
         "Catalogue: index \"widx\" has the number 65, not one of 1 to 64", index_refused},
        {"widx's index number is lenidx's",
         [&](Files &x) { set_item(x.idx.blk(cat["widx"].leaf), cat["widx"].i, cat["lenidx"].number); },
         "Catalogue: index \"widx\" has the number " + N(cat["lenidx"].number) + ", which is \"lenidx\"'s",
         index_refused},
        {"a record's letter made small", [&](Files &x) { x.db[rec5 + 2] = static_cast<char>(x.db[rec5 + 2] | 0x20); },
         "Record \"" + small5 + "\" at " + N(static_cast<long>(rec5) - 2) + ": not a word of 2 to 24 letters A-Z", "",
         true},
        {"the data file's names run past its end",
         [](Files &x) { put16(reinterpret_cast<unsigned char *>(&x.db[0]), 0x7fff); },
         "Cannot open database w: Data file header is damaged", "\nData file header is damaged\n"},
        {"the data file has three fields", [](Files &x) { put16(reinterpret_cast<unsigned char *>(&x.db[2]), 3); },
         "Cannot open database w: Data file header is damaged", "\nData file header is damaged\n"},
        {"the data file has no fields", [](Files &x) { put16(reinterpret_cast<unsigned char *>(&x.db[2]), 0); },
         "Cannot open database w: Data file header is damaged", "\nData file header is damaged\n"},
        {"the data file's first field is not word", [](Files &x) { x.db[4] = 'x'; },
         "Not a word database: its fields are not word and length",
         "\nNot a word database: its fields are not word and length\n"},
        {"the data file's header is cut", [](Files &x) { x.db.resize(3); },
         "Cannot open database w: Data file header is damaged", "\nData file header is damaged\n"},
    };
    // Cycles along every level but the root's: the last node links round
    // to the first, a node links to itself both ways.
    for (std::size_t d = 1; d < levels.size(); d++) {
        const std::vector<std::int32_t> &lv = levels[d];
        std::string at = "level " + std::to_string(d) + ": ";
        cases.push_back({at + "the last node links right to the first",
                         [=](Files &x) { set_right_blk(x.idx.blk(lv.back()), lv[0]); },
                         "block " + N(lv.back()) + ": right_blk is " + N(lv[0]) + " at the end of level " + N(d + 1),
                         index_refused});
        cases.push_back({at + "a node links right to an earlier one",
                         [=](Files &x) { set_right_blk(x.idx.blk(lv[3]), lv[1]); },
                         "block " + N(lv[3]) + ": right_blk is " + N(lv[1]) + ", expected " + N(lv[4]), index_refused});
        cases.push_back({at + "the first node links left to the last",
                         [=](Files &x) { set_left_blk(x.idx.blk(lv[0]), lv.back()); },
                         "block " + N(lv[0]) + ": left_blk is " + N(lv.back()) + ", expected 0", index_refused});
    }
    // The blind spot of a descent: a child link naming a node of the right
    // level in another subtree. A descent meets a leaf where it expects
    // one; only the walk along the level sees the leaf out of its place.
    const std::int32_t moved = child_blk(idx.blk(levels[1][6]), 1);
    cases.push_back({"a child link names a leaf of another subtree",
                     [&](Files &x) { set_child_blk(x.idx.blk(levels[1][2]), 1, moved); },
                     "block " + N(moved) + ": left_blk is " + N(left_blk(idx.blk(moved))) + ", expected " +
                         N(child_blk(idx.blk(levels[1][2]), 0)),
                     index_refused});
    // A free chain that runs round: two released blocks after the last,
    // each naming the other.
    cases.push_back({"the free chain runs round",
                     [&](Files &x) {
                         x.idx.bytes.append(2 * static_cast<std::size_t>(bs), '\0');
                         set_left_blk(x.idx.blk(nblk), nblk + 1);
                         set_left_blk(x.idx.blk(nblk + 1), nblk);
                         x.idx.set_ctl(CTL_LAST, nblk + 1);
                         x.idx.set_ctl(CTL_FREE, nblk);
                     },
                     "block " + N(nblk) + " on the free chain is reached twice", index_refused});
    cases.push_back({"a released block links to itself on the free chain",
                     [&](Files &x) {
                         x.idx.bytes.append(static_cast<std::size_t>(bs), '\0');
                         set_left_blk(x.idx.blk(nblk), nblk);
                         x.idx.set_ctl(CTL_LAST, nblk);
                         x.idx.set_ctl(CTL_FREE, nblk);
                     },
                     "block " + N(nblk) + " on the free chain is reached twice", index_refused});

    // A hole that both files agree on, over two live records: the data
    // file's slot says so, and the hole's keys by position and by size are
    // in the index file (put there through the engine, in this process),
    // while the records' own keys still name them.
    cases.push_back(
        {"a hole over two live records, in both files",
         [&](Files &x) {
             const std::int32_t p = static_cast<std::int32_t>(rec5) - 2;
             unsigned char *d = reinterpret_cast<unsigned char *>(&x.db[0]);
             const std::int16_t n1 = get16(d + p), n2 = get16(d + p + 2 + n1);
             const std::int16_t size = static_cast<std::int16_t>(n1 + 2 + n2);
             put16(d + p, -size);
             const unsigned char bypos[] = {0xFE, static_cast<unsigned char>(p >> 24),
                                            static_cast<unsigned char>(p >> 16), static_cast<unsigned char>(p >> 8),
                                            static_cast<unsigned char>(p)};
             const unsigned char bysize[] = {0xFF, static_cast<unsigned char>(size >> 8),
                                             static_cast<unsigned char>(size)};
             const std::string path = tmp.at("hole.idx");
             write_file(path, x.idx.bytes);
             ASSERT_EQ(cbinit(8, 512), 1);
             cbt_tree *t = cbopen(path.c_str(), exact);
             ASSERT_NE(t, nullptr);
             EXPECT_EQ(cbinsert(t, bypos, sizeof bypos, size, 0), 1);
             EXPECT_EQ(cbinsert(t, bysize, sizeof bysize, p, 0), 1);
             EXPECT_EQ(cbclose(t), 1);
             EXPECT_EQ(cbexit(), 1);
             x.idx.bytes = read_file(path);
             fs::remove(path);
         },
         "widx entry \"" + word5 + "\" names " + N(static_cast<long>(rec5) - 2) + ", which is a hole", index_refused});

    // The words loaded over each damaged copy: spread over the tree, so
    // that the searches and insertions reach every part of it.
    const std::string text = word_text(seeded_words(40, 97), 9);
    const WordSet added = loader_words(text);
    // What a load of them may add, committed, to each file: a record of
    // at most 2 + 24 + 1 + 2 bytes per word; two keys per word, each of
    // which splits at most one node on each level and may make a new
    // root. A load that is refused adds nothing, one that goes through
    // commits its words; more than this is a load that went on past the
    // damage.
    const std::size_t db_bound = added.size() * 29;
    const std::size_t idx_bound = added.size() * 2 * (levels.size() + 1) * static_cast<std::size_t>(bs);

    // The check word set anew is the one a sound file has: only the damage
    // differs from the sound copy.
    IdxFile same = idx;
    same.fix_parity();
    ASSERT_TRUE(same.bytes == idx.bytes);

    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        fresh();
        Files x{idx, base["W.DB"]};
        c.damage(x);
        x.idx.fix_parity();
        put("W.IDX", x.idx.bytes);
        put("W.DB", x.db);
        put("new.txt", text);

        ProcResult chk = run_in_for(tmp.path(), {qvfl, "-c", "-fw"}, 10);
        EXPECT_NE(chk.status, 0) << "-c found nothing\n" << chk.out;
        EXPECT_NE(chk.status, -1) << "-c still running after 10 s\n" << chk.out;
        EXPECT_NE(chk.out.find(c.check), std::string::npos) << chk.out;
        EXPECT_TRUE(file("W.IDX") == x.idx.bytes) << "-c changed the index file";
        EXPECT_TRUE(file("W.DB") == x.db) << "-c changed the data file";

        ProcResult ld = run_in_for(tmp.path(), {qvfl, "new.txt", "-fw"}, 10);
        if (c.loads) {
            EXPECT_EQ(ld.status, 0) << (ld.status == -1 ? "still running after 10 s\n" : "") << ld.out;
            EXPECT_LE(fs::file_size(tmp.at("W.IDX")), x.idx.bytes.size() + idx_bound);
            EXPECT_LE(fs::file_size(tmp.at("W.DB")), x.db.size() + db_bound);
            WordSet all = words;
            all.insert(added.begin(), added.end());
            EXPECT_TRUE(file("w") == word_file_bytes(all)) << "the word file is not what the keys say";
            // The checker's rebuild reads the records: it still names the
            // damaged one, and sees the word file part from them there.
            ProcResult after = run_in_for(tmp.path(), {qvfl, "-c", "-fw"}, 10);
            EXPECT_EQ(after.status, 8) << after.out;
            EXPECT_NE(after.out.find(c.check), std::string::npos) << after.out;
            EXPECT_NE(after.out.find("Word file w differs from a rebuild"), std::string::npos) << after.out;
        } else {
            EXPECT_EQ(ld.status, 8) << (ld.status == -1 ? "still running after 10 s\n" : "") << ld.out;
            EXPECT_NE(ld.out.find(c.load), std::string::npos) << ld.out;
            EXPECT_TRUE(file("W.IDX") == x.idx.bytes) << "the load changed the index file";
            EXPECT_TRUE(file("W.DB") == x.db) << "the load changed the data file";
            EXPECT_TRUE(file("w") == base["w"]) << "the word file changed";
        }
        EXPECT_FALSE(has("W.JNL"));
        EXPECT_FALSE(has("w.$$$"));
    }
}

} // namespace
