// check_test.cpp -- the database checker on a sound word database and on
// copies of it damaged in one way each.
//
// One database is loaded once and given a hole (a word freed, the word file
// rebuilt). Each case copies it, damages the copy with the store's and the
// engine's own calls or by editing bytes, and runs qvcheck in a child: a
// sound copy gives status 0 and the summary alone, a damaged one status 8
// and a line naming the damage. The check never changes a file of the
// directory, whatever it finds.
#include "bytes.h"
#include "cbtint.h"
#include "isamint.h"
#include "loadfix.h"
#include "proc.h"
#include "qvfl.h"
#include "tmpdir.h"
#include "wordfile.h"
#include "words.h"

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Every file of a directory with its bytes.
std::map<std::string, std::string> snapshot(const std::string &dir)
{
    // Keyed by bare file name, so two snapshots compare equal whatever order the directory is read
    // in, and a file added, removed or changed makes them differ.
    std::map<std::string, std::string> files;
    for (const auto &e : fs::directory_iterator(dir))
        files[e.path().filename().string()] = read_file(e.path().string());
    return files;
}

// The position of a word's record, found in the data file's bytes: the word,
// its NUL, its length field and NUL, after the 2-byte slot length.
std::int32_t recpos(const std::string &db, const std::string &w)
{
    // The length field holds the word's length plus 32, so a 5-letter word has byte 37, '%'.
    // Searching for it along with the word keeps a short word from matching the tail of a longer
    // one, whose length byte differs.
    std::string body = w + '\0' + static_cast<char>(w.size() + 32) + '\0';
    std::size_t at = db.find(body);
    // The match begins at the word itself, so 2 is taken off to get back to the slot's start, the
    // position the indexes use. A word that is not found gives -1.
    return at == std::string::npos ? -1 : static_cast<std::int32_t>(at) - 2;
}

// Ends a child, with code 0 too when change_db has succeeded. _exit does not flush stdio, so
// output still in the buffer would be lost without the fflush.
[[noreturn]] void fail_child(int code)
{
    std::fflush(stdout);
    _exit(code);
}

// The check to use inside a child, where a failed test assertion would not reach the parent.
// Status 4 makes the ASSERT in change_db fail.
void must(bool ok)
{
    if (!ok)
        fail_child(4);
}

// Run fn on the database "w" of dir, opened and closed by the store, in a
// child.
void change_db(const std::string &dir, const std::function<void(Db_Handle *)> &fn)
{
    // The exit status tells the steps apart: 126 for the directory, 2 for the open, 4 for a failed
    // must() in fn, 3 for the close. Only a close that returns 1 gives 0.
    ProcResult r = run_child([&] {
        if (chdir(dir.c_str()) != 0)
            fail_child(126);
        void *h = iopen_db("w");
        if (!h)
            fail_child(2);
        fn(static_cast<Db_Handle *>(h));
        fail_child(iclose_db(h) == 1 ? 0 : 3);
    });
    // A failure here returns from change_db alone, not from its caller, so a caller that must stop
    // has to ask HasFatalFailure itself.
    ASSERT_EQ(r.status, 0) << r.out;
}

// Free the record at pos as a store that removes records would: its keys
// go, its slot becomes a hole (merged with the holes beside it).
void free_record(Db_Handle *d, std::int32_t pos)
{
    // The record is fetched before any key goes, because the keys to delete are built from its
    // fields.
    Fetched_Rec *f = I_fetchrec(d->fd, pos, d->nflds);
    must(f != nullptr);
    for (void *p = d->indexes; p; p = static_cast<Index_Handle *>(p)->next) {
        Index_Handle *x = static_cast<Index_Handle *>(p);
        if (!x->idxtree)
            continue;
        int n = I_mkkey(x, f->fldptrs, I_db_key.buf, I_db_key.size);
        // The entry is deleted by key and position together, and must() ends the child if an index
        // did not hold it, so a half-freed record is never taken for a good fixture.
        must(n > 0 && cbdelete(x->idxtree, I_db_key.buf, static_cast<std::int16_t>(n), pos) == 1);
    }
    // The length is copied out first, since f may not be used once it has been released, and the
    // hole needs it.
    std::int16_t n = f->len;
    I_rlserec(f);
    must(I_add_hole(d, pos, n) == 1);
}

// The slots of a data file's bytes: position and length field.
std::vector<std::pair<std::int32_t, std::int16_t>> slots(const std::string &db)
{
    std::vector<std::pair<std::int32_t, std::int16_t>> out;
    // The 16-bit number at the file's start gives the length of what follows the first 4 bytes:
    // with 100 there, the first slot is at 104.
    std::size_t p = 4 + static_cast<std::size_t>(get16(&db[0]));
    while (p + 2 <= db.size()) {
        std::int16_t n = get16(&db[p]);
        out.emplace_back(static_cast<std::int32_t>(p), n);
        // A negative length marks a hole and its magnitude is the size, so a slot at 104 with -9
        // is followed by one at 104 + 2 + 9 = 115. Even a length of 0 moves p on by 2, so the walk
        // ends.
        p += 2 + static_cast<std::size_t>(n < 0 ? -n : n);
    }
    return out;
}

// The key of a word in one of the indexes, and that index.
Index_Handle *key_of(Db_Handle *db, const char *index, const std::string &w, std::vector<unsigned char> &key)
{
    Index_Handle *x = static_cast<Index_Handle *>(ihandle(db, index));
    must(x != nullptr);
    // The two fields are laid out as in a stored record, so I_mkkey gives the key the store would
    // make. They are local copies because it takes writable pointers. The word need not be in the
    // database, which lets a case make a key for "ZZZ".
    std::string word = w, len(1, static_cast<char>(w.size() + 32));
    char *rec[] = {word.data(), len.data(), nullptr};
    // 64 bytes are room for building the key; the vector is cut to the true length below, and klen
    // passes that length on to the tree calls.
    key.resize(64);
    int n = I_mkkey(x, rec, key.data(), static_cast<std::int16_t>(key.size()));
    must(n > 0);
    key.resize(static_cast<std::size_t>(n));
    return x;
}

std::int16_t klen(const std::vector<unsigned char> &k)
{
    return static_cast<std::int16_t>(k.size());
}

// The child's exit status is qvcheck's own result, or 126 if the directory cannot be entered.
// Running in a child keeps what the check opens or sets out of the test process.
ProcResult run_check(const std::string &dir, const char *name = "w")
{
    return run_child([&] {
        if (chdir(dir.c_str()) != 0)
            fail_child(126);
        int r = qvcheck(name);
        std::fflush(stdout);
        _exit(r);
    });
}

// The loaded database is shared by the whole suite through base and is only copied from once set
// up. Each test damages its own copy in tmp, and the members beside it (positions, hole, the words
// a and b) describe that copy before any damage.
class Check : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        base = new TempDir;
        std::string text = word_text(seeded_words(300, 7, {2, 11, upper_letters}), 10);
        words = new WordSet(loader_words(text));
        write_file(base->at("in.txt"), text);
        // An empty input lets the loader run without adding words, which is how the word file is
        // rebuilt after a record is freed.
        write_file(base->at("none.txt"), "");
        ProcResult r = run_loader(base->path(), {"in.txt", "-fw"});
        ASSERT_EQ(r.status, 0) << r.out;
        // A word from the middle of the data file is freed, as a store that
        // removes records would: its keys go, its slot becomes a hole.
        std::string db = read_file(base->at("W.DB"));
        // Takes the first 5-letter word, in set order, whose record lies past the middle of the
        // file. Its record has 5 + 3 = 8 bytes: the word, its NUL, the length field and its NUL.
        for (const std::string &w : *words)
            if (w.size() == 5 && recpos(db, w) > static_cast<std::int32_t>(db.size() / 2)) {
                freed = w;
                break;
            }
        ASSERT_FALSE(freed.empty());
        // The lambda runs after change_db has entered the directory, so the plain name "W.DB"
        // finds the right file.
        change_db(base->path(), [](Db_Handle *d) { free_record(d, recpos(read_file("W.DB"), freed)); });
        // The expected set must follow the database: word_file_bytes(*words) and the record count
        // in summary() are both taken from it.
        words->erase(freed);
        // Without this second run the word file would still hold the freed word, and even the
        // undamaged copy would be reported as differing from a rebuild.
        r = run_loader(base->path(), {"none.txt", "-fw"});
        ASSERT_EQ(r.status, 0) << r.out;
        ASSERT_EQ(read_file(base->at("w")), word_file_bytes(*words));
    }
    static void TearDownTestSuite()
    {
        delete base;
        delete words;
        base = nullptr;
        words = nullptr;
    }

    void SetUp() override { fresh(); }

    // A fresh copy of the database and its word file.
    void fresh()
    {
        // Overwrites all three files, so calling it again undoes the damage of the case before.
        for (const char *f : {"W.DB", "W.IDX", "w"})
            write_file(tmp.at(f), read_file(base->at(f)));
        db0 = read_file(tmp.at("W.DB"));
        // Keeps the last hole met, which is the only one in this fixture. The size is stored as a
        // positive number.
        for (auto [p, n] : slots(db0))
            if (n < 0) {
                hole = p;
                holesize = -n;
            }
        // Two words of different lengths, their records and their places in
        // the word file.
        a = *words->begin();
        b = *words->rbegin();
        posa = recpos(db0, a);
        posb = recpos(db0, b);
        // Words follow each other in set order, each with one byte after it, so after "AB" and
        // "CDE" the next starts at 3 + 4 = 7. The offset is noted before the word's own length is
        // added.
        std::int32_t at = 0;
        for (const std::string &w : *words) {
            if (w == b)
                wfb = at;
            at += static_cast<std::int32_t>(w.size()) + 1;
        }
    }

    // The record count comes from the set after the freed word was taken out, and the one hole is
    // the slot it left.
    std::string summary(const char *tail) const
    {
        return "Database w: " + std::to_string(words->size()) + " records, 1 hole, " + tail + "\n";
    }

    static TempDir *base;
    static WordSet *words;
    static std::string freed;
    TempDir tmp;
    std::string db0, a, b;
    // -1 stands for "not found"; a hole left at -1 is caught by the first assertion of the
    // sound-database test.
    std::int32_t hole = -1, holesize = 0, posa = -1, posb = -1, wfb = -1;
};

TempDir *Check::base = nullptr;
WordSet *Check::words = nullptr;
std::string Check::freed;

TEST_F(Check, SoundDatabasePassesAndStaysAsItWas)
{
    ASSERT_GT(hole, 0);
    // A height of 2 or more means the root is not itself a leaf, so the check has to go down
    // through links between blocks.
    ASSERT_GE(get16(read_file(tmp.at("W.IDX")).data() + CTL_HEIGHT), 2) << "the fixture needs an interior root";
    auto before = snapshot(tmp.path());
    ProcResult r = run_check(tmp.path());
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, summary("sound"));
    EXPECT_EQ(snapshot(tmp.path()), before);

    // Without a word file there is nothing to compare it with.
    fs::remove(tmp.at("w"));
    r = run_check(tmp.path());
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, summary("sound"));
}

// Hole keys hold binary numbers and sit in the file beside keys of letters:
// many holes, at positions whose bytes are letters too, are no problem.
TEST_F(Check, ManyHolesAreSound)
{
    // The slot list is complete before the first record is freed, so the changes do not disturb
    // the loop. Only records advance k: the 3rd, 6th, 9th and so on are freed, and the fixture's
    // own hole is passed over.
    change_db(tmp.path(), [](Db_Handle *d) {
        int k = 0;
        for (auto [p, n] : slots(read_file("W.DB")))
            if (n > 0 && ++k % 3 == 0)
                free_record(d, p);
    });
    // fresh() copies only the database and word file, so the empty input has to be made here. The
    // load brings the word file back in line with the records left.
    write_file(tmp.at("none.txt"), "");
    ProcResult r = run_loader(tmp.path(), {"none.txt", "-fw"});
    ASSERT_EQ(r.status, 0) << r.out;
    long recs = 0, holes = 0;
    for (auto [p, n] : slots(read_file(tmp.at("W.DB"))))
        (n > 0 ? recs : holes)++;
    // Guards the test's purpose: with few holes it would pass without trying many position keys.
    ASSERT_GT(holes, 50);
    auto before = snapshot(tmp.path());
    r = run_check(tmp.path());
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "Database w: " + std::to_string(recs) + " records, " + std::to_string(holes) + " holes, sound\n");
    EXPECT_EQ(snapshot(tmp.path()), before);
}

TEST_F(Check, DatabaseThatCannotBeOpenedIsOneProblem)
{
    ProcResult r = run_check(tmp.path(), "nope");
    EXPECT_EQ(r.status, 8);
    EXPECT_EQ(r.out, "Cannot open database nope: File not found\nDatabase nope: not checked, 1 problem\n");

    // Another program holds it.
    {
        // The child opens the database and never closes it, so run_check inside this block meets a
        // database in use.
        HeldChild holder([&] {
            if (chdir(tmp.path().c_str()) != 0 || !iopen_db("w"))
                fail_child(2);
        });
        ASSERT_TRUE(holder.ready);
        r = run_check(tmp.path());
    }
    EXPECT_EQ(r.status, 8);
    EXPECT_EQ(r.out, std::string("Cannot open database w: ") + isammsg(ISAM_INUSE) +
                         "\nDatabase w: not checked, 1 problem\n");
}

// The expected lines are built once, before any damage. They stay right for every case because
// fresh() restores the same bytes, and so the same positions, each time.
struct Damage {
    const char *name;
    std::function<void()> make;
    std::vector<std::string> lines; // each must be a whole line of the output
};

TEST_F(Check, EachDamageIsNamed)
{
    const std::string dir = tmp.path();
    // Writes 32 bits straight into the file at a byte offset, going round the tree code, which
    // would not make such a link itself.
    auto idx_edit = [&](std::size_t off, std::int32_t v) {
        std::string i = read_file(tmp.at("W.IDX"));
        put32(&i[off], v);
        write_file(tmp.at("W.IDX"), i);
    };
    auto db_edit = [&](const std::function<void(std::string &)> &f) {
        std::string d = read_file(tmp.at("W.DB"));
        f(d);
        write_file(tmp.at("W.DB"), d);
    };
    auto wf_edit = [&](const std::function<void(std::string &)> &f) {
        std::string w = read_file(tmp.at("w"));
        f(w);
        write_file(tmp.at("w"), w);
    };
    // Removes one index entry and leaves the record and the other index alone, so only the named
    // index should be reported.
    auto drop_key = [&](const char *ix, std::string w, std::int32_t pos) {
        change_db(dir, [&](Db_Handle *d) {
            std::vector<unsigned char> k;
            Index_Handle *x = key_of(d, ix, w, k);
            must(cbdelete(x->idxtree, k.data(), klen(k), pos) == 1);
        });
    };
    // Adds an entry with no regard to whether a record stands at item; the cases use it with a
    // position inside a slot and with the hole's.
    auto add_key = [&](const char *ix, std::string w, std::int32_t item) {
        change_db(dir, [&](Db_Handle *d) {
            std::vector<unsigned char> k;
            Index_Handle *x = key_of(d, ix, w, k);
            must(cbinsert(x->idxtree, k.data(), klen(k), item, 1) == 1);
        });
    };
    const std::string pa = std::to_string(posa), pb = std::to_string(posb), ph = std::to_string(hole),
                      hs = std::to_string(holesize);
    const std::string ra = "record \"" + a + "\" at " + pa, rb = "record \"" + b + "\" at " + pb;
    // The checker starts a line with "Record" but writes "record" inside one, so both forms are
    // kept.
    const std::string Ra = "R" + ra.substr(1), Rb = "R" + rb.substr(1);
    const std::string wsize = std::to_string(word_file_bytes(*words).size());

    const Damage cases[] = {
        {"record missing from widx", [&] { drop_key("widx", a, posa); }, {Ra + " is not in widx"}},
        {"record missing from lenidx", [&] { drop_key("lenidx", b, posb); }, {Rb + " is not in lenidx"}},
        {"widx entry naming no slot", [&] { add_key("widx", "ZZZ", 7); },
         {"widx entry \"ZZZ\" names 7, where no slot starts"}},
        {"lenidx entry naming no slot", [&] { add_key("lenidx", "ZZZ", posa + 1); },
         {"lenidx entry 3 \"ZZZ\" names " + std::to_string(posa + 1) + ", where no slot starts"}},
        {"widx entry naming the hole", [&] { add_key("widx", "QQQ", hole); },
         {"widx entry \"QQQ\" names " + ph + ", which is a hole"}},
        {"widx entry naming another record",
         [&] {
             change_db(dir, [&](Db_Handle *d) {
                 std::vector<unsigned char> k;
                 Index_Handle *x = key_of(d, "widx", a, k);
                 // The key stays and only its item changes, from posa to posb. That is two faults
                 // at once: the entry names a record with another word, and the record of a is
                 // left without an entry, hence two expected lines.
                 must(cbmodify(x->idxtree, k.data(), klen(k), posa, k.data(), klen(k), posb, 1) == 1);
             });
         },
         {"widx entry \"" + a + "\" names " + rb, Ra + " is not in widx"}},
        {"word stored twice",
         [&] {
             change_db(dir, [&](Db_Handle *d) {
                 std::string w = a, len(1, static_cast<char>(a.size() + 32));
                 char *rec[] = {w.data(), len.data(), nullptr};
                 // The new copy lands in the hole, so the two positions are posa and hole; the
                 // message gives the lower first, which the min and max below follow.
                 must(iaddrec(d, nullptr, rec) == 1);
             });
         },
         // The hole is big enough for it.
         {"Word \"" + a + "\" is stored twice, at " + std::to_string(std::min(posa, hole)) + " and " +
          std::to_string(std::max(posa, hole))}},
        {"hole without its position key",
         [&] {
             change_db(dir, [&](Db_Handle *d) {
                 unsigned char k[5];
                 I_offkey(hole, k);
                 // A hole has two entries in holetree that mirror each other: a 5-byte position
                 // key whose item is the size, and a 3-byte size key whose item is the position.
                 // Deleting one leaves the other to show what is missing.
                 must(cbdelete(d->holetree, k, 5, holesize) == 1);
             });
         },
         {"Hole at " + ph + " (" + hs + " bytes) has no position key"}},
        {"hole without its size key",
         [&] {
             change_db(dir, [&](Db_Handle *d) {
                 unsigned char k[3];
                 I_sizekey(static_cast<std::int16_t>(holesize), k);
                 must(cbdelete(d->holetree, k, 3, hole) == 1);
             });
         },
         {"Hole at " + ph + " (" + hs + " bytes) has no size key"}},
        {"position key of no hole",
         [&] {
             change_db(dir, [&](Db_Handle *d) {
                 unsigned char k[5];
                 I_offkey(posa, k);
                 // Claims a hole of 9 bytes where the record of a stands, so the checker must name
                 // the record it finds there.
                 must(cbinsert(d->holetree, k, 5, 9, 0) == 1);
             });
         },
         {"Position key of a hole of 9 bytes at " + pa + ": that is " + ra}},
        {"size key of a hole of another size",
         [&] {
             change_db(dir, [&](Db_Handle *d) {
                 unsigned char k[3];
                 I_sizekey(static_cast<std::int16_t>(holesize + 1), k);
                 // The position is right and the size one too big: for a hole of 8 bytes the key
                 // says 9. The true size key is still there, so only the extra one is reported.
                 must(cbinsert(d->holetree, k, 3, hole, 1) == 1);
             });
         },
         {"Size key of a hole of " + std::to_string(holesize + 1) + " bytes at " + ph + ": the hole there has " + hs +
          " bytes"}},
        {"keys of an index the catalogue does not name",
         [&] {
             change_db(dir, [&](Db_Handle *d) {
                 // The first byte is the index number, 9, which the expected line repeats.
                 const unsigned char k[] = {9, 'X', 'Y', 0};
                 must(cbinsert(d->cattree, k, 4, posa, 1) == 1);
             });
         },
         {"Index file: 1 key of index number 9, which the catalogue does not name"}},
        {"tree damaged: first leaf with a left link",
         [&] {
             std::int32_t leaf = get32(read_file(tmp.at("W.IDX")).data() + CTL_FIRST_LEAF);
             // Blocks are 512 bytes and the left link is at byte 4 of one, so for leaf block 2 the
             // edit is at 1028. The first leaf has nothing to its left and its link must be 0.
             idx_edit(static_cast<std::size_t>(leaf) * 512 + 4, 3);
         },
         {"Index file: block " + std::to_string(get32(read_file(base->at("W.IDX")).data() + CTL_FIRST_LEAF)) +
          ": left_blk is 3, expected 0; its keys and the word file were not checked"}},
        {"index file left in the middle of changes",
         [&] {
             std::string i = read_file(tmp.at("W.IDX"));
             // Sets the mark of unfinished changes, so the index is refused at the open and none
             // of its keys are read.
             put16(&i[CTL_CHANGING], 1);
             write_file(tmp.at("W.IDX"), i);
         },
         {std::string("Index file of w cannot be opened: ") + isammsg(ISAM_CORRUPT)}},
        {"record's length field wrong",
         [&] { db_edit([&](std::string &d) { d[static_cast<std::size_t>(posb) + 2 + b.size() + 1] = '!'; }); },
         {Rb + ": its length field is \"!\", not \"" + std::string(1, static_cast<char>(b.size() + 32)) + "\""}},
        {"record without its NULs",
         [&] { db_edit([&](std::string &d) { d[static_cast<std::size_t>(posa) + 2 + a.size()] = 'Q'; }); },
         {"Record at " + pa + ": its " + std::to_string(a.size() + 3) + " bytes are not 2 fields each ending in NUL"}},
        {"slot length field past the end", [&] { db_edit([](std::string &d) { d += '\x05'; }); },
         {"Slot at " + std::to_string(db0.size()) + ": its length field runs past the end of the data file (" +
          std::to_string(db0.size() + 1) + " bytes)"}},
        {"slot past the end", [&] { db_edit([](std::string &d) { d += std::string("\x05\x00QQ", 4); }); },
         {"Slot at " + std::to_string(db0.size()) + ": its 5 bytes run past the end of the data file (" +
          std::to_string(db0.size() + 4) + " bytes)"}},
        {"word file byte changed", [&] { wf_edit([&](std::string &w) { w[static_cast<std::size_t>(wfb) + 1] ^= 1; }); },
         {"Word file w differs from a rebuild at byte " + std::to_string(wfb + 1) + ", in the word \"" + b + "\" at " +
          std::to_string(wfb) + "; it has " + wsize + " bytes, a rebuild " + wsize}},
        {"word file offset table changed", [&] { wf_edit([](std::string &w) { w[w.size() - 4] = 1; }); },
         {"Word file w differs from a rebuild at byte " + std::to_string(std::stol(wsize) - 4) +
          ", in the offset table, entry 24; it has " + wsize + " bytes, a rebuild " + wsize}},
        {"word file without a word",
         [&] { wf_edit([&](std::string &w) { w.erase(static_cast<std::size_t>(wfb), b.size() + 1); }); },
         {"Word file w differs from a rebuild at byte " + std::to_string(wfb) + ", in the word \"" + b + "\" at " +
          std::to_string(wfb) + "; it has " + std::to_string(std::stol(wsize) - static_cast<long>(b.size()) - 1) +
          " bytes, a rebuild " + wsize}},
    };

    for (const Damage &c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        c.make();
        // make() may have failed inside change_db, which returned only from itself. Going on would
        // check a copy that was never damaged as meant.
        if (::testing::Test::HasFatalFailure())
            return;
        // Taken after the damage, so the comparison below shows only what the check itself did.
        auto before = snapshot(dir);
        ProcResult r = run_check(dir);
        EXPECT_EQ(r.status, 8) << r.out;
        EXPECT_EQ(snapshot(dir), before) << "the check changed a file";
        // A newline is put before the output so that its first line can match as well; with one on
        // both sides, a line that merely contains the text does not count.
        for (const std::string &line : c.lines)
            EXPECT_NE(("\n" + r.out).find("\n" + line + "\n"), std::string::npos) << "no line: " << line << "\n" << r.out;
        // The search starts before the final newline: in "ab\ncd\n" it starts at 4, finds the
        // newline at 2, and the tail is "cd\n". Output of a single line has no earlier newline and
        // is taken whole.
        std::size_t last = r.out.rfind('\n', r.out.size() - 2);
        std::string tail = r.out.substr(last == std::string::npos ? 0 : last + 1);
        // rfind with position 0 tests only the start of the tail, so the summary must be the last
        // line.
        EXPECT_EQ(tail.rfind("Database w: ", 0), 0u) << r.out;
        // Matches both "1 problem" and a plural, as the number of problems differs between cases.
        EXPECT_NE(tail.find(" problem"), std::string::npos) << r.out;
    }
}

} // namespace
