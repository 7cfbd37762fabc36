// fuzz_db.cpp -- the record store on any pair of files: the first two
// bytes of the input give the length of the data file, the rest is the
// index file. Open, every index walked with its records read, the records
// walked in file order, a record added, closed.
#include "fuzzfix.h"
#include "isam.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    fz_workdir();
    if (size < 2)
        return 0;
    std::size_t n = static_cast<std::size_t>(data[0] | data[1] << 8);
    if (n > size - 2)
        n = size - 2;
    fz_put("F.DB", data + 2, n);
    fz_put("F.IDX", data + 2 + n, size - 2 - n);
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
    return 0;
}
