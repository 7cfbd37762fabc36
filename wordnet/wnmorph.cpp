// wnmorph.cpp -- a word's base forms: "geese" to goose, "rivers" to river.
//
// The irregular forms come from the exception lists; the regular ones by
// taking off an ending and putting back what it replaced, by the rules of
// each part of speech below. A form counts only when the index holds it,
// so a rule that does not apply ("glass" less its "s") finds nothing.
// A phrase is taken as a whole: "greek_gods" gives greek_god by the noun
// rule on its last letters.
#include "wordnet.h"

#include <cstring>
#include <iterator>

namespace {

struct rule {
    const char *ending;
    const char *base;
};

const rule NOUN_RULES[] = {{"s", ""},     {"ses", "s"},   {"xes", "x"}, {"zes", "z"},
                           {"ches", "ch"}, {"shes", "sh"}, {"men", "man"}, {"ies", "y"}};
const rule VERB_RULES[] = {{"s", ""},  {"ies", "y"}, {"es", "e"},  {"es", ""},
                           {"ed", "e"}, {"ed", ""},   {"ing", "e"}, {"ing", ""}};
const rule ADJ_RULES[] = {{"er", ""}, {"est", ""}, {"er", "e"}, {"est", "e"}};

struct forms {
    char (*out)[WN_MAXLEMMA];
    int max;
    int n;
};

// Add a form that the index holds, once. 1 when added or already there
// or not held, -1 when the index is damaged.
int add(const wn_db *db, int pos, forms *f, const char *w, std::size_t len)
{
    if (len == 0 || len >= WN_MAXLEMMA || f->n == f->max)
        return 1;
    for (int i = 0; i < f->n; i++)
        if (std::strlen(f->out[i]) == len && std::memcmp(f->out[i], w, len) == 0)
            return 1;
    static wn_entry e;
    int r = wn_lookup(db, pos, w, len, &e);
    if (r <= 0)
        return r;
    std::memcpy(f->out[f->n], w, len);
    f->out[f->n][len] = '\0';
    f->n++;
    return 1;
}

} // namespace

int wn_base(const wn_db *db, int pos, const char *word, std::size_t len, char (*out)[WN_MAXLEMMA], int max)
{
    forms f = {out, max, 0};
    if (len == 0 || len >= WN_MAXLEMMA)
        return 0;
    const char *rest;
    std::size_t n;
    int r = wn_exceptions(db, pos, word, len, &rest, &n);
    if (r < 0)
        return -1;
    if (r > 0) {
        // " base base ...": each base a field.
        std::size_t i = 0;
        while (i < n) {
            while (i < n && rest[i] == ' ')
                i++;
            std::size_t s = i;
            while (i < n && rest[i] != ' ')
                i++;
            if (i > s && add(db, pos, &f, rest + s, i - s) < 0)
                return -1;
        }
    }
    if (add(db, pos, &f, word, len) < 0)
        return -1;
    const rule *rules = nullptr;
    std::size_t nrules = 0;
    switch (pos) {
    case WN_NOUN: rules = NOUN_RULES; nrules = std::size(NOUN_RULES); break;
    case WN_VERB: rules = VERB_RULES; nrules = std::size(VERB_RULES); break;
    case WN_ADJ: rules = ADJ_RULES; nrules = std::size(ADJ_RULES); break;
    default: break;
    }
    char form[WN_MAXLEMMA];
    for (std::size_t k = 0; k < nrules; k++) {
        std::size_t el = std::strlen(rules[k].ending), bl = std::strlen(rules[k].base);
        if (len <= el || std::memcmp(word + len - el, rules[k].ending, el) != 0)
            continue;
        std::size_t stem = len - el;
        if (stem + bl >= WN_MAXLEMMA)
            continue;
        std::memcpy(form, word, stem);
        std::memcpy(form + stem, rules[k].base, bl);
        if (add(db, pos, &f, form, stem + bl) < 0)
            return -1;
    }
    return f.n;
}
