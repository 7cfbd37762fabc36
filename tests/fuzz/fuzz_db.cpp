// fuzz_db.cpp -- the record store on any pair of files: open, every index
// walked with its records read, the records walked in file order, a record
// added, closed; then the loader's load of a handful of words and the
// rebuild of the word file over the same pair.
//
// An input is either the pair itself: the first two bytes give the length
// of the data file, the rest is the index file; or "MUTD" and a list of
// changes to a sound word database that the loader made (fuzzload.h), so
// that the damage is met in real trees and real records: records of five
// bytes [kind, a, x, y, z], kinds 0 to 4 the tree changes to its index
// file, 5 any byte of its data file, 6 a slot's length, 7 the record
// position of an index entry set to a slot's, or a few bytes beside it.
// Whatever the files, the load stays within its bounds on the files'
// growth (fuzzload.cpp), and an input takes well under the run's timeout.
#include "cbtint.h"
#include "fuzzfix.h"
#include "fuzzload.h"
#include "isam.h"

#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>

namespace {

// The sound word database with the changes of the input.
void mutated(const std::uint8_t *data, std::size_t size, std::string &db, std::string &idx)
{
    const fz_worddb &base = fz_base();
    db = base.db;
    idx = base.idx;
    const int bs = base.bs;
    const std::size_t nblocks = idx.size() / static_cast<std::size_t>(bs);
    const std::size_t nslots = base.slots.size();
    auto *d = reinterpret_cast<unsigned char *>(&db[0]);
    for (std::size_t at = 0; at + 5 <= size; at += 5) {
        const std::uint8_t *r = data + at;
        switch (r[0] % 8) {
        case 5:
            d[(r[1] | r[2] << 8 | r[3] << 16) % db.size()] = r[4];
            break;
        case 6:
            put16(d + base.slots[(r[1] | r[2] << 8) % nslots], static_cast<std::int16_t>(r[3] | r[4] << 8));
            break;
        case 7: {
            unsigned char *blk = reinterpret_cast<unsigned char *>(&idx[0]) + (r[1] % nblocks) * static_cast<std::size_t>(bs);
            if (!is_leaf(blk))
                break;
            unsigned char *e = blk + NODE_HDR + (r[2] % ((bs - NODE_HDR) / LEAF_ENT)) * LEAF_ENT;
            put32(e + 4, base.slots[(r[3] | (r[4] & 0xF0) << 4) % nslots] + (r[4] & 0x0F) - 4);
            break;
        }
        default:
            fz_tree_change(idx, bs, r);
            break;
        }
    }
    fz_tree_seal(idx, bs);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    fz_workdir();
    fz_base();
    auto start = std::chrono::steady_clock::now();
    std::string dbf, idxf;
    if (size >= 4 && std::memcmp(data, "MUTD", 4) == 0) {
        mutated(data + 4, size - 4, dbf, idxf);
    } else {
        if (size < 2)
            return 0;
        std::size_t n = static_cast<std::size_t>(data[0] | data[1] << 8);
        if (n > size - 2)
            n = size - 2;
        dbf.assign(reinterpret_cast<const char *>(data) + 2, n);
        idxf.assign(reinterpret_cast<const char *>(data) + 2 + n, size - 2 - n);
    }
    fz_put("F.DB", reinterpret_cast<const unsigned char *>(dbf.data()), dbf.size());
    fz_put("F.IDX", reinterpret_cast<const unsigned char *>(idxf.data()), idxf.size());
    void *db = iopen_db("f");
    int nf = 0;
    for (char **f = db ? igetfldnames(db) : nullptr; f && f[nf] && nf < 32; nf++)
        ;
    // The caller's arrays must have room for every field: such a database
    // is only closed again.
    if (db && nf < 32) {
        char **names = igetindexnames(db);
        int count = 0;
        const char *idx[8];
        for (; names && names[count] && count < 8; count++)
            idx[count] = names[count];
        for (int i = 0; i < count; i++) {
            void *ix = ihandle(db, idx[i]);
            if (!ix)
                continue;
            int steps = 0;
            for (int r = ifindhead(db, ix); r == 1 && steps < 2000; r = ifindnext(db, ix), steps++) {
                char *flds[33];
                char buf[40];
                igetrec(db, ix, flds, buf, 30);
            }
        }
        // A record has one value per field of the database, whatever they are.
        char w[] = "ZEBRA";
        char *rec[33];
        for (int k = 0; k < nf; k++)
            rec[k] = w;
        rec[nf] = nullptr;
        void *ix = ihandle(db, "widx");
        if (ix)
            ifindkey(db, ix, rec);
        iaddrec(db, nullptr, rec);
    }
    if (db)
        iclose_db(db);
    isamexit();
    // The loader over the same pair, as the input gave it.
    fz_put_db(dbf, idxf);
    fz_load(data, size);
    if (std::chrono::steady_clock::now() - start > std::chrono::seconds(3))
        fz_broken("fuzz_db", "an input took longer than its bound");
    return 0;
}
