// check.cpp -- the word database checker: does a database agree with itself
// and with its word file?
//
// Called by the loader for "-c". Opens the database like any run, then only
// reads. The store's own check (icheck.h) walks the index file through the
// engine's tree checker, the data file slot by slot and every key of the
// index file; this adds what makes the database a word database: its
// fields are word and length, it has widx and lenidx, every record is a
// word of 2 to 24 capitals with its length in its length field, no word is
// in widx twice; and the word file must be the bytes a rebuild would write.
// Each problem found is one line on standard output, in the order of the
// walks; the last line sums up. Nothing is written to any file.
//
// The rebuild here is a second writer of the word file beside bldqvterms
// (bldterms.cpp), not the builder run into a sink: the builder ends the
// run where it stops (through quit, with its temporary file, progress and
// rename around the loop), while the check must say where a rebuild would
// stop and go on. The builder writes from lenidx's keys alone; this reads
// each lenidx entry's record instead (igetrec's 30 bytes, the length from
// the length field), from the items the key walk gathered, with no second
// walk of lenidx: a second way to the same bytes, so that a record that
// no longer says what its key says shows in the comparison. It stops
// only where there is nothing to write (no record can be read, no word
// and length, a length past 24); a record that is no word, which the
// builder refuses, has its own line from the record check and is written
// as it is, so that the comparison still names where the files part.
#include "bytes.h"
#include "cbt.h"
#include "files.h"
#include "icheck.h"
#include "isam.h"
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

struct Check {
    const char *name;
    void *db;
    std::int16_t open_errno; // what the open left in isam_errno
    bool worddb;             // fields "word" and "length"
    long problems;           // every line, the store's and ours
    int widx, lenidx;        // in icheck_result::indexes, or -1
    std::string prevword;    // the last widx key, to see a word stored twice
    std::int32_t prevpos;
    icheck_result r;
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

// ---- The hooks of the store's check --------------------------------------------

void on_problem(void *arg, const char *line)
{
    problem(*static_cast<Check *>(arg), "%s", line);
}

bool on_interrupted(void *)
{
    return iflag != 0;
}

bool same_name(const std::string &a, const char *b)
{
    char *list[] = {const_cast<char *>(b), nullptr};
    return match_namelist(a.c_str(), list) != nullptr;
}

// Before the walks: the fields, and the two indexes where the index side
// is open.
void on_begin(void *arg, const icheck_result &r)
{
    Check &c = *static_cast<Check *>(arg);
    if (!r.index_side)
        problem(c, "Index file of %s cannot be opened: %s", c.name, isammsg(c.open_errno));
    char **f = igetfldnames(c.db);
    c.worddb = f && f[0] && std::strcmp(f[0], "word") == 0 && f[1] && std::strcmp(f[1], "length") == 0 && !f[2];
    if (!c.worddb)
        problem(c, "Not a word database: its fields are not word and length");
    if (!r.index_side)
        return;
    for (std::size_t i = 0; i < r.indexes.size(); i++) {
        if (same_name(r.indexes[i].name, "widx"))
            c.widx = static_cast<int>(i);
        if (same_name(r.indexes[i].name, "lenidx"))
            c.lenidx = static_cast<int>(i);
    }
    if (c.widx < 0)
        problem(c, "Index widx is missing");
    if (c.lenidx < 0)
        problem(c, "Index lenidx is missing");
}

// A sound record of a word database: a word of 2 to 24 capitals and its
// length.
void on_record(void *arg, const icheck_result &r, const icheck_rec &rec)
{
    Check &c = *static_cast<Check *>(arg);
    if (!c.worddb)
        return;
    const char *b = r.body(rec);
    std::size_t len = std::strlen(b);
    bool letters = len >= 2 && len <= 24;
    for (std::size_t i = 0; letters && i < len; i++)
        letters = b[i] >= 'A' && b[i] <= 'Z';
    if (!letters) {
        problem(c, "%s: not a word of 2 to 24 letters A-Z", icheck_recname(r, rec, true).c_str());
        return;
    }
    const char *l = b + len + 1;
    if (std::strlen(l) != 1 || static_cast<unsigned char>(l[0]) != len + 32) {
        char want = static_cast<char>(len + 32);
        problem(c, "%s: its length field is %s, not %s", icheck_recname(r, rec, true).c_str(),
                icheck_quoted(l, std::strlen(l)).c_str(), icheck_quoted(&want, 1).c_str());
    }
}

// A key of widx: the same word twice, both times naming a record.
void on_key(void *arg, const icheck_result &r, std::size_t index, const unsigned char *key, std::int16_t len,
            std::int32_t item)
{
    Check &c = *static_cast<Check *>(arg);
    if (static_cast<int>(index) != c.widx)
        return;
    std::string k(reinterpret_cast<const char *>(key), static_cast<std::size_t>(len));
    if (k == c.prevword && icheck_find(r, c.prevpos) && icheck_find(r, item))
        problem(c, "Word %s is stored twice, at %ld and %ld",
                icheck_quoted(k.c_str() + 1, k.size() > 2 ? k.size() - 2 : 0).c_str(), static_cast<long>(c.prevpos),
                static_cast<long>(item));
    c.prevword = k;
    c.prevpos = item;
}

// A word database's length field as the number of letters it stands for.
bool on_field_text(void *arg, const char *field, const char *value, std::size_t n, std::string &out)
{
    Check &c = *static_cast<Check *>(arg);
    if (!c.worddb || std::strcmp(field, "length") != 0 || n != 1)
        return false;
    out = std::to_string(static_cast<unsigned char>(value[0]) - 32);
    return true;
}

// ---- The word file -------------------------------------------------------------

// The bytes bldterms would write, from the records rather than its keys:
// each lenidx entry's record through a 30-byte buffer, len + 1 bytes of
// its first field, len from the length field. Null, or why a rebuild would
// stop.
const char *rebuild(Check &c, std::string &out, std::vector<std::int32_t> &starts)
{
    static char why[96];
    std::int32_t ptrs[WF_ENTRIES] = {};
    int oldlen = 0;
    const std::vector<std::int32_t> &items = c.r.indexes[static_cast<std::size_t>(c.lenidx)].items;
    if (items.empty())
        return "lenidx is empty";
    for (std::int32_t item : items) {
        char buf[35];
        std::memset(buf, 0, sizeof buf);
        char *flds[5];
        const icheck_rec *r = icheck_find(c.r, item);
        if (r) {
            // What igetrec reads there, from the bytes the slot walk read.
            std::int16_t k = std::min<std::int16_t>(r->n, 29);
            std::memcpy(buf, c.r.body(*r), static_cast<std::size_t>(k));
            char *p = buf;
            for (int i = 0; i < 2; i++) {
                flds[i] = p < buf + k ? p : nullptr;
                p += flds[i] ? std::strlen(p) + 1 : 0;
            }
        } else if (igetrecat(c.db, item, flds, buf, 30) != 1) {
            // Not a record: read what the rebuild would read there.
            std::snprintf(why, sizeof why, "no record can be read at %ld", static_cast<long>(item));
            return why;
        }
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
        where = "in the word " + icheck_quoted(want.data() + *it, std::strlen(want.data() + *it)) + " at " + std::to_string(*it);
    } else if (first < static_cast<long>(want.size())) {
        where = "in the offset table, entry " + std::to_string((first - words_end) / 4);
    } else {
        where = "after the end of a rebuild";
    }
    problem(c, "Word file %s differs from a rebuild at byte %ld, %s; it has %ld bytes, a rebuild %ld", c.name, first,
            where.c_str(), size, static_cast<long>(want.size()));
}

// ---- The whole check -----------------------------------------------------------

std::string count(long n, const char *one, const char *many)
{
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

} // namespace

int qvcheck(const char *name)
{
    Check c{};
    c.name = name;
    c.widx = c.lenidx = -1;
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
    c.open_errno = isam_errno;
    if (!h) {
        problem(c, "Cannot open database %s: %s", name, isammsg(isam_errno));
        if (isam_errno == ISAM_JOURNAL)
            std::printf("%s\n", ijnlmsg());
        std::printf("Database %s: not checked, 1 problem\n", name);
    } else {
        c.db = h;
        icheck_hooks hooks;
        hooks.arg = &c;
        hooks.problem = on_problem;
        hooks.interrupted = on_interrupted;
        hooks.begin = on_begin;
        hooks.record = on_record;
        hooks.key = on_key;
        hooks.field_text = on_field_text;
        hooks.unchecked = "its keys and the word file were not checked";
        // The loader frees no slot, so a word database has no holes to
        // take whole: bytes past a record's fields are damage.
        hooks.exact = true;
        icheckdb(h, hooks, c.r);
        if (c.r.keys_checked && c.worddb && c.lenidx >= 0)
            check_wordfile(c);
        if (iclose_db(h) != 1)
            problem(c, "Database %s does not close: %s", name, isammsg(isam_errno));
        if (c.r.broken_off)
            std::printf("QVF50  Control break hit\n");
        else
            std::printf("Database %s: %s, %s, %s\n", name,
                        count(static_cast<long>(c.r.recs.size()), "record", "records").c_str(),
                        count(static_cast<long>(c.r.holes.size()), "hole", "holes").c_str(),
                        c.problems ? count(c.problems, "problem", "problems").c_str() : "sound");
    }
    if (started)
        isamexit();
    std::fflush(stdout);
    return c.problems || c.r.broken_off ? 8 : 0;
}
