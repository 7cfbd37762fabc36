// qvmeanwin.cpp -- the full-screen finder's clue: Alt-M asks for one, and
// while it is set the listings keep to the words related to it, closest
// first, and the status line names it.
//
// The related words are found once, when the clue is given (qvmeans.cpp),
// and kept as a set; a listing reads the word file as getwords does and
// keeps the words of the set, then shows them in the set's order, a page
// at a time. The meanings database is opened at the first clue and stays
// open.
#include "qvmeanwin.h"

#include "qvf.h"
#include "qvmeans.h"

#include "console.h"
#include "heap.h"
#include "printer.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

char qvm_clue[60];

namespace {

wn_db db;
bool db_open = false;
qvm_set related;

// The clue's words as they were typed are kept; the set is made anew.
// Returns 1, or 0 with the reason on the status line.
int set_clue(const char *clue)
{
    if (!db_open) {
        if (wn_open(wn_default_dir(), &db) < 0) {
            // The whole message does not fit the status line.
            emsg(wn_fault == WN_MISSING ? "No meanings database: install the package wordnet-base, or set WNSEARCHDIR"
                                        : wn_msg);
            return 0;
        }
        db_open = true;
    }
    qvm_set set;
    int r = qvm_relate(&db, clue, &set);
    if (r <= 0) {
        emsg(qvs_msg);
        return 0;
    }
    qvm_free(&related);
    related = set;
    std::snprintf(qvm_clue, sizeof qvm_clue, "%s", clue);
    return 1;
}

struct held {
    long rank;
    char word[QVS_MAXWORD + 1];
};

int by_rank(const void *a, const void *b)
{
    long x = static_cast<const held *>(a)->rank, y = static_cast<const held *>(b)->rank;
    return x < y ? -1 : x > y;
}

// The words of the word file related to the clue, gathered with their
// rank (room for every word of the set).
struct gathered {
    held *words;
    long n;
};

int gather(void *ctx, const char *word, int rlen)
{
    gathered *g = static_cast<gathered *>(ctx);
    long rank = qvm_find(&related, word, rlen);
    if (rank >= 0 && g->n <= related.n) {
        g->words[g->n].rank = rank;
        std::memcpy(g->words[g->n].word, word, static_cast<std::size_t>(rlen) + 1);
        g->n++;
    }
    return 0;
}

} // namespace

void qvm_reset()
{
    qvm_clue[0] = '\0';
    qvm_free(&related);
    if (db_open)
        wn_close(&db);
    db_open = false;
}

void qvm_status()
{
    char line[sizeof qvm_clue + 64]; // emsg cuts it at the screen's edge
    std::snprintf(line, sizeof line, "Meaning: %s  (Alt-M: another clue; an empty one ends it)", qvm_clue);
    emsg(line);
}

void askclue()
{
    ask_line("Enter a clue (empty: none):", [](const char *clue) {
        while (*clue == ' ')
            clue++;
        if (!*clue) {
            qvm_clue[0] = '\0';
            qvm_free(&related);
            return 1;
        }
        return set_clue(clue) ? 1 : 0;
    });
}

void qvm_getwords(const char *mask, qvs_query *q, int lo, int hi)
{
    // At most as many words as the set holds can be listed.
    auto *words = static_cast<held *>(pl_malloc(sizeof(held) * static_cast<std::size_t>(related.n + 1)));
    if (!words)
        quit("QV13 malloc failed in qvm_getwords");
    gathered g{words, 0};
    for (int len = lo; len <= hi; len++)
        if (each_fit(mask, q, len, gather, &g) < 0) {
            pl_free(words);
            quit("QV22 seek for word failed, file not open or invalid");
        }
    long n = g.n;
    if (n)
        std::qsort(words, static_cast<std::size_t>(n), sizeof(held), by_rank);
    int nl = 0;
    for (long i = 0; i < n; i++)
        if (show_word(words[i].word, &nl) != 0)
            break;
    pl_free(words);
    if (n == 0)
        emsg("QV05 No matching word found");
}
