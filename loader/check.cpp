// check.cpp -- the word database checker: does a database agree with itself
// and with its word file?
//
// Called by the loader for "-c". Opens the database like any run, then only
// reads: the index file through the engine's tree checker; the data file
// slot by slot from datastart to its end; every key of the index file, each
// tested against the slots it names; and the word file against the bytes a
// rebuild (bldterms.cpp) would write. Each problem found is one line on
// standard output; the last line sums up. Nothing is written to any file:
// the walks pin blocks and read slots, and a close after no change writes
// nothing. Data file and key layouts: isamint.h.
//
// What is kept in memory is one entry per slot with the bodies of the live
// records (about the size of the data file), one byte per record and index
// for "seen", the lenidx order and the expected word file.
#include "bytes.h"
#include "files.h"
#include "isam.h"
#include "isamint.h"
#include "pager.h"
#include "qvfl.h"
#include "wflayout.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// ---- What the walks gather ----------------------------------------------------

// A live slot of the data file.
struct Rec {
    std::int32_t pos;   // position of its length field
    std::uint32_t off;  // its body in the arena
    std::int16_t n;     // body length, > 0
    bool bad;           // the body is not the fields, each with its NUL
};

// A hole slot and the keys found for it.
struct Hole {
    std::int32_t pos;
    std::int32_t size;  // -n
    bool by_pos;        // its key by position was met
    bool by_size;       // its key by size was met
};

// One index of the database and the records its keys were found for.
struct Idx {
    Index_Handle *h;
    std::vector<unsigned char> seen; // one per Rec
};

struct Check {
    const char *name;
    Db_Handle *db;
    bool worddb;             // fields "word" and "length"
    long problems;
    bool broken_off;         // control break: stop every walk
    std::vector<Rec> recs;   // in position order
    std::vector<Hole> holes; // in position order
    std::string arena;       // bodies of the live records
    std::vector<Idx> idx;
    Idx *byprefix[256];      // the index whose keys begin with that byte
    Idx *widx, *lenidx;
    std::vector<std::int32_t> lenitems; // lenidx's items in key order
};

void problem(Check &c, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

void problem(Check &c, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    std::vprintf(fmt, ap);
    va_end(ap);
    std::putchar('\n');
    c.problems++;
}

bool interrupted(Check &c)
{
    if (iflag)
        c.broken_off = true;
    return c.broken_off;
}

// Bytes as a quoted text: printable ASCII as it is, the rest as \xNN.
std::string quoted(const char *s, std::size_t n)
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

const char *body(const Check &c, const Rec &r)
{
    return c.arena.data() + r.off;
}

// A record named by its first field, as far as the body holds one.
std::string rec_name(const Check &c, const Rec &r)
{
    const char *b = body(c, r);
    const void *nul = std::memchr(b, '\0', static_cast<std::size_t>(r.n));
    std::size_t len = nul ? static_cast<std::size_t>(static_cast<const char *>(nul) - b) : static_cast<std::size_t>(r.n);
    char at[48];
    std::snprintf(at, sizeof at, " at %ld", static_cast<long>(r.pos));
    return "record " + quoted(b, len) + at;
}

// The same at the start of a line.
std::string Rec_name(const Check &c, const Rec &r)
{
    std::string s = rec_name(c, r);
    s[0] = 'R';
    return s;
}

// An index key as its values: each field quoted, a word database's length
// field as the number of letters it stands for.
std::string key_text(const Check &c, const Idx &x, const unsigned char *key, std::int16_t len)
{
    std::string out = x.h->name;
    out += " entry";
    const char *p = reinterpret_cast<const char *>(key) + 1, *end = reinterpret_cast<const char *>(key) + len;
    for (std::int16_t i = 0; p < end; i++) {
        const void *nul = std::memchr(p, '\0', static_cast<std::size_t>(end - p));
        std::size_t n = nul ? static_cast<std::size_t>(static_cast<const char *>(nul) - p) : static_cast<std::size_t>(end - p);
        const char *field = i < x.h->nflds ? c.db->fldnames[x.h->fldnums[i]] : nullptr;
        if (c.worddb && field && std::strcmp(field, "length") == 0 && n == 1)
            out += " " + std::to_string(static_cast<unsigned char>(p[0]) - 32);
        else
            out += " " + quoted(p, n);
        p += n + 1;
    }
    return out;
}

template <class T> T *at_pos(std::vector<T> &v, std::int32_t pos)
{
    auto it = std::lower_bound(v.begin(), v.end(), pos, [](const T &e, std::int32_t p) { return e.pos < p; });
    return it != v.end() && it->pos == pos ? &*it : nullptr;
}

// The fields of a sound record body, pointing into the arena.
void fields_of(const Check &c, const Rec &r, std::vector<char *> &flds)
{
    flds.clear();
    char *p = const_cast<char *>(body(c, r));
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

// A live record's body: the fields, each with its NUL, filling it exactly;
// in a word database a word of 2 to 24 capitals and its length.
void check_record(Check &c, Rec &r)
{
    const char *b = body(c, r);
    int nuls = 0;
    for (std::int16_t i = 0; i < r.n; i++)
        if (b[i] == '\0')
            nuls++;
    r.bad = nuls != c.db->nflds || b[r.n - 1] != '\0';
    if (r.bad) {
        problem(c, "Record at %ld: its %d bytes are not %d fields each ending in NUL", static_cast<long>(r.pos),
                r.n, c.db->nflds);
        return;
    }
    if (!c.worddb)
        return;
    std::size_t len = std::strlen(b);
    bool letters = len >= 2 && len <= 24;
    for (std::size_t i = 0; letters && i < len; i++)
        letters = b[i] >= 'A' && b[i] <= 'Z';
    if (!letters) {
        problem(c, "%s: not a word of 2 to 24 letters A-Z", Rec_name(c, r).c_str());
        return;
    }
    const char *l = b + len + 1;
    if (std::strlen(l) != 1 || static_cast<unsigned char>(l[0]) != len + 32)
    {
        char want = static_cast<char>(len + 32);
        problem(c, "%s: its length field is %s, not %s", Rec_name(c, r).c_str(), quoted(l, std::strlen(l)).c_str(),
                quoted(&want, 1).c_str());
    }
}

void walk_slots(Check &c)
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
            Rec r{p, static_cast<std::uint32_t>(c.arena.size()), n, false};
            c.arena.append(reinterpret_cast<const char *>(b), static_cast<std::size_t>(k));
            check_record(c, r);
            c.recs.push_back(r);
        } else {
            c.holes.push_back(Hole{p, k, false, false});
        }
        p += 2 + k;
    }
    if (p > w.size && !c.broken_off) // a header that claims more than the file holds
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

void index_key(Check &c, Idx &x, const unsigned char *key, std::int16_t len, std::int32_t item,
               std::vector<char *> &flds, std::vector<unsigned char> &want)
{
    if (&x == c.lenidx)
        c.lenitems.push_back(item);
    Rec *r = at_pos(c.recs, item);
    if (!r) {
        Hole *h = at_pos(c.holes, item);
        if (h)
            problem(c, "%s names %ld, which is a hole", key_text(c, x, key, len).c_str(), static_cast<long>(item));
        else
            problem(c, "%s names %ld, where no slot starts", key_text(c, x, key, len).c_str(), static_cast<long>(item));
        return;
    }
    std::size_t i = static_cast<std::size_t>(r - c.recs.data());
    // A damaged body is reported once, by the slot walk.
    if (r->bad) {
        x.seen[i] = 1;
        return;
    }
    fields_of(c, *r, flds);
    int n = I_mkkey(x.h, flds.data(), want.data(), static_cast<std::int16_t>(want.size()));
    if (n != len || std::memcmp(want.data(), key, static_cast<std::size_t>(len)) != 0) {
        problem(c, "%s names %s", key_text(c, x, key, len).c_str(), rec_name(c, *r).c_str());
        return;
    }
    x.seen[i] = 1;
}

void hole_key(Check &c, const unsigned char *key, std::int16_t len, std::int32_t item)
{
    bool bypos = key[0] == I_pfx_offset;
    if (len != (bypos ? 5 : 3)) {
        problem(c, "Hole key %s: %d bytes, not %d", quoted(reinterpret_cast<const char *>(key), static_cast<std::size_t>(len)).c_str(),
                len, bypos ? 5 : 3);
        return;
    }
    std::int32_t pos = bypos ? get_be32(key + 1) : item;
    std::int32_t size = bypos ? item : key[1] * 256 + key[2];
    const char *what = bypos ? "Position key" : "Size key";
    Hole *h = at_pos(c.holes, pos);
    if (!h) {
        Rec *r = at_pos(c.recs, pos);
        if (r)
            problem(c, "%s of a hole of %ld bytes at %ld: that is %s", what, static_cast<long>(size),
                    static_cast<long>(pos), rec_name(c, *r).c_str());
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
void walk_keys(Check &c, cbt_tree *all)
{
    std::vector<unsigned char> key(static_cast<std::size_t>(cbbufsize()) + 1);
    std::vector<unsigned char> want(static_cast<std::size_t>(cbbufsize()) + 1);
    std::vector<char *> flds;
    std::string prevword; // the last widx key, to see a word stored twice
    std::int32_t prevpos = 0;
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
        Idx *x = c.byprefix[pfx];
        if (!x) {
            orphans[pfx]++;
            continue;
        }
        if (x == c.widx) {
            std::string k(reinterpret_cast<char *>(key.data()), static_cast<std::size_t>(len));
            if (k == prevword && at_pos(c.recs, prevpos) && at_pos(c.recs, item))
                problem(c, "Word %s is stored twice, at %ld and %ld", quoted(k.c_str() + 1, k.size() > 2 ? k.size() - 2 : 0).c_str(),
                        static_cast<long>(prevpos), static_cast<long>(item));
            prevword = k;
            prevpos = item;
        }
        index_key(c, *x, key.data(), len, item, flds, want);
    }
    if (r == -1)
        problem(c, "Index file: the walk over its keys failed (engine error %d)", cberrcode);
    for (int p = 0; p < 256; p++)
        if (orphans[p])
            problem(c, "Index file: %ld %s of index number %d, which the catalogue does not name", orphans[p],
                    orphans[p] == 1 ? "key" : "keys", p);
}

// What the key walk did not meet.
void check_missing(Check &c)
{
    for (Idx &x : c.idx)
        for (std::size_t i = 0; i < c.recs.size(); i++)
            if (!x.seen[i] && !c.recs[i].bad)
                problem(c, "%s is not in %s", Rec_name(c, c.recs[i]).c_str(), x.h->name);
    for (const Hole &h : c.holes) {
        if (!h.by_pos)
            problem(c, "Hole at %ld (%ld bytes) has no position key", static_cast<long>(h.pos), static_cast<long>(h.size));
        if (!h.by_size)
            problem(c, "Hole at %ld (%ld bytes) has no size key", static_cast<long>(h.pos), static_cast<long>(h.size));
    }
}

// ---- The word file -------------------------------------------------------------

// The bytes bldterms would write, read as it reads them: each lenidx entry's
// record through a 30-byte buffer, len + 1 bytes of its first field, len
// from the length field. Null, or why a rebuild would stop.
const char *rebuild(Check &c, std::string &out, std::vector<std::int32_t> &starts)
{
    static char why[96];
    std::int32_t ptrs[WF_ENTRIES] = {};
    int oldlen = 0;
    if (c.lenitems.empty())
        return "lenidx is empty";
    for (std::int32_t item : c.lenitems) {
        char buf[35];
        std::memset(buf, 0, sizeof buf);
        std::int16_t n;
        Rec *r = at_pos(c.recs, item);
        if (r) {
            n = r->n;
            std::int16_t k = std::min<std::int16_t>(n, 29);
            std::memcpy(buf, body(c, *r), static_cast<std::size_t>(k));
            n = k;
        } else {
            // Not a record: read what the rebuild would read there.
            if (I_reclen(c.db->fd, item, &n) != 1) {
                std::snprintf(why, sizeof why, "no record can be read at %ld", static_cast<long>(item));
                return why;
            }
            n = std::max<std::int16_t>(0, std::min<std::int16_t>(n, 29));
            if (I_readrec(c.db->fd, item, n, buf) != n) {
                std::snprintf(why, sizeof why, "no record can be read at %ld", static_cast<long>(item));
                return why;
            }
        }
        char *flds[5];
        I_splitrec(buf, n, flds, c.db->nflds);
        if (!flds[0] || !flds[1]) {
            std::snprintf(why, sizeof why, "the slot at %ld holds no word and length", static_cast<long>(item));
            return why;
        }
        int len = static_cast<unsigned char>(flds[1][0]) - 32;
        if (len < 0 || len > 24) {
            std::snprintf(why, sizeof why, "the record at %ld gives the length %d", static_cast<long>(item), len);
            return why;
        }
        if (len != oldlen)
            ptrs[len] = static_cast<std::int32_t>(out.size());
        oldlen = len;
        starts.push_back(static_cast<std::int32_t>(out.size()));
        out.append(flds[0], static_cast<std::size_t>(len) + 1);
    }
    for (std::int32_t p : ptrs) {
        unsigned char b[4];
        put32(b, p);
        out.append(reinterpret_cast<const char *>(b), 4);
    }
    return nullptr;
}

void check_wordfile(Check &c)
{
    std::FILE *f = pl_fopen(c.name, "rb");
    if (!f) {
        if (errno != ENOENT && errno != ENOTDIR)
            problem(c, "Word file %s cannot be read", c.name);
        return; // no word file is no problem: the next load writes one
    }
    std::string want;
    std::vector<std::int32_t> starts;
    const char *why = rebuild(c, want, starts);
    if (why) {
        problem(c, "Word file %s exists, but a rebuild would stop: %s", c.name, why);
        std::fclose(f);
        return;
    }
    // Compared piece by piece: the first difference and the two lengths.
    long size = 0, first = -1;
    char buf[1 << 16];
    std::size_t k;
    while ((k = std::fread(buf, 1, sizeof buf, f)) > 0) {
        for (std::size_t i = 0; first < 0 && i < k; i++) {
            std::size_t at = static_cast<std::size_t>(size) + i;
            if (at >= want.size() || want[at] != buf[i])
                first = static_cast<long>(at);
        }
        size += static_cast<long>(k);
    }
    bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed) {
        problem(c, "Word file %s cannot be read", c.name);
        return;
    }
    if (first < 0 && static_cast<std::size_t>(size) != want.size())
        first = size;
    if (first < 0)
        return;
    std::string where;
    long words_end = static_cast<long>(want.size()) - WF_TABLE_BYTES;
    if (first < words_end) {
        auto it = std::upper_bound(starts.begin(), starts.end(), static_cast<std::int32_t>(first)) - 1;
        where = "in the word " + quoted(want.data() + *it, std::strlen(want.data() + *it)) + " at " + std::to_string(*it);
    } else if (first < static_cast<long>(want.size())) {
        where = "in the offset table, entry " + std::to_string((first - words_end) / 4);
    } else {
        where = "after the end of a rebuild";
    }
    problem(c, "Word file %s differs from a rebuild at byte %ld, %s; it has %ld bytes, a rebuild %ld", c.name, first,
            where.c_str(), size, static_cast<long>(want.size()));
}

// ---- The whole check -----------------------------------------------------------

// A handle on the whole index file, and the tree checker's verdict on it
// (a problem when it fails). nullptr, with the problem said, when no
// handle can be had.
cbt_tree *check_tree(Check &c, const char *ifname, bool &tree_ok)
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
        problem(c, "Index file: %s; its keys and the word file were not checked", msg);
    return all;
}

// The data file's fields: those of a word database, or a problem.
void check_fields(Check &c)
{
    char **f = c.db->fldnames;
    c.worddb = f && f[0] && std::strcmp(f[0], "word") == 0 && f[1] && std::strcmp(f[1], "length") == 0 && !f[2];
    if (!c.worddb)
        problem(c, "Not a word database: its fields are not word and length");
}

// The catalogue's index numbers, as an open tests them: 0 for the Physical
// Index, 1 to I_MAXIDX for every other, none twice. The store only says
// that it could not open the index side; this names the descriptor.
void check_catalogue(Check &c, cbt_tree *all)
{
    unsigned char buf[512];
    std::int16_t length, number;
    std::string names[I_MAXIDX + 1];
    while (!interrupted(c) && I_nextdesc(all, buf, sizeof buf, &length, &number) == 1) {
        const char *n = reinterpret_cast<const char *>(buf) + 1;
        std::string shown = quoted(n, std::strlen(n));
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

void check_index_side(Check &c)
{
    check_fields(c);

    for (void *p = c.db->indexes; p; p = static_cast<Index_Handle *>(p)->next) {
        Index_Handle *h = static_cast<Index_Handle *>(p);
        if (h->idxtree)
            c.idx.push_back(Idx{h, {}});
    }
    for (Idx &x : c.idx) {
        c.byprefix[x.h->number & 0xFF] = &x;
        if (I_strieq(x.h->name, "widx"))
            c.widx = &x;
        if (I_strieq(x.h->name, "lenidx"))
            c.lenidx = &x;
    }
    if (!c.widx)
        problem(c, "Index widx is missing");
    if (!c.lenidx)
        problem(c, "Index lenidx is missing");

    bool tree_ok = false;
    cbt_tree *all = check_tree(c, c.db->ifname, tree_ok);
    if (!all) {
        walk_slots(c);
        return;
    }
    walk_slots(c);
    if (tree_ok && !c.broken_off) {
        for (Idx &x : c.idx)
            x.seen.assign(c.recs.size(), 0);
        walk_keys(c, all);
        if (!c.broken_off)
            check_missing(c);
        if (!c.broken_off && c.worddb && c.lenidx)
            check_wordfile(c);
    }
    cbclose(all);
}

std::string count(long n, const char *one, const char *many)
{
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

} // namespace

int qvcheck(const char *name)
{
    Check c{};
    c.name = name;
    // The check changes nothing: the engine may break off any step of it.
    cbbreakflag(&iflag);
    bool started = false;
    if (cbbufsize() == 0) {
        if (isaminit(6144, 512) != 1) {
            problem(c, "Cannot start the record store: %s", isammsg(isam_errno));
            std::printf("Database %s: not checked, 1 problem\n", name);
            std::fflush(stdout);
            return 8;
        }
        started = true;
    }
    // Read only, so that a database nobody may write is checked too; one
    // that a journal must first put back is opened to be written, which
    // puts it back, where that can be done.
    void *h = iopen_db_read(name);
    if (!h && isam_errno == ISAM_RECOVERY) {
        std::string needed = ijnlmsg();
        h = iopen_db(name);
        if (!h && isam_errno == ISAM_IOERR) {
            problem(c, "%s", needed.c_str());
            std::printf("Database %s: not checked, 1 problem\n", name);
            std::fflush(stdout);
            if (started)
                isamexit();
            return 8;
        }
    }
    if (!h) {
        problem(c, "Cannot open database %s: %s", name, isammsg(isam_errno));
        if (isam_errno == ISAM_JOURNAL)
            std::printf("%s\n", ijnlmsg());
        std::printf("Database %s: not checked, 1 problem\n", name);
    } else {
        c.db = static_cast<Db_Handle *>(h);
        if (!c.db->cattree) {
            // Open with its Physical Index alone: only the slots can be
            // walked, and the tree, where a handle can be had on it, tells
            // what is wrong with it.
            problem(c, "Index file of %s cannot be opened: %s", name, isammsg(isam_errno));
            check_fields(c);
            char dname[80], iname[80];
            bool tree_ok = false;
            cbt_tree *all = I_dbfilenames(name, dname, iname) ? check_tree(c, iname, tree_ok) : nullptr;
            if (all && tree_ok)
                check_catalogue(c, all);
            if (all)
                cbclose(all);
            walk_slots(c);
        } else {
            check_index_side(c);
        }
        if (iclose_db(h) != 1)
            problem(c, "Database %s does not close: %s", name, isammsg(isam_errno));
        if (c.broken_off)
            std::printf("QVF50  Control break hit\n");
        else
            std::printf("Database %s: %s, %s, %s\n", name, count(static_cast<long>(c.recs.size()), "record", "records").c_str(),
                        count(static_cast<long>(c.holes.size()), "hole", "holes").c_str(),
                        c.problems ? count(c.problems, "problem", "problems").c_str() : "sound");
    }
    if (started)
        isamexit();
    std::fflush(stdout);
    return c.problems || c.broken_off ? 8 : 0;
}
