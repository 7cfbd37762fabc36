// fuzz_tree.cpp -- the B-tree engine on any tree file: open, walks both
// ways, look-ups of keys taken from the input, then inserts, deletes and a
// modify on the copy, and the checker; then the loader's load and rebuild
// over a word database with such an index file.
//
// An input is either the tree file itself, or "MUT1" and a list of
// changes to a sound tree of 64-byte blocks and five levels that the target
// builds once: bytes, links, counts, entry fields and block 0's fields set
// to chosen values, and block 0's check word made to hold over them, so
// that damage which passes the check word and the node test is what the
// engine meets. Whatever the file, the engine must stay within bounds:
// a walk ends within as many steps as the file has entry slots, no
// insertion grows the file by more than a few blocks a level, no deletion
// grows it at all, and an input takes well under the run's timeout. On a
// file the checker finds sound nothing may fail but the refusals of the
// operations themselves, and the checker finds it sound at the end.
//
// The same changes are then made to the index file of a sound word
// database of 512-byte blocks (a raw input is taken as that index file),
// and the loader loads a handful of words into it and rebuilds the word
// file: no file may grow beyond what that load could need (fuzzload.cpp).
#include "cbt.h"
#include "cbtint.h"
#include "files.h"
#include "fuzzfix.h"
#include "fuzzload.h"
#include "pager.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>

namespace {

const int BASE_BS = 64;

std::size_t file_size(const char *name)
{
    pg_flush();
    struct stat st;
    return stat(name, &st) == 0 ? static_cast<std::size_t>(st.st_size) : 0;
}

[[noreturn]] void broken(const char *what)
{
    fz_broken("fuzz_tree", what);
}

// The sound tree the changes of a "MUT1" input apply to: 300 keys of one to
// seven letters, a fifth of them deleted again, so that nodes are merged
// and the free chain holds blocks.
const std::string &base_tree()
{
    static std::string bytes;
    if (!bytes.empty())
        return bytes;
    if (cbinit(8, 512) != 1)
        std::abort();
    cbt_tree *t = cbcreate("BASE.IDX", nullptr, BASE_BS);
    if (!t)
        std::abort();
    std::uint32_t r = 12345;
    auto next = [&] { return r = r * 1103515245u + 12345u, r >> 8; };
    char key[8];
    std::int16_t lens[300];
    char keys[300][8];
    for (int i = 0; i < 300; i++) {
        lens[i] = static_cast<std::int16_t>(1 + next() % 7);
        for (int j = 0; j < lens[i]; j++)
            key[j] = static_cast<char>('A' + next() % 26);
        std::memcpy(keys[i], key, sizeof key);
        if (cbinsert(t, key, lens[i], i, 1) != 1)
            std::abort();
    }
    for (int i = 0; i < 300; i += 5)
        if (cbdelete(t, keys[i], lens[i], i) != 1)
            std::abort();
    char msg[200];
    if (cbcheck(t, msg, sizeof msg) != 1 || t->ctl->height < 5 || t->ctl->free_blk == 0 || cbclose(t) != 1)
        std::abort();
    cbexit();
    bytes = fz_get("BASE.IDX");
    return bytes;
}

// The base tree with the changes of the input: records of five bytes
// [kind, block, x, y, z].
std::string mutated(const std::uint8_t *data, std::size_t size)
{
    std::string img = base_tree();
    for (std::size_t at = 0; at + 5 <= size; at += 5)
        fz_tree_change(img, BASE_BS, data + at);
    fz_tree_seal(img, BASE_BS);
    return img;
}

// A failure that a sound tree may give: the operation's own refusals.
bool refusal(int err)
{
    return err == CBE_DUPKEY || err == CBE_DUPENTRY || err == CBE_EMPTY || err == CBE_NOENTRY;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    fz_workdir();
    const fz_worddb &words = fz_base();
    auto start = std::chrono::steady_clock::now();
    const bool changes = size >= 4 && std::memcmp(data, "MUT1", 4) == 0;
    if (changes) {
        std::string img = mutated(data + 4, size - 4);
        fz_put("T.IDX", reinterpret_cast<const unsigned char *>(img.data()), img.size());
    } else {
        fz_put("T.IDX", data, size);
    }
    if (cbinit(8, 512) != 1)
        return 0;
    cbt_tree *t = cbopen("T.IDX", nullptr);
    if (t) {
        char msg[200];
        bool sound = cbcheck(t, msg, sizeof msg) == 1;
        bool failed = false; // a failure that a sound tree may not give
        auto check = [&](int r, bool refusals_too) {
            if (r == -1 && sound && !(refusals_too && refusal(cberrcode))) {
                std::fprintf(stderr, "error %d (context %d) on a sound tree\n", cberrcode, cbconcode);
                failed = true;
            }
        };
        // The engine ends every walk: within as many steps as the file has
        // entry slots, however its links run.
        int bs = t->ctl->blk_size;
        long slots = static_cast<long>(file_size("T.IDX") / static_cast<std::size_t>(bs) + 1) * (bs / LEAF_ENT + 1);
        std::int32_t item;
        long steps = 0;
        int r;
        while ((r = cbnext(t, &item)) == 1) {
            std::int16_t len;
            unsigned char key[600];
            cbkeylen(t, &len);
            cbkey(t, key, sizeof key);
            if (++steps > slots)
                broken("a walk forward did not end");
        }
        check(r, false);
        steps = 0;
        while ((r = cbprev(t, &item)) == 1)
            if (++steps > slots)
                broken("a walk back did not end");
        check(r, false);
        for (std::size_t at = 0; at + 4 <= size && at < 4096; at += 509) {
            check(cbfind(t, data + at, 4, &item), false);
            check(cbfinditem(t, data + at, 4, &item), false);
        }
        // No insertion grows the file by more than a few blocks a level, no
        // deletion grows it at all.
        const char *keys[] = {"CAT", "DOG", ("\x01" "EM"), "\xFF\x00\x05"};
        for (int i = 0; i < 40; i++) {
            std::size_t was = file_size("T.IDX");
            int levels = t->ctl->height + 2;
            check(cbinsert(t, keys[i % 4], 3, i, 1), true);
            if (file_size("T.IDX") > was + static_cast<std::size_t>(4 * levels * bs))
                broken("an insertion grew the file beyond its bound");
        }
        for (int i = 0; i < 40; i += 2) {
            std::size_t was = file_size("T.IDX");
            check(cbdelete(t, keys[i % 4], 3, i), true);
            if (file_size("T.IDX") > was)
                broken("a deletion grew the file");
        }
        std::size_t was = file_size("T.IDX");
        int levels = t->ctl->height + 2;
        check(cbmodify(t, "CAT", 3, 1, "COW", 3, 1, 1), true);
        if (file_size("T.IDX") > was + static_cast<std::size_t>(4 * levels * bs))
            broken("a modify grew the file beyond its bound");
        if (failed)
            broken("an operation failed on a tree the checker found sound");
        if (sound && cbcheck(t, msg, sizeof msg) != 1) {
            std::fprintf(stderr, "%s\n", msg);
            broken("the changes left a sound tree damaged");
        }
        if (!sound)
            cbcheck(t, msg, sizeof msg);
        cbclose(t);
    }
    cbexit();
    // Then the loader over the word database with its index file changed
    // the same way (or the input as its index file): a load of a handful of
    // words and the rebuild of the word file, within their bounds.
    std::string idx;
    if (changes) {
        idx = words.idx;
        for (std::size_t at = 4; at + 5 <= size; at += 5)
            fz_tree_change(idx, words.bs, data + at);
        fz_tree_seal(idx, words.bs);
    } else {
        idx.assign(reinterpret_cast<const char *>(data), size);
    }
    fz_put_db(words.db, idx);
    fz_load(data, size);
    if (std::chrono::steady_clock::now() - start > std::chrono::seconds(3))
        broken("an input took longer than its bound");
    return 0;
}
