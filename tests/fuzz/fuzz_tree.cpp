// fuzz_tree.cpp -- the B-tree engine on any tree file: open, walks both
// ways, look-ups of keys taken from the input, then inserts, deletes and a
// modify on the copy, and the checker.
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
#include "cbt.h"
#include "cbtint.h"
#include "files.h"
#include "fuzzfix.h"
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

// A bound was passed: a failure of the run, with what it was.
[[noreturn]] void broken(const char *what)
{
    std::fprintf(stderr, "fuzz_tree: %s\n", what);
    std::abort();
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
    std::FILE *f = std::fopen("BASE.IDX", "rb");
    if (!f)
        std::abort();
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;)
        bytes.append(buf, n);
    std::fclose(f);
    return bytes;
}

// The base tree with the changes of the input: records of five bytes
// [kind, block, x, y, z].
std::string mutated(const std::uint8_t *data, std::size_t size)
{
    std::string img = base_tree();
    const int bs = BASE_BS;
    const std::int32_t nblocks = static_cast<std::int32_t>(img.size() / bs);
    auto *b = reinterpret_cast<unsigned char *>(&img[0]);
    // A block number: mostly within the file, now and then 0, -1 or past it.
    auto blkno = [&](unsigned v) { return static_cast<std::int32_t>(v % static_cast<unsigned>(nblocks + 4)) - 1; };
    for (std::size_t at = 0; at + 5 <= size; at += 5) {
        const std::uint8_t *r = data + at;
        unsigned char *blk = b + static_cast<std::size_t>(r[1] % nblocks) * bs;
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
    put16(b + CTL_BLK_SIZE, bs); // the pool reads it before anything
    put16(b + CTL_CHANGING, 0);
    put16(b + CTL_PARITY, B_calc_parity(b, CTL_WORDS));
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
    auto start = std::chrono::steady_clock::now();
    if (size >= 4 && std::memcmp(data, "MUT1", 4) == 0) {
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
    if (std::chrono::steady_clock::now() - start > std::chrono::seconds(3))
        broken("an input took longer than its bound");
    return 0;
}
