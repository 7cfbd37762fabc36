// checkdb.cpp -- the store's own check of an open database (icheck.h).
//
// Only reads: the walks pin blocks and read slots through handles of their
// own, and a close after no change writes nothing. Data file and key
// layouts: isamint.h.
//
// What is kept in memory is one entry per slot with the bodies of the live
// records (about the size of the data file), one byte per record and index
// for "seen", and each index's items in key order.
#include "bytes.h"
#include "cbt.h"
#include "files.h"
#include "icheck.h"
#include "isam.h"
#include "isamint.h"
#include "pager.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Checker {
    Db_Handle *db;
    const icheck_hooks &hk;
    icheck_result &r;
    std::vector<Index_Handle *> handles;           // of r.indexes, in their order
    std::vector<std::vector<unsigned char>> seen;  // per index, one per record
    int byprefix[256];                             // the index whose keys begin with that byte, or -1
};

void problem(Checker &c, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

void problem(Checker &c, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    char small[256];
    int n = std::vsnprintf(small, sizeof small, fmt, ap);
    va_end(ap);
    std::string line;
    if (n >= 0 && static_cast<std::size_t>(n) < sizeof small) {
        line = small;
    } else if (n >= 0) {
        line.resize(static_cast<std::size_t>(n) + 1);
        va_start(ap, fmt);
        std::vsnprintf(line.data(), line.size(), fmt, ap);
        va_end(ap);
        line.resize(static_cast<std::size_t>(n));
    }
    c.r.problems++;
    if (c.hk.problem)
        c.hk.problem(c.hk.arg, line.c_str());
}

bool interrupted(Checker &c)
{
    if (!c.r.broken_off && c.hk.interrupted && c.hk.interrupted(c.hk.arg))
        c.r.broken_off = true;
    return c.r.broken_off;
}

template <class T> T *at_pos(std::vector<T> &v, std::int32_t pos)
{
    auto it = std::lower_bound(v.begin(), v.end(), pos, [](const T &e, std::int32_t p) { return e.pos < p; });
    return it != v.end() && it->pos == pos ? &*it : nullptr;
}

// An index key as its values: each field quoted, or as the caller shows it.
std::string key_text(Checker &c, std::size_t x, const unsigned char *key, std::int16_t len)
{
    const Index_Handle *h = c.handles[x];
    std::string out = h->name;
    out += " entry";
    const char *p = reinterpret_cast<const char *>(key) + 1, *end = reinterpret_cast<const char *>(key) + len;
    std::string shown;
    for (std::int16_t i = 0; p < end; i++) {
        const void *nul = std::memchr(p, '\0', static_cast<std::size_t>(end - p));
        std::size_t n = nul ? static_cast<std::size_t>(static_cast<const char *>(nul) - p) : static_cast<std::size_t>(end - p);
        const char *field = i < h->nflds ? c.db->fldnames[h->fldnums[i]] : nullptr;
        out += ' ';
        if (field && c.hk.field_text && c.hk.field_text(c.hk.arg, field, p, n, shown))
            out += shown;
        else
            out += icheck_quoted(p, n);
        p += n + 1;
    }
    return out;
}

// The fields of a sound record body, pointing into the arena.
void fields_of(Checker &c, const icheck_rec &r, std::vector<char *> &flds)
{
    flds.clear();
    char *p = c.r.arena.data() + r.off;
    for (std::int16_t i = 0; i < c.db->nflds; i++) {
        flds.push_back(p);
        p += std::strlen(p) + 1;
    }
    flds.push_back(nullptr);
}

// ---- The data file: slots from datastart to the end -----------------------------

// A window over the data file, filled in large reads.
struct Window {
    int fd;
    std::int32_t size;
    std::int32_t from = 0;      // file offset of buf[0]
    std::int32_t have = 0;      // bytes in buf
    std::vector<unsigned char> buf;
};

constexpr std::int32_t WINDOW = 1 << 16; // more than the largest slot, 2 + 32768

// The n bytes at p (p + n within the file), or null when they cannot be read.
const unsigned char *bytes_at(Window &w, std::int32_t p, std::int32_t n)
{
    if (p >= w.from && p + n <= w.from + w.have)
        return w.buf.data() + (p - w.from);
    std::int32_t want = std::min(WINDOW, w.size - p);
    w.buf.resize(static_cast<std::size_t>(WINDOW));
    w.from = p;
    w.have = 0;
    while (w.have < want) {
        int k = pg_read(w.fd, p + w.have, w.buf.data() + w.have, static_cast<unsigned>(want - w.have));
        if (k <= 0)
            break;
        w.have += k;
    }
    return n <= w.have ? w.buf.data() : nullptr;
}

// A live record's body: the fields, each with its NUL, then no more than
// the add path leaves when it takes a hole whole (up to 2 bytes of what
// was there before; none when the caller says so); then whatever the
// caller checks besides.
void check_record(Checker &c, icheck_rec &r)
{
    const char *b = c.r.body(r);
    std::int16_t nuls = 0, end = 0;
    while (end < r.n && nuls < c.db->nflds)
        if (b[end++] == '\0')
            nuls++;
    std::int16_t spare = static_cast<std::int16_t>(r.n - end);
    if (c.hk.exact) {
        while (end < r.n)
            if (b[end++] == '\0')
                nuls++;
        r.bad = nuls != c.db->nflds || b[r.n - 1] != '\0';
    } else {
        r.bad = nuls != c.db->nflds || spare > 2;
    }
    if (r.bad) {
        problem(c, "Record at %ld: its %d bytes are not %d fields each ending in NUL", static_cast<long>(r.pos),
                r.n, c.db->nflds);
        return;
    }
    if (c.hk.record)
        c.hk.record(c.hk.arg, c.r, r);
}

void walk_slots(Checker &c)
{
    Window w;
    w.fd = c.db->fd;
    w.size = pg_size(c.db->fd);
    if (w.size < 0) {
        problem(c, "Data file: its length cannot be had");
        return;
    }
    std::int32_t p = c.db->datastart;
    while (p < w.size && !interrupted(c)) {
        if (w.size - p < 2) {
            problem(c, "Slot at %ld: its length field runs past the end of the data file (%ld bytes)",
                    static_cast<long>(p), static_cast<long>(w.size));
            return;
        }
        const unsigned char *lenp = bytes_at(w, p, 2);
        if (!lenp) {
            problem(c, "Data file: the slot at %ld cannot be read", static_cast<long>(p));
            return;
        }
        std::int16_t n = get16(lenp);
        std::int32_t k = n < 0 ? -static_cast<std::int32_t>(n) : n;
        if (n == 0) {
            problem(c, "Slot at %ld: its length is 0", static_cast<long>(p));
            return;
        }
        if (k > w.size - p - 2) {
            problem(c, "Slot at %ld: its %ld bytes run past the end of the data file (%ld bytes)",
                    static_cast<long>(p), static_cast<long>(k), static_cast<long>(w.size));
            return;
        }
        if (n > 0) {
            const unsigned char *b = bytes_at(w, p + 2, k);
            if (!b) {
                problem(c, "Data file: the record at %ld cannot be read", static_cast<long>(p));
                return;
            }
            icheck_rec r{p, static_cast<std::uint32_t>(c.r.arena.size()), n, false};
            c.r.arena.append(reinterpret_cast<const char *>(b), static_cast<std::size_t>(k));
            c.r.recs.push_back(r);
            check_record(c, c.r.recs.back());
        } else {
            c.r.holes.push_back(icheck_hole{p, k, false, false});
        }
        p += 2 + k;
    }
    if (p > w.size && !c.r.broken_off) // a header that claims more than the file holds
        problem(c, "Data file: its slots begin at %ld, past its end (%ld bytes)", static_cast<long>(p),
                static_cast<long>(w.size));
}

// ---- The index file: every key -------------------------------------------------

// The order of the whole index file: hole keys by their bytes, as the hole
// handle keeps them, every other key as the other handles keep them. The
// prefixes 0xFE and 0xFF are no letters, so where one key is a hole key and
// the other not both rules agree; the checker needs one handle that orders
// all of the file's keys the way they were put there.
int file_cmp(const void *k1, std::int16_t l1, const void *k2, std::int16_t l2)
{
    const unsigned char *a = static_cast<const unsigned char *>(k1), *b = static_cast<const unsigned char *>(k2);
    if (!(l1 > 0 && a[0] >= I_pfx_offset) && !(l2 > 0 && b[0] >= I_pfx_offset))
        return cbkeycmp(k1, l1, k2, l2);
    return I_holecmp(k1, l1, k2, l2);
}

std::int32_t get_be32(const unsigned char *p)
{
    return static_cast<std::int32_t>((static_cast<std::uint32_t>(p[0]) << 24) | (static_cast<std::uint32_t>(p[1]) << 16) |
                                     (static_cast<std::uint32_t>(p[2]) << 8) | p[3]);
}

void index_key(Checker &c, std::size_t x, const unsigned char *key, std::int16_t len, std::int32_t item,
               std::vector<char *> &flds, std::vector<unsigned char> &want)
{
    c.r.indexes[x].items.push_back(item);
    icheck_rec *r = at_pos(c.r.recs, item);
    if (!r) {
        if (at_pos(c.r.holes, item))
            problem(c, "%s names %ld, which is a hole", key_text(c, x, key, len).c_str(), static_cast<long>(item));
        else
            problem(c, "%s names %ld, where no slot starts", key_text(c, x, key, len).c_str(), static_cast<long>(item));
        return;
    }
    std::size_t i = static_cast<std::size_t>(r - c.r.recs.data());
    // A damaged body is reported once, by the slot walk.
    if (r->bad) {
        c.seen[x][i] = 1;
        return;
    }
    fields_of(c, *r, flds);
    int n = I_mkkey(c.handles[x], flds.data(), want.data(), static_cast<std::int16_t>(want.size()));
    if (n != len || std::memcmp(want.data(), key, static_cast<std::size_t>(len)) != 0) {
        problem(c, "%s names %s", key_text(c, x, key, len).c_str(), icheck_recname(c.r, *r).c_str());
        return;
    }
    c.seen[x][i] = 1;
}

void hole_key(Checker &c, const unsigned char *key, std::int16_t len, std::int32_t item)
{
    bool bypos = key[0] == I_pfx_offset;
    if (len != (bypos ? 5 : 3)) {
        problem(c, "Hole key %s: %d bytes, not %d",
                icheck_quoted(reinterpret_cast<const char *>(key), static_cast<std::size_t>(len)).c_str(), len,
                bypos ? 5 : 3);
        return;
    }
    std::int32_t pos = bypos ? get_be32(key + 1) : item;
    std::int32_t size = bypos ? item : key[1] * 256 + key[2];
    const char *what = bypos ? "Position key" : "Size key";
    icheck_hole *h = at_pos(c.r.holes, pos);
    if (!h) {
        const icheck_rec *r = icheck_find(c.r, pos);
        if (r)
            problem(c, "%s of a hole of %ld bytes at %ld: that is %s", what, static_cast<long>(size),
                    static_cast<long>(pos), icheck_recname(c.r, *r).c_str());
        else
            problem(c, "%s of a hole of %ld bytes at %ld: no slot starts there", what, static_cast<long>(size),
                    static_cast<long>(pos));
        return;
    }
    if (h->size != size) {
        problem(c, "%s of a hole of %ld bytes at %ld: the hole there has %ld bytes", what, static_cast<long>(size),
                static_cast<long>(pos), static_cast<long>(h->size));
        return;
    }
    bool &met = bypos ? h->by_pos : h->by_size;
    if (met)
        problem(c, "Hole at %ld (%ld bytes) has a second %s", static_cast<long>(pos), static_cast<long>(size),
                bypos ? "position key" : "size key");
    met = true;
}

// Every key of the file, in file order, through a handle of our own.
void walk_keys(Checker &c, cbt_tree *all)
{
    std::vector<unsigned char> key(static_cast<std::size_t>(cbbufsize()) + 1);
    std::vector<unsigned char> want(static_cast<std::size_t>(cbbufsize()) + 1);
    std::vector<char *> flds;
    long orphans[256] = {};
    std::int32_t item;
    int r;
    while ((r = cbnext(all, &item)) == 1 && !interrupted(c)) {
        std::int16_t len;
        if (cbkeylen(all, &len) != 1 || cbkey(all, key.data(), static_cast<std::int16_t>(key.size())) != 1) {
            r = -1;
            break;
        }
        if (len == 0) {
            problem(c, "Index file: an empty key (item %ld)", static_cast<long>(item));
            continue;
        }
        unsigned char pfx = key[0];
        if (pfx == I_pfx_index)
            continue; // the catalogue: the open found every index it names
        if (pfx == I_pfx_offset || pfx == I_pfx_size) {
            hole_key(c, key.data(), len, item);
            continue;
        }
        int x = c.byprefix[pfx];
        if (x < 0) {
            orphans[pfx]++;
            continue;
        }
        if (c.hk.key)
            c.hk.key(c.hk.arg, c.r, static_cast<std::size_t>(x), key.data(), len, item);
        index_key(c, static_cast<std::size_t>(x), key.data(), len, item, flds, want);
    }
    if (r == -1)
        problem(c, "Index file: the walk over its keys failed (engine error %d)", cberrcode);
    for (int p = 0; p < 256; p++)
        if (orphans[p])
            problem(c, "Index file: %ld %s of index number %d, which the catalogue does not name", orphans[p],
                    orphans[p] == 1 ? "key" : "keys", p);
}

// What the key walk did not meet.
void check_missing(Checker &c)
{
    for (std::size_t x = 0; x < c.r.indexes.size(); x++)
        for (std::size_t i = 0; i < c.r.recs.size(); i++)
            if (!c.seen[x][i] && !c.r.recs[i].bad)
                problem(c, "%s is not in %s", icheck_recname(c.r, c.r.recs[i], true).c_str(), c.handles[x]->name);
    for (const icheck_hole &h : c.r.holes) {
        if (!h.by_pos)
            problem(c, "Hole at %ld (%ld bytes) has no position key", static_cast<long>(h.pos), static_cast<long>(h.size));
        if (!h.by_size)
            problem(c, "Hole at %ld (%ld bytes) has no size key", static_cast<long>(h.pos), static_cast<long>(h.size));
    }
}

// ---- The tree and the catalogue ------------------------------------------------

// A handle on the whole index file, and the tree checker's verdict on it
// (a problem when it fails). nullptr, with the problem said, when no
// handle can be had.
cbt_tree *check_tree(Checker &c, const char *ifname, bool &tree_ok)
{
    cbt_tree *all = cbopen(ifname, file_cmp);
    if (!all) {
        // The open tests block 0 against the file's length: a last_blk
        // past the end is the damage found most often there, so it is named.
        std::int16_t err = cberrcode;
        unsigned char head[10];
        std::FILE *f = err == CBE_DAMAGED ? pl_fopen(ifname, "rb") : nullptr;
        bool named = false;
        if (f) {
            long size = std::fread(head, 1, sizeof head, f) == sizeof head && std::fseek(f, 0, SEEK_END) == 0
                            ? std::ftell(f)
                            : -1;
            std::fclose(f);
            std::int16_t bs = get16(head);
            std::int32_t last = get32(head + 6);
            if (size > 0 && bs > 0 && (last < 0 || last >= size / bs)) {
                problem(c, "Index file: block 0 gives last_blk %ld, but the file holds blocks 0 to %ld",
                        static_cast<long>(last), size / bs - 1);
                named = true;
            }
        }
        if (!named)
            problem(c, "Index file: no handle can be opened on it (engine error %d)", err);
        return nullptr;
    }
    char msg[160];
    tree_ok = cbcheck(all, msg, sizeof msg) == 1;
    if (!tree_ok && !interrupted(c))
        problem(c, "Index file: %s; %s", msg, c.hk.unchecked ? c.hk.unchecked : "its keys were not checked");
    return all;
}

// The catalogue's index numbers, as an open tests them: 0 for the Physical
// Index, 1 to I_MAXIDX for every other, none twice. The open only says
// that it could not open the index side; this names the descriptor.
void check_catalogue(Checker &c, cbt_tree *all)
{
    unsigned char buf[512];
    std::int16_t length, number;
    std::string names[I_MAXIDX + 1];
    while (!interrupted(c) && I_nextdesc(all, buf, sizeof buf, &length, &number) == 1) {
        const char *n = reinterpret_cast<const char *>(buf) + 1;
        std::string shown = icheck_quoted(n, std::strlen(n));
        bool physical = std::strcmp(n, iphysical) == 0;
        if (physical ? number != 0 : number < 1 || number > I_MAXIDX)
            problem(c, "Catalogue: index %s has the number %d, not %s", shown.c_str(), number,
                    physical ? "0" : "one of 1 to 64");
        else if (!names[number].empty())
            problem(c, "Catalogue: index %s has the number %d, which is %s's", shown.c_str(), number,
                    names[number].c_str());
        else
            names[number] = shown;
    }
}

} // namespace

const icheck_rec *icheck_find(const icheck_result &r, std::int32_t pos)
{
    auto it = std::lower_bound(r.recs.begin(), r.recs.end(), pos,
                               [](const icheck_rec &e, std::int32_t p) { return e.pos < p; });
    return it != r.recs.end() && it->pos == pos ? &*it : nullptr;
}

std::string icheck_quoted(const char *s, std::size_t n)
{
    std::string out = "\"";
    for (std::size_t i = 0; i < n; i++) {
        unsigned char ch = static_cast<unsigned char>(s[i]);
        if (ch >= 0x20 && ch < 0x7F && ch != '"' && ch != '\\') {
            out += static_cast<char>(ch);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", ch);
            out += hex;
        }
    }
    return out + "\"";
}

std::string icheck_recname(const icheck_result &r, const icheck_rec &rec, bool capital)
{
    const char *b = r.body(rec);
    const void *nul = std::memchr(b, '\0', static_cast<std::size_t>(rec.n));
    std::size_t len = nul ? static_cast<std::size_t>(static_cast<const char *>(nul) - b) : static_cast<std::size_t>(rec.n);
    char at[48];
    std::snprintf(at, sizeof at, " at %ld", static_cast<long>(rec.pos));
    return (capital ? "Record " : "record ") + icheck_quoted(b, len) + at;
}

int icheckdb(void *handle, const icheck_hooks &hooks, icheck_result &r)
{
    isam_errno = ISAM_OK;
    Db_Handle *db = I_db_open(handle);
    if (!db)
        return -1;
    Checker c{db, hooks, r, {}, {}, {}};
    std::fill(std::begin(c.byprefix), std::end(c.byprefix), -1);
    r.index_side = db->cattree != nullptr;
    for (void *p = db->indexes; p; p = static_cast<Index_Handle *>(p)->next) {
        Index_Handle *h = static_cast<Index_Handle *>(p);
        if (h->idxtree) {
            c.byprefix[h->number & 0xFF] = static_cast<int>(c.handles.size());
            c.handles.push_back(h);
            r.indexes.push_back(icheck_index{h->name, {}});
        }
    }
    if (hooks.begin)
        hooks.begin(hooks.arg, r);

    bool tree_ok = false;
    if (!r.index_side) {
        // Open with its Physical Index alone: only the slots can be walked,
        // and the tree, where a handle can be had on it, tells what is
        // wrong with it.
        char iname[80];
        std::strcpy(iname, db->dfname);
        chg_extent(iname, ".IDX");
        cbt_tree *all = check_tree(c, iname, tree_ok);
        if (all && tree_ok)
            check_catalogue(c, all);
        if (all)
            cbclose(all);
        walk_slots(c);
    } else {
        cbt_tree *all = check_tree(c, db->ifname, tree_ok);
        walk_slots(c);
        if (all && tree_ok && !r.broken_off) {
            c.seen.assign(r.indexes.size(), std::vector<unsigned char>(r.recs.size(), 0));
            walk_keys(c, all);
            if (!r.broken_off)
                check_missing(c);
            r.keys_checked = !r.broken_off;
        }
        if (all)
            cbclose(all);
    }
    return r.problems == 0 && !r.broken_off ? 1 : 0;
}
