// database_test.cpp -- creating, opening and closing databases.
#include "cbt.h"
#include "faults.h"
#include "isam.h"
#include "isamfix.h"
#include "isamint.h"
#include "tmpdir.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

class Database : public StoreTest {
protected:
    void TearDown() override
    {
        ff_remove();
        hf_remove();
        StoreTest::TearDown();
    }
};

TEST_F(Database, CreateWritesTheHeaderAndThePhysicalIndexDescriptor)
{
    void *db = icreate_db("words", 512, word_fields);
    ASSERT_NE(db, nullptr) << isammsg(isam_errno);
    EXPECT_EQ(isam_errno, ISAM_OK);
    EXPECT_EQ(read_file(tmp.at("WORDS.DB")), std::string("\x0c\x00\x02\x00word\0length\0", 16));
    EXPECT_EQ(names_of(igetfldnames(db)), (std::vector<std::string>{"word", "length"}));
    EXPECT_EQ(names_of(igetindexnames(db)), (std::vector<std::string>{"Physical Index"}));
    EXPECT_NE(ihandle(db, "physical index"), nullptr);
    EXPECT_EQ(ihandle(db, "widx"), nullptr);
    EXPECT_EQ(isam_errno, ISAM_NOINDEX);
    EXPECT_EQ(iclose_db(db), 1);

    auto e = tree_entries("WORDS.IDX");
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e[0].first, std::string("\0Physical Index\0", 16));
    EXPECT_EQ(e[0].second, 0);
}

TEST_F(Database, OpenFindsTheSameDatabaseUnderAnySpelling)
{
    void *db = icreate_db("words", 512, word_fields);
    ASSERT_NE(db, nullptr);
    std::string cwd = std::filesystem::canonical(".").string();
    std::string abs = "C:" + cwd + "/Words";
    for (const char *other : {"WORDS", "words.lst", abs.c_str(), ".\\words"}) {
        EXPECT_EQ(idbhandle(other), db) << other;
        EXPECT_EQ(iopen_db(other), nullptr) << other;
        EXPECT_EQ(isam_errno, ISAM_INUSE);
        EXPECT_EQ(icreate_db(other, 512, word_fields), nullptr) << other;
        EXPECT_EQ(isam_errno, ISAM_INUSE);
    }
    EXPECT_EQ(iclose_db(db), 1);
    EXPECT_EQ(idbhandle("words"), nullptr);
    EXPECT_EQ(iclose_db(db), -1); // gone
    EXPECT_EQ(isam_errno, ISAM_BADDB);

    db = iopen_db("WORDS");
    ASSERT_NE(db, nullptr);
    EXPECT_EQ(isam_errno, ISAM_OK);
    EXPECT_EQ(names_of(igetindexnames(db)), (std::vector<std::string>{"Physical Index"}));
}

TEST_F(Database, MissingFilesAndImpossibleNames)
{
    EXPECT_EQ(iopen_db("none"), nullptr);
    EXPECT_EQ(isam_errno, ISAM_NOFILE);
    EXPECT_EQ(I_db_objs, nullptr);
    EXPECT_EQ(iopen_db("toolongname"), nullptr);
    EXPECT_EQ(isam_errno, ISAM_BADNAME);
    EXPECT_EQ(icreate_db("x:y", 512, word_fields), nullptr);
    EXPECT_EQ(isam_errno, ISAM_BADNAME);
    EXPECT_EQ(I_db_objs, nullptr);

    // Data file without its index file: open with the Physical Index alone.
    void *db = icreate_db("words", 512, word_fields);
    ASSERT_NE(db, nullptr);
    iclose_db(db);
    std::filesystem::remove(tmp.at("WORDS.IDX"));
    db = iopen_db("words");
    ASSERT_NE(db, nullptr);
    EXPECT_EQ(isam_errno, ISAM_CORRUPT);
    EXPECT_NE(ihandle(db, "Physical Index"), nullptr);
    EXPECT_EQ(ihandle(db, "widx"), nullptr);
    EXPECT_EQ(isam_errno, ISAM_CORRUPT);
    EXPECT_EQ(names_of(igetindexnames(db)), (std::vector<std::string>{"Physical Index"}));
    EXPECT_EQ(iclose_db(db), 1);

    // A data file that is there but cannot be opened is no missing file: the
    // loader would make a new database over it on "File not found".
    {
        FileFaults f(FF_OPEN, 1);
        EXPECT_EQ(iopen_db("words"), nullptr);
        EXPECT_TRUE(ff_hit());
    }
    EXPECT_EQ(isam_errno, ISAM_IOERR);
    EXPECT_EQ(I_db_objs, nullptr);
}

TEST_F(Database, CreateReplacesAClosedDatabase)
{
    void *db = icreate_db("words", 512, word_fields);
    ASSERT_NE(db, nullptr);
    iclose_db(db);
    write_file(tmp.at("WORDS.DB"), read_file(tmp.at("WORDS.DB")) + std::string("\x04\x00" "ABC\0", 6));
    char f_a[] = "a";
    char *one[] = {f_a, nullptr};
    db = icreate_db("Words", 512, one);
    ASSERT_NE(db, nullptr);
    EXPECT_EQ(read_file(tmp.at("WORDS.DB")), std::string("\x02\x00\x01\x00" "a\0", 6));
    EXPECT_EQ(names_of(igetfldnames(db)), (std::vector<std::string>{"a"}));
    iclose_db(db);
    EXPECT_EQ(tree_entries("WORDS.IDX").size(), 1u);
}

TEST_F(Database, BlockSizeAboveTheBuffersLeavesNoDataFile)
{
    ASSERT_EQ(isaminit(5, 512), 1);
    EXPECT_EQ(icreate_db("big", 1024, word_fields), nullptr);
    EXPECT_EQ(isam_errno, ISAM_BLKSIZE);
    EXPECT_FALSE(std::filesystem::exists(tmp.at("BIG.DB")));
    EXPECT_FALSE(std::filesystem::exists(tmp.at("BIG.IDX")));
}

TEST_F(Database, InitTwiceIsRefusedAndExitAllowsAnotherStart)
{
    EXPECT_EQ(isaminit(30, 512), 1);
    EXPECT_EQ(cbbufsize(), 512);
    EXPECT_EQ(isaminit(30, 512), -1);
    EXPECT_EQ(isam_errno, ISAM_REINIT);
    EXPECT_EQ(isamexit(), 1);
    EXPECT_EQ(cbbufsize(), 0);
    EXPECT_EQ(isamexit(), -1); // nothing left to shut down
    EXPECT_EQ(isam_errno, ISAM_CBT);
    // Opening starts the store by itself, with 5 buffers of 512 bytes.
    void *db = icreate_db("words", 0, word_fields);
    ASSERT_NE(db, nullptr);
    EXPECT_EQ(cbbufcnt(), 5);
}

TEST_F(Database, ExitClosesEveryDatabaseEvenWhenAFlushFails)
{
    void *a = icreate_db("a", 512, word_fields);
    void *b = icreate_db("b", 512, word_fields);
    ASSERT_TRUE(a && b);
    // Something to write at the close.
    char w[] = "word", l[] = "$";
    char *rec[] = {w, l, nullptr};
    ASSERT_EQ(iaddrec(a, nullptr, rec), 1);
    ASSERT_EQ(iaddrec(b, nullptr, rec), 1);
    {
        FileFaults ff(FF_WRITE | FF_SYNC, 1, true);
        EXPECT_EQ(isamexit(), -1);
        EXPECT_NE(isam_errno, ISAM_OK);
    }
    EXPECT_EQ(I_db_objs, nullptr);
    EXPECT_EQ(cbbufsize(), 0);
    EXPECT_EQ(iclose_db(a), -1);
}

TEST_F(Database, CloseReleasesTheHandleWhenItsFilesFailToClose)
{
    void *db = icreate_db("words", 512, word_fields);
    ASSERT_NE(db, nullptr);
    {
        FileFaults ff(FF_CLOSE, 1, true);
        EXPECT_EQ(iclose_db(db), -1);
    }
    EXPECT_EQ(I_db_objs, nullptr);
    EXPECT_EQ(idbhandle("words"), nullptr);
}

TEST_F(Database, CreateOrOpenUnderMemoryFailuresLeavesNothingBehind)
{
    ASSERT_EQ(isaminit(5, 512), 1);
    void *db = icreate_db("words", 512, word_fields);
    ASSERT_NE(db, nullptr);
    iclose_db(db);
    for (long nth = 1;; nth++) {
        HeapFaults h(nth);
        db = iopen_db("words");
        bool hit = hf_hit();
        if (db) {
            iclose_db(db);
        } else {
            EXPECT_TRUE(hit);
            EXPECT_EQ(isam_errno, ISAM_NOMEM) << nth;
            EXPECT_EQ(I_db_objs, nullptr) << nth;
        }
        if (!hit)
            break;
        ASSERT_LT(nth, 200);
    }
}

TEST(HoleCmp, ComparesBytesExactly)
{
    struct Case {
        std::string a, b;
        int want;
    } cases[] = {
        {"", "", 0}, {"", "a", -1}, {"a", "", 1}, {"a", "A", 1}, {"A", "a", -1},
        {"ab", "abc", -1}, {"abc", "ab", 1}, {"\xfe\x01", "\xfe\x02", -1}, {"\xff", "\x01", 1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(I_holecmp(c.a.data(), static_cast<std::int16_t>(c.a.size()), c.b.data(),
                            static_cast<std::int16_t>(c.b.size())),
                  c.want)
            << c.a << " vs " << c.b;
}

TEST(NameList, MatchesIgnoringCase)
{
    char a[] = "word", b[] = "Length";
    char *list[] = {a, b, nullptr};
    EXPECT_EQ(match_namelist("LENGTH", list), b);
    EXPECT_EQ(match_namelist("Word", list), a);
    EXPECT_EQ(match_namelist("wor", list), nullptr);
    EXPECT_EQ(match_namelist("word", nullptr), nullptr);
}

} // namespace

namespace {

// A database whose catalogue gives an index a number no index may have, or
// another index's number, is opened without its index side: its indexes
// are not written, so a reload cannot add every word again.
TEST_F(Database, CatalogueNumbersOutOfRangeOrTakenAreRefused)
{
    for (std::int32_t bad : {254, 65, 2, 0, -1}) {
        SCOPED_TRACE(bad);
        void *db = icreate_db("words", 512, word_fields);
        ASSERT_NE(db, nullptr);
        char *w[] = {f_word, nullptr};
        char *lw[] = {f_length, f_word, nullptr};
        ASSERT_EQ(imkindex(db, "widx", w), 1);
        ASSERT_EQ(imkindex(db, "lenidx", lw), 1);
        ASSERT_EQ(iclose_db(db), 1);

        // The descriptor of widx: the prefix, its name, its field.
        cbt_tree *t = cbopen("WORDS.IDX", nullptr);
        ASSERT_NE(t, nullptr);
        std::string desc = std::string(1, static_cast<char>(I_pfx_index)) + "widx" + '\0' + "word" + '\0';
        std::int32_t item = 0;
        ASSERT_EQ(cbfind(t, desc.data(), static_cast<std::int16_t>(desc.size()), &item), 2);
        ASSERT_EQ(item, 1);
        ASSERT_EQ(cbmodify(t, desc.data(), static_cast<std::int16_t>(desc.size()), 1, desc.data(),
                           static_cast<std::int16_t>(desc.size()), bad, 1),
                  1);
        ASSERT_EQ(cbclose(t), 1);

        db = iopen_db("words");
        ASSERT_NE(db, nullptr);
        EXPECT_EQ(isam_errno, ISAM_CORRUPT);
        EXPECT_EQ(ihandle(db, "widx"), nullptr);
        EXPECT_EQ(ihandle(db, "lenidx"), nullptr);
        EXPECT_EQ(iclose_db(db), 1);
    }
}

// A data file whose header gives a negative count or size of its field
// names says its header is damaged, not that memory ran out.
TEST_F(Database, ADamagedDataFileHeaderIsSaidToBeOne)
{
    void *db = icreate_db("words", 512, word_fields);
    ASSERT_NE(db, nullptr);
    ASSERT_EQ(iclose_db(db), 1);
    std::string d = read_file(tmp.at("WORDS.DB"));
    for (int at : {0, 2}) {
        std::string bad = d;
        bad[static_cast<std::size_t>(at) + 1] = '\xff'; // the int16 negative
        write_file(tmp.at("WORDS.DB"), bad);
        EXPECT_EQ(iopen_db("words"), nullptr);
        EXPECT_EQ(isam_errno, ISAM_BADHEAD) << at;
    }
}

} // namespace

namespace {

// An index file that is there but cannot be opened to be written is said
// to be so, not to be possibly corrupted; one that is not there is.
TEST_F(Database, AnIndexFileThatCannotBeOpenedIsNotCalledCorrupted)
{
    void *db = icreate_db("words", 512, word_fields);
    ASSERT_NE(db, nullptr);
    ASSERT_EQ(iclose_db(db), 1);
    {
        FileFaults f(FF_OPEN, 1);
        ff_target("WORDS.IDX", EACCES);
        db = iopen_db("words");
        EXPECT_TRUE(ff_hit());
    }
    ASSERT_NE(db, nullptr);
    EXPECT_EQ(isam_errno, ISAM_IOERR);
    EXPECT_EQ(iclose_db(db), 1);
}

// A hole that the data file and the hole list agree on, but that runs
// over the records after it, is not reused: a record written into it
// would overwrite them.
TEST_F(Database, AHoleThatRunsOverLiveRecordsIsNotReused)
{
    char f_text[] = "text";
    char *fields[] = {f_text, nullptr};
    void *db = icreate_db("h", 512, fields);
    ASSERT_NE(db, nullptr);
    char a[] = "aaaaaaaaa", b[] = "bbbbbbbbb", c[] = "ccccccccc"; // bodies of 10 bytes
    for (char *t : {a, b, c}) {
        char *rec[] = {t, nullptr};
        ASSERT_EQ(iaddrec(db, nullptr, rec), 1);
    }
    const std::int32_t first = 4 + 5; // after the header "text\0"
    ASSERT_EQ(I_add_hole(static_cast<Db_Handle *>(db), first, 20), 1); // twice the slot's size
    std::string before = host_file(tmp.at("H.DB"));
    char d[] = "dddd";
    char *rec[] = {d, nullptr};
    EXPECT_EQ(iaddrec(db, nullptr, rec), -1);
    EXPECT_EQ(isam_errno, ISAM_CORRUPT);
    EXPECT_EQ(host_file(tmp.at("H.DB")).substr(static_cast<std::size_t>(first) + 12), before.substr(static_cast<std::size_t>(first) + 12));
    iclose_db(db);
}

} // namespace
