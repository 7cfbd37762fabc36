// records_test.cpp -- records, holes, index keys and index definition.
#include "bytes.h"
#include "cbt.h"
#include "isam.h"
#include "isamfix.h"
#include "isamint.h"
#include "tmpdir.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {


// One index entry. In a size key the item is the hole's position; in a position key it is the
// hole's size.
struct Key {
    std::string bytes;
    std::int32_t item;
    bool operator==(const Key &o) const { return bytes == o.bytes && item == o.item; }
};

// Lets a failed comparison show key bytes in hex, since they hold NULs and prefixes that do not
// print. std::dec comes back before the item, or positions would print in hex too.
std::ostream &operator<<(std::ostream &os, const Key &k)
{
    os << "{";
    for (unsigned char c : k.bytes)
        os << std::hex << static_cast<int>(c) << " ";
    return os << std::dec << "/ " << k.item << "}";
}

std::vector<Key> keys_with(Db_Handle *db, unsigned char prefix)
{
    std::vector<Key> v;
    for (const auto &[k, item] : tree_entries(db->ifname, prefix))
        v.push_back({k, item});
    return v;
}

// Only the size goes into the key bytes, so two holes of equal size share them and differ in the
// item alone.
Key size_key(int size, std::int32_t pos)
{
    unsigned char k[3];
    I_sizekey(static_cast<std::int16_t>(size), k);
    return {std::string(reinterpret_cast<char *>(k), 3), pos};
}

Key off_key(std::int32_t pos, int size)
{
    unsigned char k[5];
    I_offkey(pos, k);
    return {std::string(reinterpret_cast<char *>(k), 5), size};
}

class Records : public StoreTest {
protected:
    void SetUp() override
    {
        char *fields[] = {f_word, f_length, nullptr};
        db = static_cast<Db_Handle *>(icreate_db("words", 512, fields));
        ASSERT_NE(db, nullptr) << isammsg(isam_errno);
        char *widx[] = {f_word, nullptr};
        char *lenidx[] = {f_length, f_word, nullptr};
        ASSERT_EQ(imkindex(db, "widx", widx), 1);
        ASSERT_EQ(imkindex(db, "lenidx", lenidx), 1);
        ixh = ihandle(db, "widx");
        lenixh = ihandle(db, "lenidx");
        phys = ihandle(db, "Physical Index");
        ASSERT_TRUE(ixh && lenixh && phys);
    }
    // Add a word as the loader does.
    void add(const std::string &w, void *index = nullptr)
    {
        char word[64], len[2] = {static_cast<char>(w.size() + 32), '\0'};
        std::strcpy(word, w.c_str());
        char *rec[] = {word, len, nullptr};
        EXPECT_EQ(iaddrec(db, index, rec), 1) << w << ": " << isammsg(isam_errno);
    }

    // The words of an index walk, first to last.
    std::vector<std::string> walk(void *index)
    {
        std::vector<std::string> v;
        char buf[35];
        char *flds[5];
        // The fields point into buf, which the next igetrec overwrites, so each word is copied
        // into v at once. Any result but 1, such as -3 past the last record, ends the walk.
        for (int r = ifindhead(db, index); r == 1; r = ifindnext(db, index)) {
            EXPECT_EQ(igetrec(db, index, flds, buf, 30), 1);
            v.push_back(flds[0] ? flds[0] : "<null>");
        }
        return v;
    }

    std::string data() { return host_file(tmp.at("WORDS.DB")); }

    Db_Handle *db = nullptr;
    void *ixh = nullptr, *lenixh = nullptr, *phys = nullptr;
};

// The index file says it is whole only once the records its entries name
// are on the disk: after a flush of the database, the data file as the
// host has it holds every record added.
TEST_F(Records, FlushPutsTheRecordsOnTheDiskBeforeTheIndexSaysItIsWhole)
{
    for (const char *w : {"CAT", "DOG", "BIRD"})
        add(w);
    ASSERT_EQ(iflush_db(db), 1);
    std::string d = read_file(tmp.at("WORDS.DB")); // no flush of the platform
    // The literals are split after each length because a hex escape takes in every hex digit that
    // follows, here the CA of CAT. The count is given because the text holds NULs: slots of 8, 8
    // and 9 bytes make 25.
    EXPECT_EQ(d.substr(16), std::string("\x06\x00" "CAT\0#\0" "\x06\x00" "DOG\0#\0" "\x07\x00" "BIRD\0$\0", 25));
}

// Records added in one index's order, their other keys after: the same
// records and keys as iaddrec gives. Until the caller says every record
// has its keys, a flush commits nothing and gives the changes up.
TEST_F(Records, RecordsAddedInOneIndexHaveTheirOtherKeysLaterAndCommitOnlyThen)
{
    const std::vector<std::string> words = {"BIRD", "CAT", "DOG", "EMU"};
    auto add_in = [&](bool pair) {
        std::vector<std::int32_t> pos;
        for (const std::string &w : words) {
            char word[64], len[2] = {static_cast<char>(w.size() + 32), '\0'};
            std::strcpy(word, w.c_str());
            char *rec[] = {word, len, nullptr};
            std::int32_t p = 0;
            EXPECT_EQ(iaddrec_in(db, ixh, rec, &p), 1) << isammsg(isam_errno);
            pos.push_back(p);
        }
        if (!pair)
            return;
        for (std::size_t i = 0; i < words.size(); i++) {
            char word[64], len[2] = {static_cast<char>(words[i].size() + 32), '\0'};
            std::strcpy(word, words[i].c_str());
            char *rec[] = {word, len, nullptr};
            EXPECT_EQ(iaddkey(db, lenixh, rec, pos[i]), 1) << isammsg(isam_errno);
        }
        EXPECT_EQ(ipaired_db(db), 1);
    };
    ASSERT_EQ(iflush_db(db), 1);
    add_in(false);
    EXPECT_EQ(walk(ixh), words);
    EXPECT_EQ(walk(lenixh), std::vector<std::string>{});
    // The flush gives the records up: the database is its last commit,
    // without a record, and takes no more changes.
    EXPECT_EQ(iflush_db(db), -1);
    ASSERT_EQ(iclose_db(db), -1);
    db = static_cast<Db_Handle *>(iopen_db("words"));
    ASSERT_NE(db, nullptr) << isammsg(isam_errno);
    ixh = ihandle(db, "widx");
    lenixh = ihandle(db, "lenidx");
    phys = ihandle(db, "Physical Index");
    EXPECT_EQ(walk(phys), std::vector<std::string>{});
    EXPECT_EQ(walk(ixh), std::vector<std::string>{});

    add_in(true);
    ASSERT_EQ(iflush_db(db), 1);
    EXPECT_EQ(walk(lenixh), (std::vector<std::string>{"CAT", "DOG", "EMU", "BIRD"}));
    EXPECT_EQ(store_problems(db), std::vector<std::string>{});
    // The same words through iaddrec, in the same order, into a database
    // beside it: the same records and keys.
    const std::vector<Key> keys_in = keys_with(db, 1), len_in = keys_with(db, 2);
    const std::string data_in = data();
    ASSERT_EQ(iclose_db(db), 1);
    ASSERT_EQ(std::filesystem::remove(tmp.at("WORDS.DB")), true);
    ASSERT_EQ(std::filesystem::remove(tmp.at("WORDS.IDX")), true);
    SetUp();
    for (const std::string &w : words)
        add(w);
    ASSERT_EQ(iflush_db(db), 1);
    EXPECT_EQ(keys_with(db, 1), keys_in);
    EXPECT_EQ(keys_with(db, 2), len_in);
    EXPECT_EQ(data(), data_in);
}

TEST_F(Records, FirstRecordIsWrittenAtTheDataStartAndOthersAppended)
{
    // Four bytes, then the field names with their NULs: 4 + 5 for "word" + 7 for "length" = 16.
    EXPECT_EQ(db->datastart, 16);
    add("CAT");
    EXPECT_EQ(data().substr(16), std::string("\x06\x00" "CAT\0#\0", 8));
    add("DOG");
    add("BIRD");
    EXPECT_EQ(data().substr(16), std::string("\x06\x00" "CAT\0#\0" "\x06\x00" "DOG\0#\0" "\x07\x00" "BIRD\0$\0", 25));
    EXPECT_EQ(walk(phys), (std::vector<std::string>{"CAT", "DOG", "BIRD"}));
}

TEST_F(Records, IndexesOrderTheRecordsAndFindIgnoresCase)
{
    for (const char *w : {"DOG", "CAT", "BIRD"})
        add(w);
    // Length comes first in this index, so BIRD with '$' follows both '#' words, though it leads
    // in widx.
    EXPECT_EQ(walk(lenixh), (std::vector<std::string>{"CAT", "DOG", "BIRD"}));
    EXPECT_EQ(walk(ixh), (std::vector<std::string>{"BIRD", "CAT", "DOG"}));
    EXPECT_EQ(walk(phys), (std::vector<std::string>{"DOG", "CAT", "BIRD"}));

    char cat[] = "cat", cow[] = "COW", zebra[] = "ZEBRA";
    char *v[] = {cat, nullptr};
    // 2 goes with a match, here despite the different case. 3 goes with no match and leaves the
    // index on the next larger key, so COW ends on DOG.
    EXPECT_EQ(ifindkey(db, ixh, v), 2);
    char buf[35];
    char *flds[5];
    ASSERT_EQ(igetrec(db, ixh, flds, buf, 30), 1);
    EXPECT_STREQ(flds[0], "CAT");
    v[0] = cow;
    EXPECT_EQ(ifindkey(db, ixh, v), 3);
    ASSERT_EQ(igetrec(db, ixh, flds, buf, 30), 1);
    EXPECT_STREQ(flds[0], "DOG");
    v[0] = zebra;
    EXPECT_EQ(ifindkey(db, ixh, v), 3); // past the last word: the next key is lenidx's
    // The key reached belongs to another index, so igetrec must report the end, without an error,
    // and not read lenidx's record as if it were widx's.
    EXPECT_EQ(igetrec(db, ixh, flds, buf, 30), -3);
    EXPECT_EQ(isam_errno, ISAM_OK);
    EXPECT_EQ(ifindkey(db, phys, v), -1);
    EXPECT_EQ(isam_errno, ISAM_NOTALLOWED);
}

TEST_F(Records, WalksStartBeforeTheFirstAndStayPastTheLast)
{
    char buf[35];
    char *flds[5];
    // imkindex left its index past its end (it has no record); the handles
    // of a database opened again start before their first record.
    EXPECT_EQ(igetrec(db, lenixh, flds, buf, 30), -3);
    iclose_db(db);
    db = static_cast<Db_Handle *>(iopen_db("words"));
    ASSERT_NE(db, nullptr);
    lenixh = ihandle(db, "lenidx");
    phys = ihandle(db, "Physical Index");
    ixh = ihandle(db, "widx");
    // -2 stands for a position before the first record and -3 for one past the last; neither is an
    // error like -1.
    EXPECT_EQ(igetrec(db, lenixh, flds, buf, 30), -2); // reads nothing
    EXPECT_EQ(ifindhead(db, lenixh), -3);               // no records yet
    EXPECT_EQ(ifindhead(db, phys), -3);
    add("EMU");
    add("GNU");
    for (void *index : {lenixh, phys}) {
        void *fresh = index;
        ASSERT_EQ(ifindhead(db, fresh), 1);
        ASSERT_EQ(ifindnext(db, fresh), 1);
        EXPECT_EQ(ifindnext(db, fresh), -3);
        // Repeated on purpose: a further step at the end must neither wrap around nor fail.
        EXPECT_EQ(ifindnext(db, fresh), -3);
        EXPECT_EQ(igetrec(db, fresh, flds, buf, 30), -3);
    }
    // The address of buf was never given out as a handle. A wrong index and a wrong database must
    // each be refused with its own error number.
    EXPECT_EQ(igetrec(db, reinterpret_cast<void *>(&buf), flds, buf, 30), -1);
    EXPECT_EQ(isam_errno, ISAM_BADIDX);
    EXPECT_EQ(igetrec(reinterpret_cast<void *>(&buf), lenixh, flds, buf, 30), -1);
    EXPECT_EQ(isam_errno, ISAM_BADDB);
}

// A key walk reads the index file alone: a record changed behind the
// store's back still gives the key it was added with, and the values come
// in the index's own field order.
TEST_F(Records, GetKeyGivesTheIndexValuesWithoutTheRecord)
{
    for (const char *w : {"DOG", "CAT", "BIRD"})
        add(w);
    ASSERT_EQ(iclose_db(db), 1);
    std::string d = read_file(tmp.at("WORDS.DB"));
    std::size_t at = d.find(std::string("CAT\0#", 5));
    ASSERT_NE(at, std::string::npos);
    d[at] = 'c';
    write_file(tmp.at("WORDS.DB"), d);
    db = static_cast<Db_Handle *>(iopen_db("words"));
    ASSERT_NE(db, nullptr);
    lenixh = ihandle(db, "lenidx");
    ixh = ihandle(db, "widx");
    phys = ihandle(db, "Physical Index");

    char buf[35];
    std::int16_t n = -1;
    EXPECT_EQ(igetkey(db, lenixh, buf, 30, &n), -2); // before its first
    auto keys = [&](void *index) {
        std::vector<std::string> v;
        for (int r = ifindhead(db, index); r == 1; r = ifindnext(db, index)) {
            std::memset(buf, 'x', sizeof buf);
            EXPECT_EQ(igetkey(db, index, buf, 30, &n), 1);
            EXPECT_EQ(buf[n], '\0');
            v.push_back(std::string(buf, static_cast<std::size_t>(n)));
        }
        return v;
    };
    using namespace std::string_literals;
    EXPECT_EQ(keys(lenixh), (std::vector<std::string>{"#\0CAT\0"s, "#\0DOG\0"s, "$\0BIRD\0"s}));
    EXPECT_EQ(keys(ixh), (std::vector<std::string>{"BIRD\0"s, "CAT\0"s, "DOG\0"s}));
    EXPECT_EQ(igetkey(db, ixh, buf, 30, &n), -3); // past its last
    // The record itself is what the data file now says.
    char *flds[5];
    char catw[] = "CAT";
    char *cat[] = {catw, nullptr};
    ASSERT_EQ(ifindkey(db, ixh, cat), 2);
    ASSERT_EQ(igetrec(db, ixh, flds, buf, 30), 1);
    EXPECT_STREQ(flds[0], "cAT");

    // Cut to the buffer: size - 1 bytes and a NUL, the whole length told.
    ASSERT_EQ(ifindhead(db, lenixh), 1);
    ASSERT_EQ(ifindnext(db, lenixh), 1);
    ASSERT_EQ(ifindnext(db, lenixh), 1);
    std::memset(buf, 'x', sizeof buf);
    ASSERT_EQ(igetkey(db, lenixh, buf, 4, &n), 1);
    EXPECT_EQ(std::string(buf, 4), "$\0B\0"s);
    EXPECT_EQ(n, 7);

    ASSERT_EQ(ifindhead(db, phys), 1);
    EXPECT_EQ(igetkey(db, phys, buf, 30, &n), -1);
    EXPECT_EQ(isam_errno, ISAM_NOTALLOWED);
    EXPECT_EQ(igetkey(db, reinterpret_cast<void *>(&buf), buf, 30, &n), -1);
    EXPECT_EQ(isam_errno, ISAM_BADIDX);
}

TEST_F(Records, GetRecCutsToTheBufferAndReadsLongWordsWhole)
{
    char letters[] = "ABCDEFGHIJ", hash[] = "#";
    char *rec[] = {letters, hash, nullptr};
    ASSERT_EQ(iaddrec(db, phys, rec), 1);
    char buf[35];
    // Filled with 'x' so that the string comparison below passes only if igetrec itself writes the
    // NUL.
    std::memset(buf, 'x', sizeof buf);
    char *flds[5] = {};
    // Ten bytes hold nine letters and the NUL. Nothing is left for the second field, so its
    // pointer is null, yet igetreclen still reports the stored body: 11 + 2 = 13.
    ASSERT_EQ(igetrec(db, phys, flds, buf, 10), 1);
    EXPECT_STREQ(buf, "ABCDEFGHI");
    EXPECT_EQ(flds[0], buf);
    EXPECT_EQ(flds[1], nullptr);
    EXPECT_EQ(flds[2], nullptr);
    std::int16_t n = 0;
    EXPECT_EQ(igetreclen(db, phys, &n), 1);
    EXPECT_EQ(n, 13);

    std::string longw(24, 'Q');
    add(longw, lenixh);
    ASSERT_EQ(igetrec(db, lenixh, flds, buf, 30), 1); // iaddrec made it current
    EXPECT_EQ(std::string(flds[0]), longw);
    EXPECT_STREQ(flds[1], "8");
}

TEST_F(Records, HolesAreTakenWholeUpToTwoBytesMoreAndSplitBeyond)
{
    // A body of n = 6 (CAT, #) against a hole of size s placed at 16.
    struct Case {
        // A remainder needs two bytes for its own length and at least one of body. Size 8 leaves 8
        // - 6 - 2 = 0 and is taken whole; size 9 leaves 1 and is split.
        int size;
        bool whole;
    } cases[] = {{6, true}, {7, true}, {8, true}, {9, false}, {20, false}, {5, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.size);
        // Each case needs a new database, or holes from the case before would still be listed.
        // SetUp also renews the handles.
        isamexit();
        std::filesystem::remove(tmp.at("WORDS.DB"));
        SetUp();
        // One record of body c.size at 16, freed into a hole.
        std::string filler(static_cast<std::size_t>(c.size - 3), 'Z');
        // A filler of size - 3 letters gives a body of exactly c.size: its NUL and the two-byte
        // length field make up the 3.
        add(filler);
        std::int32_t end = static_cast<std::int32_t>(data().size());
        ASSERT_EQ(end, 16 + 2 + c.size);
        // Frees the slot directly, without first removing the filler's word keys as a deleting
        // caller would, so the checks below keep to the hole keys and the data file.
        ASSERT_EQ(I_add_hole(db, 16, static_cast<std::int16_t>(c.size)), 1);
        EXPECT_EQ(get16(data().data() + 16), -c.size);
        EXPECT_EQ(keys_with(db, 0xFF), (std::vector<Key>{size_key(c.size, 16)}));

        add("CAT");
        std::string d = data();
        if (c.size == 5) { // too small: appended, holes unchanged
            EXPECT_EQ(d.size(), static_cast<std::size_t>(end + 8));
            EXPECT_EQ(get16(d.data() + end), 6);
            EXPECT_EQ(keys_with(db, 0xFF), (std::vector<Key>{size_key(5, 16)}));
            EXPECT_EQ(keys_with(db, 0xFE), (std::vector<Key>{off_key(16, 5)}));
        } else if (c.whole) {
            EXPECT_EQ(d.size(), static_cast<std::size_t>(end));
            // The slot keeps the hole's length, not 6. A walk adds the stored length to find the
            // next slot, so writing 6 into a hole of 8 would make it land two bytes early.
            EXPECT_EQ(get16(d.data() + 16), c.size);
            EXPECT_EQ(d.substr(18, 6), std::string("CAT\0#\0", 6));
            EXPECT_TRUE(keys_with(db, 0xFF).empty());
            EXPECT_TRUE(keys_with(db, 0xFE).empty());
        } else {
            // For size 20 the rest is 12. Its slot starts at 24, after the two length bytes at 16
            // and the six of body.
            int rest = c.size - 6 - 2;
            EXPECT_EQ(d.size(), static_cast<std::size_t>(end));
            EXPECT_EQ(get16(d.data() + 16), 6);
            EXPECT_EQ(get16(d.data() + 24), -rest);
            EXPECT_EQ(keys_with(db, 0xFF), (std::vector<Key>{size_key(rest, 24)}));
            EXPECT_EQ(keys_with(db, 0xFE), (std::vector<Key>{off_key(24, rest)}));
        }
    }
}

TEST_F(Records, FreedSlotsMergeWithTheirNeighbourHoles)
{
    // Five records A..E of body 6 each, at 16, 24, 32, 40, 48.
    for (const char *w : {"AAA", "BBB", "CCC", "DDD", "EEE"})
        add(w);
    std::int32_t at[] = {16, 24, 32, 40, 48};
    ASSERT_EQ(I_add_hole(db, at[1], 6), 1); // none adjacent
    EXPECT_EQ(keys_with(db, 0xFE), (std::vector<Key>{off_key(24, 6)}));
    ASSERT_EQ(I_add_hole(db, at[3], 6), 1); // none adjacent
    ASSERT_EQ(I_add_hole(db, at[2], 6), 1); // both: one hole at 24 of 6 + 6 + 6 + 4
    EXPECT_EQ(get16(data().data() + 24), -22);
    EXPECT_EQ(keys_with(db, 0xFE), (std::vector<Key>{off_key(24, 22)}));
    EXPECT_EQ(keys_with(db, 0xFF), (std::vector<Key>{size_key(22, 24)}));
    // A merge also gains the length bytes of the slot it swallows: 6 + 22 + 2 = 30. The start
    // moves from 24 to 16, so the old position key must go, not just change its item.
    ASSERT_EQ(I_add_hole(db, at[0], 6), 1); // right only: the hole now starts at 16
    EXPECT_EQ(get16(data().data() + 16), -30);
    EXPECT_EQ(keys_with(db, 0xFE), (std::vector<Key>{off_key(16, 30)}));
    ASSERT_EQ(I_add_hole(db, at[4], 6), 1); // left only
    // 30 + 6 + 2 = 38, which is five bodies of 6 and the four length fields between them.
    EXPECT_EQ(get16(data().data() + 16), -38);
    EXPECT_EQ(keys_with(db, 0xFE), (std::vector<Key>{off_key(16, 38)}));
    EXPECT_EQ(keys_with(db, 0xFF), (std::vector<Key>{size_key(38, 16)}));
    EXPECT_EQ(ifindhead(db, phys), -3); // a data file of holes only
}

// The store's own check: a sound database gives no line and the records
// and index items it read; a key whose record became a hole, and a record
// whose key went, are named, in the order of the walks.
TEST_F(Records, StoreCheckNamesKeysAndSlotsThatDisagree)
{
    add("CAT");  // at 16
    add("DOG");  // at 24
    add("BIRD"); // at 32
    icheck_result r;
    ASSERT_EQ(store_problems(db, &r), std::vector<std::string>{});
    EXPECT_TRUE(r.keys_checked);
    ASSERT_EQ(r.recs.size(), 3u);
    EXPECT_EQ(std::string(r.body(r.recs[1]), 3), "DOG");
    std::vector<std::string> names;
    for (const icheck_index &x : r.indexes) {
        names.push_back(x.name);
        if (x.name == "widx") {
            EXPECT_EQ(x.items, (std::vector<std::int32_t>{32, 16, 24}));
        }
        if (x.name == "lenidx") {
            EXPECT_EQ(x.items, (std::vector<std::int32_t>{16, 24, 32}));
        }
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"lenidx", "widx"}));

    // DOG leaves widx; CAT's slot becomes a hole while its keys stay.
    char dog[] = "DOG", len3[] = "#";
    char *rec[] = {dog, len3, nullptr};
    unsigned char key[64];
    Index_Handle *w = static_cast<Index_Handle *>(ixh);
    int klen = I_mkkey(w, rec, key, sizeof key);
    ASSERT_EQ(cbdelete(w->idxtree, key, static_cast<std::int16_t>(klen), 24), 1);
    ASSERT_EQ(I_add_hole(db, 16, 6), 1);
    EXPECT_EQ(store_problems(db), (std::vector<std::string>{
                                      "widx entry \"CAT\" names 16, which is a hole",
                                      "lenidx entry \"#\" \"CAT\" names 16, which is a hole",
                                      "Record \"DOG\" at 24 is not in widx",
                                  }));
}

TEST_F(Records, PhysicalWalkStepsOverHoles)
{
    add("CAT");
    add("EIGHTY"); // body 9 at 24
    add("DOG");    // at 35
    // The walk must skip the hole by the size of its negative length: 24 + 2 + 9 = 35, where DOG
    // starts.
    ASSERT_EQ(I_add_hole(db, 24, 9), 1);
    EXPECT_EQ(walk(phys), (std::vector<std::string>{"CAT", "DOG"}));
}

TEST_F(Records, IndexesGetNumbersAndDescriptorsInTheCatalogue)
{
    std::vector<Key> cat = keys_with(db, 0x00);
    // A catalogue key is a zero byte, the index name and its field names, each ended by a NUL; the
    // item is the index number. Numbers follow creation: Physical Index 0, widx 1, lenidx 2.
    ASSERT_EQ(cat.size(), 3u);
    // In key order, letters folded: lenidx, Physical Index, widx.
    EXPECT_EQ(cat[0], (Key{std::string("\0lenidx\0length\0word\0", 20), 2}));
    EXPECT_EQ(cat[1], (Key{std::string("\0Physical Index\0", 16), 0}));
    EXPECT_EQ(cat[2], (Key{std::string("\0widx\0word\0", 11), 1}));
    EXPECT_EQ(names_of(igetindexnames(db)), (std::vector<std::string>{"lenidx", "widx", "Physical Index"}));
    iclose_db(db);
    db = static_cast<Db_Handle *>(iopen_db("words"));
    ASSERT_NE(db, nullptr);
    // The first list ran from the newest index to the oldest. After reopening it is the
    // catalogue's key order reversed, so callers cannot rely on one fixed order.
    EXPECT_EQ(names_of(igetindexnames(db)), (std::vector<std::string>{"widx", "Physical Index", "lenidx"}));

    char f_upper[] = "Word";
    char *upper[] = {f_upper, nullptr};
    EXPECT_EQ(imkindex(db, "WIDX", upper), -1);
    EXPECT_EQ(isam_errno, ISAM_DUPINDEX);
    char f_none[] = "colour";
    char *none[] = {f_none, nullptr};
    EXPECT_EQ(imkindex(db, "cidx", none), -1);
    EXPECT_EQ(isam_errno, ISAM_BADFIELD);
    EXPECT_EQ(imkindex(db, "uidx", upper), 1);
    Index_Handle *u = static_cast<Index_Handle *>(ihandle(db, "UIDX"));
    ASSERT_NE(u, nullptr);
    // The two refused calls above used up no number, so the next free one is 3. Field "Word" was
    // matched to "word", field 0, ignoring case.
    EXPECT_EQ(u->number, 3);
    EXPECT_EQ(u->fldnums[0], 0);
}

// A global, because I_progress is a plain function pointer and has no way to pass a vector along.
std::vector<std::int32_t> progress_calls;
void note_progress(std::int32_t n)
{
    progress_calls.push_back(n);
}

TEST_F(Records, NewIndexIsFilledFromTheStoredRecords)
{
    for (const char *w : {"PEAR", "APPLE", "FIG"})
        add(w);
    progress_calls.clear();
    I_progress = note_progress;
    char *byword[] = {f_word, nullptr};
    EXPECT_EQ(imkindex(db, "second", byword), 1);
    // The hook is global too; left set, it would go on recording for indexes made by later tests.
    I_progress = nullptr;
    EXPECT_EQ(progress_calls, (std::vector<std::int32_t>{1, 2, 3}));
    void *second = ihandle(db, "second");
    char buf[35];
    char *flds[5];
    // An index built over stored records is left on its first one, while one built on an empty
    // database is left past its end.
    ASSERT_EQ(igetrec(db, second, flds, buf, 30), 1); // on its first record
    EXPECT_STREQ(flds[0], "APPLE");
    EXPECT_EQ(walk(second), (std::vector<std::string>{"APPLE", "FIG", "PEAR"}));
}

TEST_F(Records, IndexNumbersStopBeforeTheLetters)
{
    // Works on a copy of the handle, so that the made-up list never replaces the one isamexit will
    // need for the real database.
    Db_Handle fake = *db;
    // Every number from 0 to the bound in use: none left.
    std::vector<Index_Handle> hs(I_MAXIDX + 1);
    fake.indexes = nullptr;
    for (std::int16_t n = 0; n <= I_MAXIDX; n++) {
        hs[static_cast<std::size_t>(n)].number = n;
        add_member(&fake.indexes, &hs[static_cast<std::size_t>(n)]);
    }
    EXPECT_EQ(I_freeidxno(&fake), -1);
    EXPECT_EQ(isam_errno, ISAM_TOOMANY);
    del_member(&fake.indexes, &hs[7]);
    EXPECT_EQ(I_freeidxno(&fake), 7);
    // The index number is the first byte of its keys, and the default comparison folds letters.
    // Numbers 0x41 and 0x61, 'A' and 'a', would compare as equal and mix two indexes.
    EXPECT_LT(I_MAXIDX, 'A');
}

TEST_F(Records, KeysBuildFromRecordsAndValues)
{
    Index_Handle *len = static_cast<Index_Handle *>(lenixh);
    unsigned char buf[64];
    char w[] = "CAT", l[] = "#";
    char *rec[] = {w, l, nullptr};
    int n = I_mkkey(len, rec, buf, sizeof buf);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(buf), static_cast<std::size_t>(n)),
              std::string("\x02#\0CAT\0", 7));
    char *cut[] = {w, nullptr, nullptr}; // no length value: the key stops there
    n = I_mkkey(len, cut, buf, sizeof buf);
    EXPECT_EQ(n, 1);
    // The full key takes 7 bytes: the index number, "#" and "CAT" with their NULs. One byte less
    // must be refused, not cut.
    EXPECT_EQ(I_mkkey(len, rec, buf, 6), -1);
    EXPECT_EQ(isam_errno, ISAM_KEYLONG);
    // I_mkkey takes values in the record's field order, I_mkfindkey in the index's own order,
    // length before word. Both must yield the same bytes, or a search would miss stored keys.
    char *vals[] = {l, w, nullptr};
    n = I_mkfindkey(len, vals, buf, sizeof buf);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(buf), static_cast<std::size_t>(n)),
              std::string("\x02#\0CAT\0", 7));
}

TEST_F(Records, RecordTooLongForItsLengthFieldIsRefused)
{
    // The body would be 40001 + 2 = 40003 bytes, above the 32767 a signed 16-bit length can hold,
    // and a negative length would read as a hole. The refusal must come before any write.
    std::string huge(40000, 'A');
    char *w = huge.data();
    char l[] = "#";
    char *rec[] = {w, l, nullptr};
    std::string before = data();
    EXPECT_EQ(I_adddata(db, rec, nullptr), -1);
    EXPECT_EQ(isam_errno, ISAM_IOERR);
    EXPECT_EQ(data(), before);
}

} // namespace

namespace {

TEST(BigHoles, HolesTooBigToMergeStayApart)
{
    TempDir tmp;
    InDir in(tmp.path());
    char f_text[] = "text";
    char *fields[] = {f_text, nullptr};
    Db_Handle *db = static_cast<Db_Handle *>(icreate_db("big", 512, fields));
    ASSERT_NE(db, nullptr);
    std::string a(19999, 'a'), b(19999, 'b'); // bodies of 20000 bytes
    char *ra[] = {a.data(), nullptr};
    char *rb[] = {b.data(), nullptr};
    ASSERT_EQ(iaddrec(db, nullptr, ra), 1);
    ASSERT_EQ(iaddrec(db, nullptr, rb), 1);
    const std::int32_t second = 4 + 5 + 2 + 20000; // after the header and the first slot
    ASSERT_EQ(I_add_hole(db, 9, 20000), 1);
    ASSERT_EQ(I_add_hole(db, second, 20000), 1);
    std::string d = host_file(tmp.at("BIG.DB"));
    EXPECT_EQ(get16(d.data() + 9), -20000);
    EXPECT_EQ(get16(d.data() + second), -20000);
    EXPECT_EQ(keys_with(db, 0xFE), (std::vector<Key>{off_key(9, 20000), off_key(second, 20000)}));
    EXPECT_EQ(keys_with(db, 0xFF), (std::vector<Key>{size_key(20000, 9), size_key(20000, second)}));
    isamexit();
}

} // namespace

namespace {

// A hole list that names a slot the data file does not hold as that hole is
// damage: nothing is written over the slot.
TEST(DamagedHoles, AHoleTheDataFileDoesNotHoldIsRefused)
{
    TempDir tmp;
    InDir in(tmp.path());
    char *fields[] = {f_word, f_length, nullptr};
    Db_Handle *db = static_cast<Db_Handle *>(icreate_db("words", 512, fields));
    ASSERT_NE(db, nullptr);
    char w1[] = "CATS", w2[] = "DOGS", len[] = "$";
    char *r1[] = {w1, len, nullptr}, *r2[] = {w2, len, nullptr};
    ASSERT_EQ(iaddrec(db, nullptr, r1), 1);
    ASSERT_EQ(iaddrec(db, nullptr, r2), 1);
    ASSERT_EQ(I_add_hole(db, 16, 7), 1);
    iclose_db(db);
    // The data file says the slot at 16 is a live record again.
    std::string d = read_file(tmp.at("WORDS.DB"));
    // Only the data file changes. The index still lists a hole of 7 at 16, so the two now
    // disagree.
    put16(&d[16], 7);
    write_file(tmp.at("WORDS.DB"), d);

    db = static_cast<Db_Handle *>(iopen_db("words"));
    ASSERT_NE(db, nullptr);
    char w3[] = "EMU", l3[] = "#";
    char *r3[] = {w3, l3, nullptr};
    // EMU needs 6 bytes, so the listed hole of 7 is chosen. The slot there holds 7, not -7, and
    // the add must stop without overwriting CATS or appending at the end.
    EXPECT_EQ(iaddrec(db, nullptr, r3), -1);
    EXPECT_EQ(isam_errno, ISAM_CORRUPT);
    iclose_db(db);
    EXPECT_EQ(read_file(tmp.at("WORDS.DB")), d);
    isamexit();
}

} // namespace
