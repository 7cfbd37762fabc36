// fuzzload.cpp -- the changes to a tree file, the sound word database, and
// the loader's run over changed files with its bounds.
#include "fuzzload.h"

#include "cbt.h"
#include "cbtint.h"
#include "fuzzfix.h"
#include "isam.h"
#include "isamint.h"
#include "qvfl.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

void fz_broken(const char *who, const char *what)
{
    std::fprintf(stderr, "%s: %s\n", who, what);
    std::abort();
}

void fz_tree_change(std::string &img, int bs, const std::uint8_t *r)
{
    const std::int32_t nblocks = static_cast<std::int32_t>(img.size() / static_cast<std::size_t>(bs));
    auto *b = reinterpret_cast<unsigned char *>(&img[0]);
    // A block number: mostly within the file, now and then 0, -1 or past it.
    auto blkno = [&](unsigned v) { return static_cast<std::int32_t>(v % static_cast<unsigned>(nblocks + 4)) - 1; };
    unsigned char *blk = b + static_cast<std::size_t>(r[1] % nblocks) * static_cast<std::size_t>(bs);
    unsigned v = r[3] | r[4] << 8;
    switch (r[0] % 5) {
    case 0: // any byte
        b[(r[2] | r[3] << 8) % img.size()] = r[4];
        break;
    case 1: // low_blk, left_blk or right_blk
        put32(blk + 4 * (r[2] % 3), blkno(v));
        break;
    case 2: // key_cnt or key_start
        put16(blk + 12 + 2 * (r[2] % 2), static_cast<std::int16_t>(v));
        break;
    case 3: { // a field of an entry slot: key_off, key_len, item or child_blk
        int es = is_leaf(blk) ? LEAF_ENT : NODE_ENT;
        unsigned char *e = blk + NODE_HDR + (r[2] % ((bs - NODE_HDR) / es)) * es;
        switch (r[3] % 4) {
        case 0: put16(e, r[4]); break;
        case 1: put16(e + 2, r[4] % 16); break;
        case 2: put32(e + 4, r[4]); break;
        default:
            if (es == NODE_ENT)
                put32(e + 8, blkno(r[4]));
            break;
        }
        break;
    }
    default: { // a field of block 0
        static const int offs[] = {CTL_ROOT, CTL_LAST, CTL_FIRST_LEAF, CTL_LAST_LEAF, CTL_FREE};
        if (r[2] % 6 == 5)
            put16(b + CTL_HEIGHT, static_cast<std::int16_t>(r[3] % 40));
        else
            put32(b + offs[r[2] % 6], (r[4] & 0x80) ? static_cast<std::int32_t>(v << 16 | v) : blkno(v));
        break;
    }
    }
}

void fz_tree_seal(std::string &img, int bs)
{
    auto *b = reinterpret_cast<unsigned char *>(&img[0]);
    put16(b + CTL_BLK_SIZE, static_cast<std::int16_t>(bs)); // the pool reads it before anything
    put16(b + CTL_CHANGING, 0);
    put16(b + CTL_PARITY, B_calc_parity(b, CTL_WORDS));
}

namespace {

// The size of a file, or -1 when there is none.
long size_of(const char *name)
{
    struct stat st;
    return stat(name, &st) == 0 ? static_cast<long>(st.st_size) : -1;
}

// The loader's whole run with these arguments: 1 + its exit status.
int loader(const char *input, const char *name)
{
    char a0[] = "qvfl", a1[64], a2[64];
    std::snprintf(a1, sizeof a1, "%s", input);
    std::snprintf(a2, sizeof a2, "-f%s", name);
    char *argv[] = {a0, a1, a2, nullptr};
    return fz_run([&] { qvfl_main(3, argv); });
}

// The slots of a data file: where each begins.
std::vector<std::int32_t> slots_of(const std::string &db)
{
    std::vector<std::int32_t> at;
    const auto *b = reinterpret_cast<const unsigned char *>(db.data());
    std::size_t p = 4 + static_cast<std::size_t>(get16(b));
    while (p + 2 <= db.size()) {
        at.push_back(static_cast<std::int32_t>(p));
        int n = get16(b + p);
        p += 2 + static_cast<std::size_t>(n < 0 ? -n : n);
    }
    return at;
}

// Every 23rd record of WB made a hole again, as a store that deletes
// would leave it: its keys gone from both indexes, its slot a hole with
// its two hole keys. Slots that far apart never merge.
void make_holes()
{
    std::string bytes = fz_get("WB.DB");
    std::vector<std::int32_t> at = slots_of(bytes);
    if (isaminit(16, 512) != 1)
        std::abort();
    void *db = iopen_db("WB");
    void *ix[] = {db ? ihandle(db, "widx") : nullptr, db ? ihandle(db, "lenidx") : nullptr};
    if (!ix[0] || !ix[1])
        std::abort();
    auto *d = static_cast<Db_Handle *>(db);
    for (std::size_t i = 11; i < at.size(); i += 23) {
        const char *body = bytes.data() + at[i] + 2;
        std::int16_t n = get16(reinterpret_cast<const unsigned char *>(bytes.data()) + at[i]);
        char word[32], len[4];
        std::snprintf(word, sizeof word, "%s", body);
        std::snprintf(len, sizeof len, "%s", body + std::strlen(word) + 1);
        char *rec[] = {word, len, nullptr};
        for (void *h : ix) {
            unsigned char key[64];
            auto *ih = static_cast<Index_Handle *>(h);
            int k = I_mkkey(ih, rec, key, sizeof key);
            if (k < 0 || cbdelete(ih->idxtree, key, static_cast<std::int16_t>(k), at[i]) != 1)
                std::abort();
        }
        if (I_add_hole(d, at[i], n) != 1)
            std::abort();
    }
    if (iclose_db(db) != 1 || isamexit() != 1)
        std::abort();
}

} // namespace

const fz_worddb &fz_base()
{
    static fz_worddb base;
    if (!base.db.empty())
        return base;
    fz_workdir();
    // 600 words of 2 to 12 letters: with the keys of both indexes and the
    // hole keys, an index file of three levels of 512-byte blocks.
    std::uint32_t r = 4321;
    auto next = [&] { return r = r * 1103515245u + 12345u, r >> 8; };
    std::string text;
    for (int i = 0; i < 600; i++) {
        int len = 2 + static_cast<int>(next() % 11);
        for (int j = 0; j < len; j++)
            text += static_cast<char>('A' + next() % 26);
        text += '\n';
    }
    fz_put("base.txt", reinterpret_cast<const unsigned char *>(text.data()), text.size());
    fz_put("empty.txt", nullptr, 0);
    // Loaded, holes made, and the word file rebuilt by a run that adds
    // nothing; then the checker must find the whole of it sound.
    if (loader("base.txt", "WB") != 1)
        std::abort();
    make_holes();
    if (loader("empty.txt", "WB") != 1 || qvcheck("WB") != 0)
        std::abort();
    base.db = fz_get("WB.DB");
    base.idx = fz_get("WB.IDX");
    base.wordfile = fz_get("WB");
    base.slots = slots_of(base.db);
    base.bs = get16(reinterpret_cast<const unsigned char *>(base.idx.data()) + CTL_BLK_SIZE);
    return base;
}

void fz_put_db(const std::string &db, const std::string &idx)
{
    const fz_worddb &b = fz_base();
    std::remove("W.JNL");
    std::remove("W.$$$");
    fz_put("W.DB", reinterpret_cast<const unsigned char *>(db.data()), db.size());
    fz_put("W.IDX", reinterpret_cast<const unsigned char *>(idx.data()), idx.size());
    fz_put("W", reinterpret_cast<const unsigned char *>(b.wordfile.data()), b.wordfile.size());
}

void fz_load(const std::uint8_t *data, std::size_t size)
{
    const fz_worddb &b = fz_base();
    // The words: one the base has, one of the longest length, and three
    // that the input picks, so that the fuzzer steers where keys go.
    std::vector<std::string> list = {std::string(b.db.data() + b.slots[0] + 2), "ZYXWVUTSRQPONMLKJIHGFEDC"};
    std::uint32_t h = 2166136261u;
    for (std::size_t i = 0; i < size; i++)
        h = (h ^ data[i]) * 16777619u;
    for (int j = 0; j < 3; j++) {
        std::string w;
        int len = 2 + static_cast<int>(h % 11);
        for (int k = 0; k < len; k++, h = h * 1103515245u + 12345u)
            w += static_cast<char>('A' + (h >> 16) % 26);
        if (std::find(list.begin(), list.end(), w) == list.end())
            list.push_back(w);
    }
    std::string text;
    long new_bytes = 0; // what the records of all of them take in the data file
    for (const std::string &w : list) {
        text += w + "\n";
        new_bytes += static_cast<long>(w.size()) + 5;
    }
    fz_put("new.txt", reinterpret_cast<const unsigned char *>(text.data()), text.size());
    const long n = static_cast<long>(list.size());

    long d0 = std::max(size_of("W.DB"), 0L), x0 = std::max(size_of("W.IDX"), 0L), w0 = size_of("W");
    // What the index file may have to take: the indexes the database has,
    // and whether the load must make one of the loader's two.
    long nidx = 2, missing = 2;
    if (isaminit(16, 512) == 1) {
        if (void *db = iopen_db_read("W")) {
            char **names = igetindexnames(db);
            for (nidx = 0; names && names[nidx] && nidx < I_MAXIDX; nidx++)
                ;
            missing = (ihandle(db, "widx") ? 0 : 1) + (ihandle(db, "lenidx") ? 0 : 1);
            iclose_db(db);
        }
    }
    isamexit();
    long height = 1;
    if (std::FILE *f = std::fopen("W.IDX", "rb")) {
        unsigned char ctl[CTL_HEIGHT + 2];
        if (std::fread(ctl, 1, sizeof ctl, f) == sizeof ctl)
            height = get16(ctl + CTL_HEIGHT);
        std::fclose(f);
    }
    // A path has at most as many levels as the file has blocks.
    height = std::clamp(height, 1L, x0 / 64 + 1);

    loader("new.txt", "W");

    // The bounds. The data file: each word added is one record, put into a
    // hole (which grows nothing) or appended: its 2-byte length, the word
    // and its NUL, the length field's byte and its NUL. A run that finds no
    // database makes one: a header of 4 bytes and the field names.
    const long dmax = d0 + new_bytes + 16;
    // The index file: each word added inserts one key into every index and,
    // when its record goes into a hole, the two keys of what is left of the
    // hole. An index the load has to make takes one key for every slot of
    // the data file (a slot has at least 4 bytes) and its descriptor in the
    // catalogue. One insertion adds at most h + 1 blocks, a split on every
    // level of its path and a new root, where h is the height when it runs:
    // at most the height block 0 gives, plus one for every insertion before
    // it (only a new root adds a level). Two blocks more: a block 0 and a
    // root when the file is made afresh, or the block the file ended in.
    const long m = n * (nidx + 2) + missing * ((d0 + new_bytes) / 4 + 1);
    const long xmax = x0 + (m * (height + 1) + m * (m - 1) / 2 + 2) * 512;
    // The word file: the rebuild writes each record of the data file at most
    // once (the list come in strictly increasing order, and two distinct
    // list cannot share the bytes of a record: a word ends at the first NUL
    // after it, and the length byte after that NUL fixes where it began), a
    // word with its NUL taking no more than in the data file; then the table
    // of 100 bytes. A rebuild that fails keeps the old file.
    const long d1 = size_of("W.DB");
    const long wmax = std::max(w0, std::max(d1, dmax) + 100);
    // The journal is removed when the database is closed; one left behind
    // (a rollback that could not finish) holds a 512-byte header and at
    // most one record (16 + 512 + 4 bytes) per sector of either file.
    const long jmax = 512 + 532 * ((xmax + 511) / 512 + (dmax + 511) / 512);
    char what[200];
    auto over = [&](const char *file, long before, long max) {
        long now = size_of(file);
        if (now > max) {
            std::snprintf(what, sizeof what, "%s went from %ld to %ld bytes, beyond its bound of %ld", file, before,
                          now, max);
            fz_broken("fz_load", what);
        }
    };
    over("W.DB", d0, dmax);
    over("W.IDX", x0, xmax);
    over("W", w0, wmax);
    over("W.JNL", 0, jmax);
    if (size_of("W.$$$") >= 0)
        fz_broken("fz_load", "the rebuild left its temporary word file behind");
}
