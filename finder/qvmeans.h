// qvmeans.h -- the words a clue means: its synonyms, then the words one
// and two steps away in the lexical database (wordnet/wordnet.h), closest
// first; and a word's senses, as a dictionary shows them.
//
// The shell's "qvf -m CLUE [PATTERN...]" and "qvf -d WORD" (qvsearch.cpp
// reads the command line and hands them here), and the full-screen
// finder's Alt-M, which keeps its listings to the words of a clue
// (qvmeanwin.cpp), share the set of related words built here.
//
// A candidate is a lemma as a run of letters, as a grid has it: ice_cream
// is ICECREAM (blanks, underscores, hyphens, apostrophes and full stops
// dropped, accented letters folded as the loader folds them); a lemma with
// any other character, or not of 2 to 24 letters, is no candidate.
#pragma once

#include "qvsearch.h"
#include "wordnet.h"

#include <cstdint>

// One related word, at its closest distance from the clue.
struct qvm_word {
    char text[QVS_MAXWORD + 1]; // upper case, terminated
    int len;
    int nclue;   // how many of the clue's words it is related to
    int dist;    // 0 synonym, 1 or 2 steps; for several clue words, the sum
    long seq;    // the order it was found in
    int rel[2];  // the steps from the clue to it (wn_rel), WN_OTHER when none
    char via[QVS_MAXWORD + 1]; // the synset between, for two steps
    char clue[WN_MAXLEMMA];    // the clue's word it was found from
    int pos;                   // the synset it was found in, for its gloss
    std::int32_t offset;
};

struct qvm_set {
    qvm_word *words; // closest first once qvm_relate returns
    long n, cap;
    long *slots;     // open addressing over words by text, -1 when free
    long nslots;
};

// The words related to clue (as typed: a word or a phrase, any case).
// The clue's own words and their base forms are no answer to it and are
// left out. Returns 1 with *set filled (and closest first), 0 when the database
// knows none of the clue's words (qvs_msg says so), -1 when a file of it
// is damaged or memory ran out (qvs_msg).
int qvm_relate(const wn_db *db, const char *clue, qvm_set *set);
void qvm_free(qvm_set *set);

// The index in set->words of the word of len letters, or -1.
long qvm_find(const qvm_set *set, const char *word, int len);

// What the shell asked of the meanings.
struct qvm_request {
    const char *clue;   // -m, or nullptr
    const char *define; // -d, or nullptr
    int verbose;        // -v: each word's relation and gloss
    int list_only;      // --list-only: only words of the word file
    int count_only;     // -c
};

// Answer -m or -d: the related words that fit each search (or all of
// them with no search), lengths lo to hi, in turn; or the senses of a
// word. wpath is the word file (for --list-only; nullptr when there is
// none). Returns the exit status: 0 words printed, 1 none (or a clue the
// database does not know, with a message), 8 on an error.
int qvm_answer(const qvm_request *rq, qvs_query *qs, int nq, int lo, int hi, const char *wpath);
