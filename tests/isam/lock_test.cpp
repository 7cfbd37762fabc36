// lock_test.cpp -- a database is one program's at a time.
#include "isam.h"
#include "isamfix.h"
#include "proc.h"
#include "tmpdir.h"

#include <gtest/gtest.h>
#include <string>

namespace {

class Lock : public StoreTest {
protected:
    void SetUp() override
    {
        void *db = icreate_db("words", 512, word_fields);
        ASSERT_NE(db, nullptr) << isammsg(isam_errno);
        char cat[] = "CAT", len[] = "#";
        char *rec[] = {cat, len, nullptr};
        ASSERT_EQ(iaddrec(db, nullptr, rec), 1);
        ASSERT_EQ(iclose_db(db), 1);
        isamexit();
    }
};

TEST_F(Lock, ADatabaseOpenElsewhereCannotBeOpenedOrCreated)
{
    std::string data = read_file(tmp.at("WORDS.DB")), index = read_file(tmp.at("WORDS.IDX"));
    {
        HeldChild holder([] {
            if (!iopen_db("words"))
                _exit(1);
        });
        ASSERT_TRUE(holder.ready);

        EXPECT_EQ(iopen_db("words"), nullptr);
        EXPECT_EQ(isam_errno, ISAM_INUSE);
        EXPECT_EQ(icreate_db("words", 512, word_fields), nullptr);
        EXPECT_EQ(isam_errno, ISAM_INUSE);
        EXPECT_STREQ(isammsg(isam_errno), "Database in use; cannot perform operation");
        // Neither attempt touched the files, and nothing is left open here.
        EXPECT_EQ(read_file(tmp.at("WORDS.DB")), data);
        EXPECT_EQ(read_file(tmp.at("WORDS.IDX")), index);
        EXPECT_EQ(isamexit(), 1);
    }
    // Once the other program has gone, the database opens again.
    void *db = iopen_db("words");
    ASSERT_NE(db, nullptr) << isammsg(isam_errno);
    EXPECT_EQ(iclose_db(db), 1);
}

// What another program would see, from a fork: it first lets go of what it
// inherited (the open file stays locked by this program, which still has it).
std::string seen_elsewhere()
{
    ProcResult r = run_child([] {
        isamexit();
        void *d = iopen_db("words");
        std::printf("%s %d", d ? "open" : "refused", isam_errno);
        isamexit();
    });
    return r.status == 0 ? r.out : "child ended with " + std::to_string(r.status);
}

TEST_F(Lock, TheLockLastsFromOpenOrCreateToClose)
{
    EXPECT_EQ(seen_elsewhere(), "open 0");
    void *db = iopen_db("words");
    ASSERT_NE(db, nullptr);
    EXPECT_EQ(seen_elsewhere(), "refused 3");
    ASSERT_EQ(iclose_db(db), 1);
    EXPECT_EQ(seen_elsewhere(), "open 0");

    db = icreate_db("words", 512, word_fields);
    ASSERT_NE(db, nullptr) << isammsg(isam_errno);
    EXPECT_EQ(seen_elsewhere(), "refused 3");
    ASSERT_EQ(iclose_db(db), 1);
    EXPECT_EQ(seen_elsewhere(), "open 0");
}

} // namespace
