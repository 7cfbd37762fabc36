// wnread.cpp -- the database's files mapped, an index searched by halving,
// a synset's line parsed.
//
// Nothing here trusts a byte it reads: every scan is bounded by the end
// of its file, every number is read from a fixed count of digits, and the
// search by halving checks that each line it looks at sorts between the
// two it has already seen, so a file out of order gives a message where a
// plain search would give a wrong answer.
#include "wordnet.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

int wn_fault;
char wn_msg[512];

namespace {

const char *const POSFILE[WN_NPOS] = {"noun", "verb", "adj", "adv"};

int missing(const char *path, const char *why)
{
    wn_fault = WN_MISSING;
    std::snprintf(wn_msg, sizeof wn_msg,
                  "cannot read the meanings database file %s: %s (install the package wordnet-base, or set "
                  "WNSEARCHDIR to its directory)",
                  path, why);
    return -1;
}

const char *fault_file; // the file being read, for damaged()

// The files of a part of speech, as reading() names them.
enum wn_kind { K_INDEX, K_DATA, K_EXC };

// Name the file of pos that is read from now on, for damaged(); the name
// is given back too.
const char *reading(wn_kind kind, int pos)
{
    static char name[16];
    if (kind == K_INDEX)
        std::snprintf(name, sizeof name, "index.%s", POSFILE[pos]);
    else if (kind == K_DATA)
        std::snprintf(name, sizeof name, "data.%s", POSFILE[pos]);
    else
        std::snprintf(name, sizeof name, "%s.exc", POSFILE[pos]);
    fault_file = name;
    return name;
}

[[gnu::format(printf, 1, 2)]] int damaged(const char *fmt, ...)
{
    char why[300];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(why, sizeof why, fmt, ap);
    va_end(ap);
    wn_fault = WN_DAMAGED;
    std::snprintf(wn_msg, sizeof wn_msg, "damaged meanings database file %s: %s", fault_file, why);
    return -1;
}

// Map one file; an empty one is a file with no map.
int map_file(const char *dir, const char *name, wn_file *f)
{
    static char path[1200];
    std::snprintf(path, sizeof path, "%s/%s", dir, name);
    *f = wn_file();
    int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return missing(path, std::strerror(errno));
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return missing(path, "it is not a regular file");
    }
    f->size = static_cast<std::size_t>(st.st_size);
    if (f->size > 0) {
        void *p = mmap(nullptr, f->size, PROT_READ, MAP_PRIVATE, fd, 0);
        if (p == MAP_FAILED) {
            close(fd);
            return missing(path, std::strerror(errno));
        }
        f->map = static_cast<const char *>(p);
    }
    close(fd);
    // The licence header: the lines at the start that begin with two blanks.
    std::size_t at = 0;
    while (at + 1 < f->size && f->map[at] == ' ' && f->map[at + 1] == ' ') {
        const void *nl = std::memchr(f->map + at, '\n', f->size - at);
        at = nl ? static_cast<std::size_t>(static_cast<const char *>(nl) - f->map) + 1 : f->size;
    }
    f->body = at;
    return 1;
}

void unmap(wn_file *f)
{
    if (f->map)
        munmap(const_cast<char *>(f->map), f->size);
    *f = wn_file();
}

// The line [s, e) of f that holds byte at, the line end not included.
void line_at(const wn_file *f, std::size_t lo, std::size_t at, std::size_t *s, std::size_t *e)
{
    std::size_t b = at;
    while (b > lo && f->map[b - 1] != '\n')
        b--;
    const void *nl = std::memchr(f->map + at, '\n', f->size - at);
    *s = b;
    *e = nl ? static_cast<std::size_t>(static_cast<const char *>(nl) - f->map) : f->size;
}

// The first field of the line at s: up to a blank or the line's end e.
std::size_t key_len(const wn_file *f, std::size_t s, std::size_t e)
{
    const void *sp = std::memchr(f->map + s, ' ', e - s);
    return sp ? static_cast<std::size_t>(static_cast<const char *>(sp) - (f->map + s)) : e - s;
}

int compare(const char *a, std::size_t alen, const char *b, std::size_t blen)
{
    int c = std::memcmp(a, b, alen < blen ? alen : blen);
    if (c != 0)
        return c;
    return alen < blen ? -1 : alen > blen ? 1 : 0;
}

// Find the line of a sorted file whose first field is key. Returns 1 with
// the line in [*ls, *le), 0 when there is none, -1 when the lines looked
// at are out of order.
int find_line(const wn_file *f, const char *key, std::size_t klen, std::size_t *ls, std::size_t *le)
{
    if (!f->map)
        return 0;
    std::size_t lo = f->body, hi = f->size;
    // The keys known to sort before and after every line in [lo, hi).
    const char *below = nullptr, *above = nullptr;
    std::size_t nbelow = 0, nabove = 0;
    while (lo < hi) {
        std::size_t s, e;
        line_at(f, lo, lo + (hi - lo) / 2, &s, &e);
        const char *k = f->map + s;
        std::size_t n = key_len(f, s, e);
        if ((below && compare(k, n, below, nbelow) <= 0) || (above && compare(k, n, above, nabove) >= 0))
            return damaged("its lines are not in order (at byte %zu)", s);
        int c = compare(k, n, key, klen);
        if (c == 0) {
            *ls = s;
            *le = e;
            return 1;
        }
        if (c < 0) {
            below = k;
            nbelow = n;
            lo = e + 1;
        } else {
            above = k;
            nabove = n;
            hi = s;
        }
    }
    return 0;
}

// A cursor over the fields of one line, each ended by one blank.
struct fields {
    const char *p, *end;
};

// The next field; false at the line's end.
bool next(fields *c, const char **f, std::size_t *n)
{
    while (c->p < c->end && *c->p == ' ')
        c->p++;
    if (c->p == c->end)
        return false;
    const char *s = c->p;
    while (c->p < c->end && *c->p != ' ')
        c->p++;
    *f = s;
    *n = static_cast<std::size_t>(c->p - s);
    return true;
}

int digit(char ch, int base)
{
    if (ch >= '0' && ch <= '9')
        return ch - '0';
    if (base == 16 && ch >= 'a' && ch <= 'f')
        return ch - 'a' + 10;
    if (base == 16 && ch >= 'A' && ch <= 'F')
        return ch - 'A' + 10;
    return -1;
}

// A field of exactly `width` digits (width 0: 1 to 9 digits). -1 when not.
long number(const char *f, std::size_t n, std::size_t width, int base)
{
    if (width ? n != width : n == 0 || n > 9)
        return -1;
    long v = 0;
    for (std::size_t i = 0; i < n; i++) {
        int d = digit(f[i], base);
        if (d < 0)
            return -1;
        v = v * base + d;
    }
    return v;
}

int pos_of(char c)
{
    switch (c) {
    case 'n': return WN_NOUN;
    case 'v': return WN_VERB;
    case 'a':
    case 's': return WN_ADJ;
    case 'r': return WN_ADV;
    default: return -1;
    }
}

int rel_of(const char *s, std::size_t n)
{
    static const struct {
        const char *sym;
        int rel;
    } table[] = {
        {"~", WN_HYPONYM},     {"~i", WN_INSTANCE},  {"@", WN_HYPERNYM},    {"@i", WN_INSTANCE_OF},
        {"%m", WN_MEMBER},     {"%p", WN_PART},      {"%s", WN_SUBSTANCE},  {"#m", WN_MEMBER_OF},
        {"#p", WN_PART_OF},    {"#s", WN_SUBSTANCE_OF}, {"&", WN_SIMILAR},  {"^", WN_ALSO},
        {"+", WN_DERIVED},     {"!", WN_ANTONYM},
    };
    for (const auto &t : table)
        if (std::strlen(t.sym) == n && std::memcmp(t.sym, s, n) == 0)
            return t.rel;
    return WN_OTHER;
}

} // namespace

const char *wn_default_dir()
{
    const char *d = std::getenv("WNSEARCHDIR");
    return d && *d ? d : "/usr/share/wordnet";
}

const char *wn_posname(int pos)
{
    static const char *const names[WN_NPOS] = {"noun", "verb", "adjective", "adverb"};
    return pos >= 0 && pos < WN_NPOS ? names[pos] : "?";
}

int wn_open(const char *dir, wn_db *db)
{
    std::memset(db, 0, sizeof *db);
    std::snprintf(db->dir, sizeof db->dir, "%s", dir);
    for (int p = 0; p < WN_NPOS; p++) {
        int ok = map_file(dir, reading(K_INDEX, p), &db->index[p]);
        if (ok > 0)
            ok = map_file(dir, reading(K_DATA, p), &db->data[p]);
        if (ok > 0)
            ok = map_file(dir, reading(K_EXC, p), &db->exc[p]);
        if (ok < 0) {
            wn_close(db);
            return -1;
        }
    }
    return 1;
}

void wn_close(wn_db *db)
{
    for (int p = 0; p < WN_NPOS; p++) {
        unmap(&db->index[p]);
        unmap(&db->data[p]);
        unmap(&db->exc[p]);
    }
}

int wn_lookup(const wn_db *db, int pos, const char *lemma, std::size_t len, wn_entry *e)
{
    reading(K_INDEX, pos);
    const wn_file *f = &db->index[pos];
    std::size_t s, end;
    int r = find_line(f, lemma, len, &s, &end);
    if (r <= 0)
        return r;
    fields c = {f->map + s, f->map + end};
    const char *fl;
    std::size_t n;
    long v[2] = {0, 0};
    next(&c, &fl, &n); // the lemma
    bool ok = next(&c, &fl, &n) && n == 1 && pos_of(fl[0]) == pos;
    ok = ok && next(&c, &fl, &n) && (v[0] = number(fl, n, 0, 10)) >= 0; // synset_cnt
    ok = ok && next(&c, &fl, &n) && (v[1] = number(fl, n, 0, 10)) >= 0; // p_cnt
    for (long i = 0; ok && i < v[1]; i++)
        ok = next(&c, &fl, &n);
    long senses = -1;
    ok = ok && next(&c, &fl, &n) && (senses = number(fl, n, 0, 10)) >= 0 && senses == v[0];
    ok = ok && next(&c, &fl, &n) && number(fl, n, 0, 10) >= 0; // tagsense_cnt
    if (!ok)
        return damaged("the line of '%.*s' does not parse", static_cast<int>(len), lemma);
    if (senses < 1 || senses > WN_MAXSENSES)
        return damaged("'%.*s' has %ld senses", static_cast<int>(len), lemma, senses);
    e->pos = pos;
    e->nsenses = static_cast<int>(senses);
    for (long i = 0; i < senses; i++) {
        long off = -1;
        if (!next(&c, &fl, &n) || (off = number(fl, n, 8, 10)) < 0)
            return damaged("'%.*s' lacks the offset of sense %ld", static_cast<int>(len), lemma, i + 1);
        e->offsets[i] = static_cast<std::int32_t>(off);
    }
    return 1;
}

int wn_read(const wn_db *db, int pos, std::int32_t offset, wn_synset *s)
{
    reading(K_DATA, pos);
    const wn_file *f = &db->data[pos];
    std::size_t at = static_cast<std::size_t>(offset);
    if (offset < 0 || at < f->body || at >= f->size || (at > 0 && f->map[at - 1] != '\n'))
        return damaged("offset %ld is not the start of a synset's line", static_cast<long>(offset));
    const void *nl = std::memchr(f->map + at, '\n', f->size - at);
    fields c = {f->map + at, nl ? static_cast<const char *>(nl) : f->map + f->size};
    const char *fl;
    std::size_t n;
    auto bad = [&](const char *what) {
        return damaged("the synset at %ld does not parse: %s", static_cast<long>(offset), what);
    };
    if (!next(&c, &fl, &n) || number(fl, n, 8, 10) != offset)
        return bad("it does not begin with its offset");
    if (!next(&c, &fl, &n) || number(fl, n, 2, 10) < 0)
        return bad("no lexicographer file number");
    if (!next(&c, &fl, &n) || n != 1 || pos_of(fl[0]) != pos)
        return bad("its type is not one of this file");
    s->pos = pos;
    s->type = fl[0];
    s->offset = offset;
    long nw = -1;
    if (!next(&c, &fl, &n) || (nw = number(fl, n, 2, 16)) < 1)
        return bad("no word count");
    s->nwords = static_cast<int>(nw);
    for (long i = 0; i < nw; i++) {
        if (!next(&c, &fl, &n))
            return bad("fewer words than its count");
        // An adjective's syntactic marker is no part of the word.
        for (const char *m : {"(a)", "(p)", "(ip)"}) {
            std::size_t ml = std::strlen(m);
            if (pos == WN_ADJ && n > ml && std::memcmp(fl + n - ml, m, ml) == 0) {
                n -= ml;
                break;
            }
        }
        if (n >= WN_MAXLEMMA)
            return bad("a word is too long");
        s->words[i] = {fl, static_cast<int>(n)};
        if (!next(&c, &fl, &n) || number(fl, n, 1, 16) < 0)
            return bad("a word lacks its lex_id");
    }
    long np = -1;
    if (!next(&c, &fl, &n) || (np = number(fl, n, 3, 10)) < 0)
        return bad("no pointer count");
    s->nptrs = static_cast<int>(np);
    for (long i = 0; i < np; i++) {
        wn_ptr &p = s->ptrs[i];
        if (!next(&c, &fl, &n) || n > 2)
            return bad("fewer pointers than its count");
        p.rel = rel_of(fl, n);
        long off = -1, st = -1;
        if (!next(&c, &fl, &n) || (off = number(fl, n, 8, 10)) < 0)
            return bad("a pointer's offset");
        if (!next(&c, &fl, &n) || n != 1 || (p.pos = pos_of(fl[0])) < 0)
            return bad("a pointer's part of speech");
        if (!next(&c, &fl, &n) || (st = number(fl, n, 4, 16)) < 0)
            return bad("a pointer's source and target");
        p.offset = static_cast<std::int32_t>(off);
        p.src = static_cast<int>(st >> 8);
        p.tgt = static_cast<int>(st & 0xFF);
        if (p.src > nw)
            return bad("a pointer from a word it does not have");
    }
    if (pos == WN_VERB) {
        long nf = -1;
        if (!next(&c, &fl, &n) || (nf = number(fl, n, 2, 10)) < 0)
            return bad("no frame count");
        for (long i = 0; i < nf; i++) {
            bool ok = next(&c, &fl, &n) && n == 1 && fl[0] == '+';
            ok = ok && next(&c, &fl, &n) && number(fl, n, 2, 10) >= 0;
            ok = ok && next(&c, &fl, &n) && number(fl, n, 2, 16) >= 0;
            if (!ok)
                return bad("a frame");
        }
    }
    if (!next(&c, &fl, &n) || n != 1 || fl[0] != '|')
        return bad("no gloss after its pointers");
    while (c.p < c.end && *c.p == ' ')
        c.p++;
    const char *ge = c.end;
    while (ge > c.p && (ge[-1] == ' ' || ge[-1] == '\r'))
        ge--;
    s->gloss = c.p;
    s->glosslen = static_cast<int>(ge - c.p);
    return 1;
}

// ---- The exception lists, for the morphology (wnmorph.cpp) ------------------------

// The base forms the exception list of pos gives for word: the fields of
// its line after the first, in [*line, *line + *n). Returns 1, 0 when the list
// has no such word, -1 when it is damaged.
int wn_exceptions(const wn_db *db, int pos, const char *word, std::size_t len, const char **line, std::size_t *n)
{
    reading(K_EXC, pos);
    const wn_file *f = &db->exc[pos];
    std::size_t s, e;
    int r = find_line(f, word, len, &s, &e);
    if (r <= 0)
        return r;
    *line = f->map + s + len;
    *n = e - s - len;
    return 1;
}
