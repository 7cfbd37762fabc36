// malformed_test.cpp -- the loader on a database whose files were damaged,
// one structural field at a time.
//
// One small database (a two-level tree, and one hole in its data file) is
// made once; each case changes one field at its offset and runs the loader
// on it in a child, adding words and rebuilding the word file. Every case
// must end with status 0 or with a failing step's message and the record
// store's line: never a crash, a sanitizer report or a hang.
#include "bytes.h"
#include "cbtint.h"
#include "isamint.h"
#include "loadfix.h"
#include "proc.h"
#include "tmpdir.h"
#include "words.h"

#include <cstdio>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <string>

namespace fs = std::filesystem;

namespace {

// Byte-level edits of an ISAM index and data file, each followed by two loader runs on the result.
// The suite set-up builds the pristine files once in a shared directory, using make_hole in a
// child to free one record. The test reads them into strings and takes block numbers and offsets
// from them. Those positions feed a table of named edits, which are applied to fresh copies so
// that one case's damage cannot reach the next. Node positions are computed with blk, so the 512
// here has to agree with the block size of the index the loader creates.
constexpr int BLK = 512;

// The fixture's words: the first count of 2 to 11 small letters from the
// seeded generator.
std::vector<std::string> some_words(std::size_t count)
{
    return seeded_words(count, 99, {2, 11, "abcdefghijklmnopqrstuvwxyz"});
}

// Free the record of one word (its index keys first), leaving a hole.
void make_hole(const char *w)
{
    // Must run in a child: every path ends the process, and the exit status from 2 to 6 tells the
    // parent which step failed.
    void *h = iopen_db("w");
    if (!h)
        _exit(2);
    Db_Handle *db = static_cast<Db_Handle *>(h);
    Index_Handle *ix = static_cast<Index_Handle *>(ihandle(h, "widx"));
    // The record is rebuilt as it is stored, because the keys are made from it: the word, then a
    // one-character string holding its length plus 32, so a 5-letter word gives character 37. The
    // buffer takes at most 24 letters; the fixture's words have at most 11.
    char word[25], len[2] = {static_cast<char>(std::strlen(w) + 32), 0};
    std::strcpy(word, w);
    char *rec[] = {word, len, nullptr};
    std::int32_t pos;
    // The exact match leaves the index positioned on the word's key, and cbcurr then reads the
    // record's position from there. That position is needed for the key deletions as well as for
    // the hole.
    if (ifindkey(h, ix, rec) != 2 || cbcurr(ix->idxtree, &pos) != 1)
        _exit(3);
    // Each index with an open tree loses its key for this record, not just widx; a key left behind
    // would point into the hole.
    for (void *p = db->indexes; p; p = static_cast<Index_Handle *>(p)->next) {
        Index_Handle *x = static_cast<Index_Handle *>(p);
        if (!x->idxtree)
            continue;
        int n = I_mkkey(x, rec, I_db_key.buf, I_db_key.size);
        if (n < 0 || cbdelete(x->idxtree, I_db_key.buf, static_cast<std::int16_t>(n), pos) != 1)
            _exit(4);
    }
    std::int16_t n;
    if (I_reclen(db->fd, pos, &n) != 1 || I_add_hole(db, pos, n) != 1)
        _exit(5);
    if (iclose_db(h) != 1)
        _exit(6);
    std::exit(0);
}

class Malformed : public ::testing::Test {
protected:
    // The word is put in upper case before make_hole looks it up, since its lookup accepts only an
    // exact match and the generator gives small letters.
    static void SetUpTestSuite()
    {
        base = new TempDir;
        write_file(base->at("in.txt"), word_text(some_words(150), 10));
        ProcResult r = run_loader(base->path(), {"in.txt", "-fw"});
        ASSERT_EQ(r.status, 0) << r.out;
        std::string first = some_words(1)[0];
        for (char &c : first)
            c = static_cast<char>(c - 'a' + 'A');
        r = run_child(base->path(), [&] {
            make_hole(first.c_str());
        });
        ASSERT_EQ(r.status, 0) << r.out;
    }
    static void TearDownTestSuite()
    {
        delete base;
        base = nullptr;
    }
    static TempDir *base;

    std::string idx() { return read_file(base->at("W.IDX")); }
    std::string db() { return read_file(base->at("W.DB")); }
};

TempDir *Malformed::base = nullptr;

// One edit of the two file images, made in place; it may also change their length. The name labels
// the case in failures and in the printed table.
struct Case {
    std::string name;
    std::function<void(std::string &idx, std::string &db)> damage;
};

// The pointer is good only until the string is resized or reassigned, and the offset must lie
// inside the string.
unsigned char *u(std::string &s, std::size_t at)
{
    return reinterpret_cast<unsigned char *>(&s[at]);
}

// Block 0's parity over the words before it, after a change of one of them.
void fix_parity(std::string &idx)
{
    // Without this a changed control field would also leave a parity mismatch, and the case could
    // not show how the field's own value is handled.
    put16(u(idx, CTL_PARITY), B_calc_parity(u(idx, 0), CTL_WORDS));
}

// Offset of block n in the index file: block 3 starts at 1536. The number is widened before
// multiplying and must not be negative.
std::size_t blk(std::int32_t n)
{
    return static_cast<std::size_t>(n) * BLK;
}

TEST_F(Malformed, EveryDamagedFieldEndsWithAnErrorNotACrash)
{
    std::string idx0 = idx(), db0 = db();
    // With a height of 1 the root would itself be a leaf, and the cases that damage root and leaf
    // separately would hit the same block.
    ASSERT_GE(get16(u(idx0, CTL_HEIGHT)), 2) << "the fixture needs an interior root";
    std::int32_t root = get32(u(idx0, CTL_ROOT)), leaf = get32(u(idx0, CTL_FIRST_LEAF));
    std::int32_t last = get32(u(idx0, CTL_LAST));
    // The hole's size key: FF, size high, size low, somewhere in a leaf text.
    std::size_t sizekey = idx0.rfind('\xFF');
    ASSERT_NE(sizekey, std::string::npos);
    // The data file starts with a 16-bit length of the field names, a 16-bit field count, then the
    // names. For "word" and "length" with their NULs that is 5 + 7 = 12, so the records start at
    // 16.
    std::size_t datastart = 4 + static_cast<std::size_t>(get16(u(db0, 0)));

    // Builds an edit of one field of block 0, 32 bits if wide, else 16. The returned lambda copies
    // its values because it runs long after this call has returned. The parity flag separates two
    // cases with the same block size of 1024: one keeps the old parity, the other has it
    // recomputed.
    auto ctl_word = [](int off, std::int32_t v, bool wide, bool parity) {
        return [=](std::string &i, std::string &) {
            if (wide)
                put32(u(i, static_cast<std::size_t>(off)), v);
            else
                put16(u(i, static_cast<std::size_t>(off)), v);
            // Has to follow the write, as the parity is calculated over the changed words.
            if (parity)
                fix_parity(i);
        };
    };
    // Takes an absolute file offset and leaves block 0 alone, so no parity is recomputed.
    auto node16 = [](std::size_t at, std::int32_t v) {
        return [=](std::string &i, std::string &) { put16(u(i, at), v); };
    };
    auto node32 = [](std::size_t at, std::int32_t v) {
        return [=](std::string &i, std::string &) { put32(u(i, at), v); };
    };
    // The node cases use these offsets in a block: 0 low child, 4 left link, 8 right link, 12
    // key_cnt, 14 key_start. From NODE_HDR on, the first entry has key_off at 0, key_len at 2 and
    // its child at 8.
    const Case cases[] = {
        {"block size, parity kept wrong", ctl_word(CTL_BLK_SIZE, 1024, false, false)},
        {"block size 1024", ctl_word(CTL_BLK_SIZE, 1024, false, true)},
        {"block size 40", ctl_word(CTL_BLK_SIZE, 40, false, true)},
        {"block size -512", ctl_word(CTL_BLK_SIZE, -512, false, true)},
        {"root beyond the file", ctl_word(CTL_ROOT, 100000, true, true)},
        {"root 0 in a full file", ctl_word(CTL_ROOT, 0, true, true)},
        {"root is a leaf", ctl_word(CTL_ROOT, leaf, true, true)},
        {"root -1", ctl_word(CTL_ROOT, -1, true, true)},
        {"last block below the root", ctl_word(CTL_LAST, 1, true, true)},
        {"last block huge", ctl_word(CTL_LAST, 0x7fffffff, true, true)},
        {"first leaf is the root", ctl_word(CTL_FIRST_LEAF, root, true, true)},
        {"last leaf beyond the file", ctl_word(CTL_LAST_LEAF, 5000, true, true)},
        {"free chain into a node", ctl_word(CTL_FREE, leaf, true, true)},
        {"free chain beyond the file", ctl_word(CTL_FREE, 5000, true, true)},
        {"height 0", ctl_word(CTL_HEIGHT, 0, false, true)},
        {"height 1", ctl_word(CTL_HEIGHT, 1, false, true)},
        {"height 30000", ctl_word(CTL_HEIGHT, 30000, false, true)},
        {"parity", ctl_word(CTL_PARITY, 0x1234, false, false)},
        {"root's low child 0", node32(blk(root) + 0, 0)},
        {"root's low child is the root", node32(blk(root) + 0, root)},
        {"root's low child beyond the file", node32(blk(root) + 0, 77777)},
        {"root's first child is the root", node32(blk(root) + NODE_HDR + 8, root)},
        {"root's first child is block 0", node32(blk(root) + NODE_HDR + 8, 0)},
        {"leaf's right link to itself", node32(blk(leaf) + 8, leaf)},
        {"leaf's right link beyond the file", node32(blk(leaf) + 8, 99999)},
        {"leaf's left link to the root", node32(blk(leaf) + 4, root)},
        {"leaf's low link made a node", node32(blk(leaf) + 0, 3)},
        {"root's key_cnt huge", node16(blk(root) + 12, 0x7fff)},
        {"root's key_cnt -5", node16(blk(root) + 12, -5)},
        {"leaf's key_cnt huge", node16(blk(leaf) + 12, 0x7fff)},
        {"leaf's key_cnt 0", node16(blk(leaf) + 12, 0)},
        {"leaf's key_cnt -1", node16(blk(leaf) + 12, -1)},
        {"leaf's key_start 0", node16(blk(leaf) + 14, 0)},
        {"leaf's key_start past the block", node16(blk(leaf) + 14, 600)},
        {"leaf's key_start -1", node16(blk(leaf) + 14, -1)},
        {"root's key_start 16", node16(blk(root) + 14, 16)},
        {"leaf entry's key_off past the block", node16(blk(leaf) + NODE_HDR + 0, 700)},
        {"leaf entry's key_off into the header", node16(blk(leaf) + NODE_HDR + 0, 2)},
        {"leaf entry's key_len huge", node16(blk(leaf) + NODE_HDR + 2, 0x7fff)},
        {"leaf entry's key_len -3", node16(blk(leaf) + NODE_HDR + 2, -3)},
        {"root entry's key_len 600", node16(blk(root) + NODE_HDR + 2, 600)},
        {"last block's entry key_off 0", node16(blk(last) + NODE_HDR, 0)},
        {"hole size key says 28672 bytes", [=](std::string &i, std::string &) { put16(u(i, sizekey + 1), 0x7000); }},
        {"hole size key says 1 byte", [=](std::string &i, std::string &) { put16(u(i, sizekey + 1), 1); }},
        {"first record's length huge", [=](std::string &, std::string &d) { put16(u(d, datastart), 0x7fff); }},
        {"first record's length 0", [=](std::string &, std::string &d) { put16(u(d, datastart), 0); }},
        {"first record's length -32768", [=](std::string &, std::string &d) { put16(u(d, datastart), -32768); }},
        {"first record's NULs gone", [=](std::string &, std::string &d) {
             // Starts after the 2-byte length, which stays valid while the fields lose their
             // terminators. The 38 bytes exceed what the two fields need (at most 12 + 2), so
             // bytes after them change too.
             for (std::size_t k = datastart + 2; k < datastart + 40 && k < d.size(); k++)
                 if (d[k] == '\0')
                     d[k] = 'Q';
         }},
        {"header name block length huge", [=](std::string &, std::string &d) { put16(u(d, 0), 0x7fff); }},
        {"header field count 300", [=](std::string &, std::string &d) { put16(u(d, 2), 300); }},
        {"header field count 0", [=](std::string &, std::string &d) { put16(u(d, 2), 0); }},
        {"header field count -1", [=](std::string &, std::string &d) { put16(u(d, 2), -1); }},
        {"header with a third field", [=](std::string &, std::string &d) {
             // The explicit size 18 keeps the embedded NULs: 4 + 5 + 7 + 2, with 0x0e counting the
             // 14 bytes of names. The records move from 16 to 18 while the index stays as it was.
             std::string h("\x0e\x00\x03\x00word\0length\0x\0", 18);
             d = h + d.substr(datastart);
         }},
        {"header with the fields swapped", [=](std::string &, std::string &d) {
             // Both orders take 12 bytes, so the name length and the record positions stay right
             // and only the order of the names is wrong.
             std::memcpy(&d[4], "length\0word\0", 12);
         }},
        {"index file cut to one block", [=](std::string &i, std::string &) { i.resize(BLK); }},
        {"index file cut in a block", [=](std::string &i, std::string &) { i.resize(blk(last) + 100); }},
        {"data file cut in a record", [=](std::string &, std::string &d) { d.resize(d.size() - 3); }},
    };
    TempDir tmp;
    // The 20 fixture words include the one whose record was freed, so a run meets words already
    // present as well as words to add.
    write_file(tmp.at("more.txt"), "zebra quagga ox " + word_text(some_words(20), 10));
    for (const Case &c : cases) {
        std::string i = idx0, d = db0;
        c.damage(i, d);
        // Whatever the previous case's runs created or rewrote goes, so each case starts from its
        // two files and the list alone.
        for (const auto &e : fs::directory_iterator(tmp.path()))
            if (e.path().filename() != "more.txt")
                fs::remove_all(e.path());
        write_file(tmp.at("W.IDX"), i);
        write_file(tmp.at("W.DB"), d);
        // Twice: the first run may leave the files changed for the second.
        for (int run = 0; run < 2; run++) {
            ProcResult r = run_loader(tmp.path(), {"more.txt", "-fw"}, 30);
            EXPECT_FALSE(r.timed_out) << c.name << ": hangs";
            // Status 0 is accepted because some damage may do no harm to this run. Status 8 counts
            // only if the output ends in the shape reports_failure checks. These are EXPECTs, so
            // one bad case does not stop the rest of the table.
            EXPECT_TRUE(r.status == 0 || (r.status == 8 && reports_failure(r.out)))
                << c.name << " (run " << run + 1 << "): status " << r.status << "\n" << r.out;
            // At most the last 120 bytes: 500 bytes of output start at 380, and 50 start at 0
            // instead of wrapping below zero.
            std::string last_lines = r.out.substr(r.out.size() > 120 ? r.out.size() - 120 : 0);
            // Searching from the second-last character skips the final newline: in "a\nbc\n" it
            // finds the newline at 1 and prints "bc\n". If there is none, npos + 1 is 0 and the
            // whole tail is printed. That text brings its own newline, so only the other branch
            // supplies one.
            std::printf("%-40s run %d: status %d%s\n", c.name.c_str(), run + 1, r.status,
                        r.status == 8 ? (", " + last_lines.substr(last_lines.rfind('\n', last_lines.size() - 2) + 1,
                                                                std::string::npos))
                                            .c_str()
                                      : "\n");
        }
    }
}

} // namespace
