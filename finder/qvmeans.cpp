// qvmeans.cpp -- the related words of a clue, and the shell's -m and -d.
//
// A clue's synsets are those of its base forms in every part of speech,
// in the database's sense order (nouns, verbs, adjectives, adverbs). From
// them the search walks outwards one step at a time along the relations a
// solver reads a clue by: kinds and instances (river: NILE), what it is a
// kind of, members and parts both ways, similar adjectives and see-also,
// and derived forms. Each synset is visited once, at its first distance;
// each word is kept once, at the first (closest) place it was found. A
// relation between two words of synsets (a derived form) brings only the
// word it names, and is not walked further.
//
// A clue of several words is a phrase when the database has it as one
// (greek god: greek_god); else each word is related on its own and the
// words related to most of them come first, then the closer in sum.
#include "qvmeans.h"
#include "qvsearchint.h"

#include "heap.h"
#include "textfold.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The relations walked, in the order their words are listed within one
// distance.
const int WALKED[] = {WN_HYPONYM,   WN_INSTANCE,  WN_HYPERNYM,     WN_INSTANCE_OF, WN_MEMBER,
                      WN_MEMBER_OF, WN_PART,      WN_PART_OF,      WN_SUBSTANCE,   WN_SUBSTANCE_OF,
                      WN_SIMILAR,   WN_ALSO,      WN_DERIVED};

// What a word found along a relation is to the word it was found from.
const char *relname(int rel)
{
    switch (rel) {
    case WN_HYPONYM: return "kind of";
    case WN_INSTANCE: return "instance of";
    case WN_HYPERNYM: return "includes";
    case WN_INSTANCE_OF: return "has instance";
    case WN_MEMBER: return "member of";
    case WN_PART: return "part of";
    case WN_SUBSTANCE: return "substance of";
    case WN_MEMBER_OF: return "has member";
    case WN_PART_OF: return "has part";
    case WN_SUBSTANCE_OF: return "has substance";
    case WN_SIMILAR: return "similar to";
    case WN_ALSO: return "see also";
    case WN_DERIVED: return "related to";
    default: return "synonym of";
    }
}

// A lemma or a word of a synset as a run of letters: folded as the loader
// folds, blanks, underscores, hyphens, apostrophes and full stops dropped.
// Returns its length, or -1 when it holds anything else or is not of 2 to
// 24 letters.
int fold_word(const char *s, std::size_t n, char *out)
{
    char folded[2 * WN_MAXLEMMA];
    if (n >= WN_MAXLEMMA)
        return -1;
    std::size_t m = textfold(s, n, folded);
    int len = 0;
    for (std::size_t i = 0; i < m; i++) {
        char c = folded[i];
        if (c == ' ' || c == '_' || c == '-' || c == '\'' || c == '.')
            continue;
        if (c < 'A' || c > 'Z' || len == QVS_MAXWORD)
            return -1;
        out[len++] = c;
    }
    out[len] = '\0';
    return len >= 2 ? len : -1;
}

unsigned long hash(const char *s, int len)
{
    unsigned long h = 1469598103934665603ul;
    for (int i = 0; i < len; i++)
        h = (h ^ static_cast<unsigned char>(s[i])) * 1099511628211ul;
    return h;
}

// Make room for one more word, and keep the slots at most half full.
int grow(qvm_set *set)
{
    if (set->n < set->cap && 2 * (set->n + 1) <= set->nslots)
        return 1;
    long cap = set->cap ? set->cap * 2 : 256;
    auto *words = static_cast<qvm_word *>(pl_malloc(sizeof(qvm_word) * static_cast<std::size_t>(cap)));
    auto *slots = static_cast<long *>(pl_malloc(sizeof(long) * static_cast<std::size_t>(2 * cap)));
    if (!words || !slots) {
        pl_free(words);
        pl_free(slots);
        std::snprintf(qvs_msg, sizeof qvs_msg, "no memory for the related words");
        return -1;
    }
    if (set->n)
        std::memcpy(words, set->words, sizeof(qvm_word) * static_cast<std::size_t>(set->n));
    pl_free(set->words);
    pl_free(set->slots);
    set->words = words;
    set->cap = cap;
    set->slots = slots;
    set->nslots = 2 * cap;
    for (long i = 0; i < set->nslots; i++)
        slots[i] = -1;
    for (long i = 0; i < set->n; i++) {
        unsigned long h = hash(words[i].text, words[i].len) % static_cast<unsigned long>(set->nslots);
        while (slots[h] >= 0)
            h = (h + 1) % static_cast<unsigned long>(set->nslots);
        slots[h] = i;
    }
    return 1;
}

// The word's slot: where it is, or the free one where it would go.
long slot_of(const qvm_set *set, const char *text, int len)
{
    unsigned long h = hash(text, len) % static_cast<unsigned long>(set->nslots);
    for (;;) {
        long i = set->slots[h];
        if (i < 0 || (set->words[i].len == len && std::memcmp(set->words[i].text, text, static_cast<std::size_t>(len)) == 0))
            return static_cast<long>(h);
        h = (h + 1) % static_cast<unsigned long>(set->nslots);
    }
}

// Add a word unless it is there. Returns its index, or -1 without memory;
// *added says whether it is new.
long add_word(qvm_set *set, const char *text, int len, bool *added)
{
    *added = false;
    if (set->nslots) {
        long i = set->slots[slot_of(set, text, len)];
        if (i >= 0)
            return i;
    }
    if (grow(set) < 0)
        return -1;
    long h = slot_of(set, text, len);
    qvm_word &w = set->words[set->n];
    std::memset(&w, 0, sizeof w);
    std::memcpy(w.text, text, static_cast<std::size_t>(len));
    w.len = len;
    set->slots[h] = set->n;
    *added = true;
    return set->n++;
}

// The synsets visited: (part of speech, offset) in a set of their own.
struct visited {
    std::uint64_t *keys; // 0 free; else (pos + 1) << 32 | offset
    long n, cap;
};

// 1 when the synset was not visited before (it is now), 0 when it was,
// -1 without memory.
int visit(visited *v, int pos, std::int32_t offset)
{
    if (2 * (v->n + 1) > v->cap) {
        long cap = v->cap ? v->cap * 2 : 1024;
        auto *keys = static_cast<std::uint64_t *>(pl_malloc(sizeof(std::uint64_t) * static_cast<std::size_t>(cap)));
        if (!keys) {
            std::snprintf(qvs_msg, sizeof qvs_msg, "no memory for the related words");
            return -1;
        }
        std::memset(keys, 0, sizeof(std::uint64_t) * static_cast<std::size_t>(cap));
        for (long i = 0; i < v->cap; i++)
            if (std::uint64_t k = v->keys[i]) {
                unsigned long h = (k * 0x9E3779B97F4A7C15ull >> 20) % static_cast<unsigned long>(cap);
                while (keys[h])
                    h = (h + 1) % static_cast<unsigned long>(cap);
                keys[h] = k;
            }
        pl_free(v->keys);
        v->keys = keys;
        v->cap = cap;
    }
    std::uint64_t k = static_cast<std::uint64_t>(pos + 1) << 32 | static_cast<std::uint32_t>(offset);
    unsigned long h = (k * 0x9E3779B97F4A7C15ull >> 20) % static_cast<unsigned long>(v->cap);
    while (v->keys[h]) {
        if (v->keys[h] == k)
            return 0;
        h = (h + 1) % static_cast<unsigned long>(v->cap);
    }
    v->keys[h] = k;
    v->n++;
    return 1;
}

// A synset to walk on from: where it is and how it was reached.
struct node {
    int pos;
    std::int32_t offset;
    int rel; // the step that reached it, WN_OTHER for the clue's own
    char name[QVS_MAXWORD + 1]; // its first word that is a candidate
};

struct walk {
    const wn_db *db;
    qvm_set *set;
    visited seen;
    node *nodes; // the synsets of the last distance, then of the next
    long nnodes, capnodes;
    const char *clue;
    long *seq;
    wn_synset from, to; // read once each, as large as they are
};

int push_node(walk *w, const node &nd)
{
    if (w->nnodes == w->capnodes) {
        long cap = w->capnodes ? w->capnodes * 2 : 256;
        auto *nodes = static_cast<node *>(pl_malloc(sizeof(node) * static_cast<std::size_t>(cap)));
        if (!nodes) {
            std::snprintf(qvs_msg, sizeof qvs_msg, "no memory for the related words");
            return -1;
        }
        if (w->nnodes)
            std::memcpy(nodes, w->nodes, sizeof(node) * static_cast<std::size_t>(w->nnodes));
        pl_free(w->nodes);
        w->nodes = nodes;
        w->capnodes = cap;
    }
    w->nodes[w->nnodes++] = nd;
    return 1;
}

int fail_db()
{
    std::snprintf(qvs_msg, sizeof qvs_msg, "%s", wn_msg);
    return -1;
}

// Keep one word of synset s, found at distance d by the steps rel.
int keep(walk *w, const wn_synset *s, int k, int d, const int rel[2], const char *via)
{
    char text[QVS_MAXWORD + 1];
    int len = fold_word(s->words[k].text, static_cast<std::size_t>(s->words[k].len), text);
    if (len < 0)
        return 1;
    bool added;
    long i = add_word(w->set, text, len, &added);
    if (i < 0)
        return -1;
    if (added) {
        qvm_word &qw = w->set->words[i];
        qw.nclue = 1;
        qw.dist = d;
        qw.seq = (*w->seq)++;
        qw.rel[0] = rel[0];
        qw.rel[1] = rel[1];
        std::snprintf(qw.via, sizeof qw.via, "%s", via);
        std::snprintf(qw.clue, sizeof qw.clue, "%s", w->clue);
        qw.pos = s->pos;
        qw.offset = s->offset;
    }
    return 1;
}

// The first word of a synset that is a candidate, in lower case, for -v.
void first_name(const wn_synset *s, char *out)
{
    out[0] = '\0';
    for (int k = 0; k < s->nwords; k++) {
        int len = fold_word(s->words[k].text, static_cast<std::size_t>(s->words[k].len), out);
        if (len > 0) {
            for (int i = 0; i < len; i++)
                out[i] = static_cast<char>(out[i] - 'A' + 'a');
            return;
        }
    }
}

// Walk one step out from the nodes [first, last) of distance d - 1,
// adding the synsets reached to the node list.
int step(walk *w, long first, long last, int d)
{
    for (long i = first; i < last; i++) {
        node parent = w->nodes[i];
        if (wn_read(w->db, parent.pos, parent.offset, &w->from) < 0)
            return fail_db();
        for (int rel : WALKED) {
            for (int p = 0; p < w->from.nptrs; p++) {
                const wn_ptr ptr = w->from.ptrs[p];
                if (ptr.rel != rel)
                    continue;
                if (wn_read(w->db, ptr.pos, ptr.offset, &w->to) < 0)
                    return fail_db();
                int rels[2] = {d == 1 ? rel : parent.rel, d == 1 ? WN_OTHER : rel};
                const char *via = d == 1 ? "" : parent.name;
                if (ptr.tgt != 0) {
                    // A relation between two words: that word only.
                    if (ptr.tgt > w->to.nwords) {
                        std::snprintf(qvs_msg, sizeof qvs_msg,
                                      "damaged meanings database: a pointer names word %d of a synset of %d", ptr.tgt,
                                      w->to.nwords);
                        return -1;
                    }
                    if (keep(w, &w->to, ptr.tgt - 1, d, rels, via) < 0)
                        return -1;
                    continue;
                }
                int v = visit(&w->seen, ptr.pos, ptr.offset);
                if (v < 0)
                    return -1;
                if (v == 0)
                    continue;
                for (int k = 0; k < w->to.nwords; k++)
                    if (keep(w, &w->to, k, d, rels, via) < 0)
                        return -1;
                node nd = {ptr.pos, ptr.offset, d == 1 ? rel : parent.rel, ""};
                first_name(&w->to, nd.name);
                if (d < 2 && push_node(w, nd) < 0)
                    return -1;
            }
        }
    }
    return 1;
}

// A clue word as the database writes lemmas: folded, lower case, blanks
// as underscores. Returns its length (0 when nothing is left).
std::size_t lemma_of(const char *s, std::size_t n, char *out)
{
    char folded[2 * WN_MAXLEMMA];
    if (n >= WN_MAXLEMMA)
        n = WN_MAXLEMMA - 1;
    std::size_t m = textfold(s, n, folded), len = 0;
    for (std::size_t i = 0; i < m && len < WN_MAXLEMMA - 1; i++) {
        char c = folded[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        else if (c == ' ')
            c = '_';
        if (c == '_' && (len == 0 || out[len - 1] == '_'))
            continue;
        out[len++] = c;
    }
    while (len > 0 && out[len - 1] == '_')
        len--;
    out[len] = '\0';
    return len;
}

// The synsets of a lemma's base forms. Returns how many were found (they
// are the walk's first nodes), -1 on a damaged file.
int clue_synsets(walk *w, const char *lemma, std::size_t len, char (*bases)[WN_MAXLEMMA], int *nbases)
{
    int found = 0;
    static wn_entry e;
    for (int pos = 0; pos < WN_NPOS; pos++) {
        char forms[8][WN_MAXLEMMA];
        int nf = wn_base(w->db, pos, lemma, len, forms, 8);
        if (nf < 0)
            return fail_db();
        for (int f = 0; f < nf; f++) {
            if (*nbases < 32)
                std::memcpy(bases[(*nbases)++], forms[f], WN_MAXLEMMA);
            if (wn_lookup(w->db, pos, forms[f], std::strlen(forms[f]), &e) < 0)
                return fail_db();
            for (int k = 0; k < e.nsenses; k++) {
                int v = visit(&w->seen, pos, e.offsets[k]);
                if (v < 0)
                    return -1;
                if (v == 0)
                    continue;
                node nd = {pos, e.offsets[k], WN_OTHER, ""};
                if (push_node(w, nd) < 0)
                    return -1;
                found++;
            }
        }
    }
    return found;
}

// Relate one lemma into set. Returns 1, 0 when the database does not know
// it, -1 on an error (qvs_msg).
int relate_lemma(const wn_db *db, const char *lemma, std::size_t len, qvm_set *set, long *seq,
                 char (*bases)[WN_MAXLEMMA], int *nbases)
{
    static walk w; // its two synsets are large
    w.db = db;
    w.set = set;
    w.seen = visited();
    w.nodes = nullptr;
    w.nnodes = w.capnodes = 0;
    w.clue = lemma;
    w.seq = seq;
    int r = clue_synsets(&w, lemma, len, bases, nbases);
    if (r > 0) {
        // Distance 0: the clue's own synsets, in sense order.
        const int none[2] = {WN_OTHER, WN_OTHER};
        for (long i = 0; i < w.nnodes && r > 0; i++) {
            if (wn_read(db, w.nodes[i].pos, w.nodes[i].offset, &w.from) < 0) {
                r = fail_db();
                break;
            }
            for (int k = 0; k < w.from.nwords && r > 0; k++)
                r = keep(&w, &w.from, k, 0, none, "");
        }
        long first = 0;
        for (int d = 1; d <= 2 && r > 0; d++) {
            long last = w.nnodes;
            r = step(&w, first, last, d);
            first = last;
        }
        if (r > 0)
            r = 1;
    }
    pl_free(w.seen.keys);
    pl_free(w.nodes);
    return r;
}

int closest_first(const void *a, const void *b)
{
    auto x = static_cast<const qvm_word *>(a), y = static_cast<const qvm_word *>(b);
    if (x->nclue != y->nclue)
        return y->nclue - x->nclue;
    if (x->dist != y->dist)
        return x->dist - y->dist;
    return x->seq < y->seq ? -1 : x->seq > y->seq;
}

// Take out the words in drop (folded), sort the rest closest first and
// index them again.
void finish_set(qvm_set *set, char (*drop)[WN_MAXLEMMA], int ndrop)
{
    long kept = 0;
    for (long i = 0; i < set->n; i++) {
        bool out = false;
        for (int k = 0; k < ndrop && !out; k++)
            out = std::strcmp(set->words[i].text, drop[k]) == 0;
        if (!out)
            set->words[kept++] = set->words[i];
    }
    set->n = kept;
    if (set->n)
        std::qsort(set->words, static_cast<std::size_t>(set->n), sizeof(qvm_word), closest_first);
    for (long i = 0; i < set->nslots; i++)
        set->slots[i] = -1;
    for (long i = 0; i < set->n; i++)
        set->slots[slot_of(set, set->words[i].text, set->words[i].len)] = i;
}

} // namespace

void qvm_free(qvm_set *set)
{
    pl_free(set->words);
    pl_free(set->slots);
    *set = qvm_set();
}

long qvm_find(const qvm_set *set, const char *word, int len)
{
    if (!set->nslots || len < 2 || len > QVS_MAXWORD)
        return -1;
    return set->slots[slot_of(set, word, len)];
}

int qvm_relate(const wn_db *db, const char *clue, qvm_set *set)
{
    *set = qvm_set();
    char lemma[WN_MAXLEMMA];
    std::size_t len = lemma_of(clue, std::strlen(clue), lemma);
    static char bases[32][WN_MAXLEMMA];
    int nbases = 0;
    long seq = 0;
    if (len == 0) {
        msg("the meanings database does not know '%s'", clue);
        return 0;
    }
    int r = relate_lemma(db, lemma, len, set, &seq, bases, &nbases);
    if (r == 0 && std::memchr(lemma, '_', len)) {
        // No such phrase: each of its words on its own, merged.
        int known = 0;
        for (std::size_t s = 0; s < len && r >= 0;) {
            std::size_t e = s;
            while (e < len && lemma[e] != '_')
                e++;
            qvm_set one = qvm_set();
            long oseq = 0;
            r = relate_lemma(db, lemma + s, e - s, &one, &oseq, bases, &nbases);
            if (r > 0) {
                known++;
                for (long i = 0; i < one.n && r > 0; i++) {
                    const qvm_word &ow = one.words[i];
                    bool added;
                    long k = add_word(set, ow.text, ow.len, &added);
                    if (k < 0) {
                        r = -1;
                    } else if (added) {
                        set->words[k] = ow;
                        set->words[k].seq = seq++;
                    } else {
                        set->words[k].nclue++;
                        set->words[k].dist += ow.dist;
                    }
                }
            }
            qvm_free(&one);
            s = e + 1;
        }
        if (r >= 0)
            r = known ? 1 : 0;
    }
    if (r <= 0) {
        if (r == 0)
            msg("the meanings database does not know '%s'", clue);
        qvm_free(set);
        return r;
    }
    // The clue's own words are no answer to it.
    char drop[34][WN_MAXLEMMA];
    int ndrop = 0;
    for (int k = 0; k < nbases; k++)
        if (fold_word(bases[k], std::strlen(bases[k]), drop[ndrop]) > 0)
            ndrop++;
    for (std::size_t s = 0; s <= len && ndrop < 34;) {
        std::size_t e = s;
        while (e < len && lemma[e] != '_')
            e++;
        if (fold_word(lemma + s, e - s, drop[ndrop]) > 0)
            ndrop++;
        s = e + 1;
    }
    if (ndrop < 34 && fold_word(lemma, len, drop[ndrop]) > 0)
        ndrop++;
    finish_set(set, drop, ndrop);
    return 1;
}

// ---- The shell's -m and -d ---------------------------------------------------------

namespace {

int fail(const char *text)
{
    std::fprintf(stderr, "qvf: %s\n", text);
    return 8;
}

// A text of the database with underscores as blanks.
void put_text(const char *s, int n)
{
    for (int i = 0; i < n; i++)
        std::putchar(s[i] == '_' ? ' ' : s[i]);
}

// Whether the word is in the word file: its group is sorted.
bool in_words(qvs_words *w, const char *word, int len, int *err)
{
    long n;
    const char *g = qvs_group(w, len, &n);
    if (!g) {
        *err = 1;
        return false;
    }
    long lo = 0, hi = n;
    while (lo < hi) {
        long mid = lo + (hi - lo) / 2;
        int c = std::memcmp(g + mid * (len + 1), word, static_cast<std::size_t>(len));
        if (c == 0)
            return true;
        if (c < 0)
            lo = mid + 1;
        else
            hi = mid;
    }
    return false;
}

// -v: how the word is related to the clue, and the gloss of the synset
// it was found in.
int explain(const wn_db *db, const qvm_word &qw)
{
    static wn_synset s;
    std::printf("%s (", qw.text);
    if (qw.dist == 0 || qw.rel[0] == WN_OTHER)
        std::printf("synonym of %s", qw.clue);
    else if (qw.rel[1] == WN_OTHER)
        std::printf("%s %s", relname(qw.rel[0]), qw.clue);
    else
        std::printf("%s %s, %s %s", relname(qw.rel[1]), qw.via, relname(qw.rel[0]), qw.clue);
    std::printf(")");
    if (wn_read(db, qw.pos, qw.offset, &s) < 0)
        return fail_db();
    std::printf(": ");
    put_text(s.gloss, s.glosslen);
    std::putchar('\n');
    return 1;
}

struct means_args {
    const qvm_request *rq;
    qvs_query *qs;
    int nq;
    int lo, hi;
    const char *wpath;
    qvs_words *w;
    const wn_db *db;
    qvm_set *set;
};

int list_related(void *arg)
{
    auto *a = static_cast<means_args *>(arg);
    if (a->rq->list_only) {
        if (!a->wpath)
            return fail("no word file for --list-only: there is none in ./words, $QVF_HOME/words or ~/.qvf/words;"
                        " make one with qvfl, or name one with -w");
        if (qvs_open(a->wpath, a->w) < 0)
            return fail(qvs_msg);
    }
    long found = 0;
    int searches = a->nq ? a->nq : 1;
    for (int i = 0; i < searches; i++) {
        qvs_query *q = a->nq ? &a->qs[i] : nullptr;
        long count = 0;
        for (long k = 0; k < a->set->n; k++) {
            const qvm_word &qw = a->set->words[k];
            if (qw.len < a->lo || qw.len > a->hi)
                continue;
            if (q) {
                if (qw.len < q->minlen || qw.len > q->maxlen)
                    continue;
                int fit = qvs_fits(q, qw.text, qw.len);
                if (fit < 0)
                    return fail(qvs_msg);
                if (!fit)
                    continue;
            }
            if (a->rq->list_only) {
                int err = 0;
                bool in = in_words(a->w, qw.text, qw.len, &err);
                if (err)
                    return fail(qvs_msg);
                if (!in)
                    continue;
            }
            count++;
            if (a->rq->count_only)
                continue;
            if (a->rq->verbose) {
                if (explain(a->db, qw) < 0)
                    return fail(qvs_msg);
            } else {
                std::printf("%s\n", qw.text);
            }
        }
        if (a->rq->count_only)
            std::printf("%ld\n", count);
        found += count;
    }
    if (a->rq->list_only && qvs_unchanged(a->w) < 0)
        return fail(qvs_msg);
    if (std::fflush(stdout) != 0 || std::ferror(stdout))
        return fail("cannot write the words to standard output");
    return found ? 0 : 1;
}

// -d: every sense of every base form, by part of speech, numbered.
int define(const wn_db *db, const char *word)
{
    char lemma[WN_MAXLEMMA];
    std::size_t len = lemma_of(word, std::strlen(word), lemma);
    static wn_entry e;
    static wn_synset s;
    bool any = false;
    for (int pos = 0; pos < WN_NPOS && len; pos++) {
        char forms[8][WN_MAXLEMMA];
        int nf = wn_base(db, pos, lemma, len, forms, 8);
        if (nf < 0)
            return fail(wn_msg);
        for (int f = 0; f < nf; f++) {
            if (wn_lookup(db, pos, forms[f], std::strlen(forms[f]), &e) < 0)
                return fail(wn_msg);
            put_text(forms[f], static_cast<int>(std::strlen(forms[f])));
            std::printf(", %s\n", wn_posname(pos));
            for (int k = 0; k < e.nsenses; k++) {
                if (wn_read(db, pos, e.offsets[k], &s) < 0)
                    return fail(wn_msg);
                std::printf("%3d. ", k + 1);
                for (int j = 0; j < s.nwords; j++) {
                    if (j)
                        std::fputs(", ", stdout);
                    put_text(s.words[j].text, s.words[j].len);
                }
                std::fputs(": ", stdout);
                put_text(s.gloss, s.glosslen);
                std::putchar('\n');
            }
            any = true;
        }
    }
    if (!any) {
        msg("the meanings database does not know '%s'", word);
        std::fprintf(stderr, "qvf: %s\n", qvs_msg);
        return 1;
    }
    if (std::fflush(stdout) != 0 || std::ferror(stdout))
        return fail("cannot write the senses to standard output");
    return 0;
}

} // namespace

int qvm_answer(const qvm_request *rq, qvs_query *qs, int nq, int lo, int hi, const char *wpath)
{
    static wn_db db;
    if (wn_open(wn_default_dir(), &db) < 0)
        return fail(wn_msg);
    int status;
    if (rq->define) {
        status = define(&db, rq->define);
    } else {
        qvm_set set;
        int r = qvm_relate(&db, rq->clue, &set);
        if (r < 0) {
            status = fail(qvs_msg);
        } else if (r == 0) {
            std::fprintf(stderr, "qvf: %s\n", qvs_msg);
            status = 1;
        } else {
            qvs_words w;
            std::memset(&w, 0, sizeof w);
            w.fd = -1;
            means_args a = {rq, qs, nq, lo, hi, wpath, &w, &db, &set};
            if (qvs_guard(&w, list_related, &a, &status) < 0)
                status = fail(qvs_msg);
            qvs_close(&w);
        }
        qvm_free(&set);
    }
    wn_close(&db);
    return status;
}
