// fuzz_tree.cpp -- the B-tree engine on any tree file: open, walks both
// ways, look-ups of keys taken from the input, then inserts and deletes on
// the copy and the checker.
#include "cbt.h"
#include "fuzzfix.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    fz_workdir();
    fz_put("T.IDX", data, size);
    if (cbinit(8, 512) != 1)
        return 0;
    cbt_tree *t = cbopen("T.IDX", nullptr);
    if (t) {
        std::int32_t item;
        int steps = 0;
        while (steps++ < 2000 && cbnext(t, &item) == 1) {
            std::int16_t len;
            unsigned char key[600];
            cbkeylen(t, &len);
            cbkey(t, key, sizeof key);
        }
        steps = 0;
        while (steps++ < 2000 && cbprev(t, &item) == 1)
            ;
        for (std::size_t at = 0; at + 4 <= size && at < 4096; at += 509) {
            cbfind(t, data + at, 4, &item);
            cbfinditem(t, data + at, 4, &item);
        }
        const char *keys[] = {"CAT", "DOG", ("\x01" "EM"), "\xFF\x00\x05"};
        for (int i = 0; i < 40; i++)
            cbinsert(t, keys[i % 4], 3, i, 1);
        for (int i = 0; i < 40; i += 2)
            cbdelete(t, keys[i % 4], 3, i);
        cbmodify(t, "CAT", 3, 1, "COW", 3, 1, 1);
        char msg[200];
        cbcheck(t, msg, sizeof msg);
        cbclose(t);
    }
    cbexit();
    return 0;
}
