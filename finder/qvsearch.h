// qvsearch.h -- the finder's shell searches: masks, anagrams, spelled-from
// letters and regular expressions, answered on standard output.
//
// "qvf C*T" (or -a, -s, -e) draws no screen: main (qvf.cpp) hands such a
// command line to qvs_main, which compiles every search first, then reads
// the word file group by group and prints the words that fit in the
// file's order: one a line into a pipe or a file, in columns on a
// terminal. The word file is mapped here by its host path (the shell
// names host files), not read through the finder's stream; its layout is
// drawn in wflayout.h. What is read is checked before it is used,
// so a damaged file, or one that another program cuts or rewrites while it
// is read, is an error result, never a crash.
//
// The searches are compiled and tried in qvpattern.cpp, the word file is
// read in qvwords.cpp, the command line is qvsearch.cpp's. They keep one
// header: every part reports through the one qvs_msg, the program runs
// the searches over the word file's groups, and the tests and the fuzz
// target take searches and word files together.
#pragma once

#include "wflayout.h"

#include <cstddef>
#include <cstdint>

// ---- Searches (qvpattern.cpp) -----------------------------------------------

enum qvs_kind {
    QVS_MASK,    // one letter set per position
    QVS_ANAGRAM, // words of exactly these tiles
    QVS_SPELL,   // words of two letters or more spelled from the tiles
    QVS_REGEX,   // a regular expression over the whole word
};

constexpr int QVS_MAXWORD = WF_LONGEST;         // the longest word the file can hold
constexpr std::uint32_t QVS_ALL = 0x3FFFFFF;    // bit 0 A ... bit 25 Z
constexpr std::uint32_t QVS_VOWELS = 1u << 0 | 1u << 4 | 1u << 8 | 1u << 14 | 1u << 20; // A E I O U

// What a regular expression may cost, fitted to words of at most 24
// letters. No sensible pattern comes near a million engine steps on one
// (five nested groups with back-references take about 150,000), and one
// that doubles its work with each letter passes it at 20 letters. The depth
// is that of nested backtracking, counted by the engine's own matcher
// (machine code runs on a stack of its own): sensible patterns need a few
// for each letter, and only some 40 nested groups reach 1000. A search
// that stays inside both on every word but still takes longer than its
// time limit is stopped.
constexpr std::uint32_t QVS_MATCH_LIMIT = 1u << 20;
constexpr std::uint32_t QVS_DEPTH_LIMIT = 1000;
constexpr std::int64_t QVS_TIME_LIMIT = 10'000'000'000; // nanoseconds

struct qvs_query {
    int kind;                    // a qvs_kind
    const char *arg;             // the argument as typed, for messages
    int len;                     // mask, anagram: the word's length; spell: the tiles
    int minlen, maxlen;          // the lengths that can fit, 2 to 24 (minlen > maxlen: none)
    std::uint32_t set[QVS_MAXWORD]; // mask: the letters allowed at each position
    unsigned char fixed[QVS_MAXWORD]; // mask: the positions that do not allow every letter
    int nfixed;                  // mask: how many
    int runs;                    // mask: how many runs of letters (%) it holds; 0: as long as the word
    unsigned char run_at[QVS_MAXWORD + 1]; // mask with runs: 1 where a run stands before element i
                                 // (i = len: at the end); len is then the number of other elements
    int head, tail;              // mask with runs: the elements before the first run, after the last
    unsigned char lead[256];     // mask with runs: 1 for each byte that the letter it looks at
                                 // first (its last, else its first) allows, read as letter_no reads it
    unsigned char tiles[26];     // anagram, spell: how often each letter is given
    int blanks;                  // anagram, spell: tiles that stand for any letter
    void *re;                    // regex: the compiled pattern (pcre2_code)
    void *md;                    // regex: its match data
    void *mc;                    // regex: its match context, with the limits above
    std::int64_t time_limit;     // regex: how long the search may take, in ns
    std::int64_t deadline;       // regex: when it must be over (steady clock, ns), 0 until it starts
    unsigned calls;              // regex: the engine's calls so far
    int jit;                     // regex: 1 when compiled to machine code, which is then run
    int last;                    // regex: a letter every fit holds, or -1
    unsigned char starts[32];    // regex: the bytes a fit can begin with, a bit each
    char prefix[QVS_MAXWORD];    // regex: the letters every fit begins with ...
    int nprefix;
    char suffix[QVS_MAXWORD];    // ... and ends with
    int nsuffix;
};

// The message of the last failure of a routine below, without the program
// name: "bad mask 'C%T': ..." or "words: damaged word file: ...". A pattern
// or path too long for it is shortened in its middle ("..."); the reason
// after it is always whole.
extern char qvs_msg[1024];

// Fold a pattern argument as the loader folds its input (textfold.h):
// letters to upper case, accented letters to their base letters (é to E,
// ß to SS), any other character beyond ASCII to a byte that is no letter.
// A regular expression (regex 1) keeps its ASCII as typed, since its
// escapes and classes are case-sensitive and it is matched ignoring case
// anyway. Returns a string from pl_malloc, which the caller frees with
// pl_free, or nullptr when there is no memory.
char *qvs_fold(const char *arg, int regex);

// Compile a search of kind `kind` from its folded text into *q (arg is the
// text as typed). Returns 1, or -1 with the reason in qvs_msg; a regex that
// failed holds nothing to free. qvs_free gives back what a regex holds.
int qvs_compile(int kind, const char *folded, const char *arg, qvs_query *q);
void qvs_free(qvs_query *q);

// Narrow the lengths the search can fit to lo..hi.
void qvs_lengths(qvs_query *q, int lo, int hi);

// 1 when the word (len upper-case letters, not necessarily terminated)
// fits the search, 0 when not, -1 when the regex engine failed on it or
// the search ran out of time (the reason in qvs_msg).
int qvs_fits(qvs_query *q, const char *word, int len);

// The first record from r on, in a group of n records of len letters
// (each followed by its NUL), that fits the search; n when none does, -1
// when the regex engine failed, went past QVS_MATCH_LIMIT or
// QVS_DEPTH_LIMIT, or the search went past its time_limit, counted from
// the first word the engine was given (the reason in qvs_msg).
long qvs_next(qvs_query *q, const char *group, long n, long r, int len);

// A regular expression tried on the first word of the group that it does
// not turn away unseen, among the group's first QVS_PROBE_WORDS (so that
// the look costs a few microseconds): -1 when the engine failed on it (as
// qvs_next), else 0. Other kinds of search: 0. A pattern that backtracks
// without end fails on a long word at once, where the search would get to
// it last.
constexpr long QVS_PROBE_WORDS = 64;
int qvs_probe(qvs_query *q, const char *group, long n, int len);

// ---- The word file (qvwords.cpp) ----------------------------------------------

struct qvs_words {
    int fd;                     // the open file, -1 when closed
    const char *path;           // its name, for messages
    std::int64_t size;          // its length in bytes, when it was opened
    std::int64_t mtime;         // its modification time then, in ns
    wf_groups groups;           // group of k letters: from[k], its first byte, up to
                                // to[k], the byte after it; from == to when none
    const char *map;            // the whole file, mapped; nullptr when closed
    char checked[WF_ENTRIES];   // 1 once the group of k letters was checked
};

// Open a word file and check its table: entries 0 and 1 zero, the non-zero
// entries growing and inside the file, every group a whole number of
// records of its length, the group at offset 0 as long as the file's first
// record. Anything but a regular file (a FIFO, a device, a directory) is
// refused without waiting for it. Returns 1, or -1 with the reason in
// qvs_msg and nothing open.
int qvs_open(const char *path, qvs_words *w);

// The group of len letters, checked (only letters A-Z, each record ended
// by its NUL) at its first use; *n is its number of words.
// Returns the group's bytes (records of len + 1 bytes), an empty group as a
// non-null pointer with *n 0, or nullptr with the reason in qvs_msg.
const char *qvs_group(qvs_words *w, int len, long *n);

// 1 when the file still has the length and modification time it had when
// it was opened, else -1 with the reason in qvs_msg: another program wrote
// it meanwhile, and what was read of it may be neither the old file nor
// the new.
int qvs_unchanged(qvs_words *w);

void qvs_close(qvs_words *w);

// The word file to use when none is named, for the shell searches and the
// full-screen finder alike: "words" here, else in $QVF_HOME, else in
// ~/.qvf (where ./run keeps it). Returns "words" or buf (size bytes), or
// nullptr when there is none of them.
const char *qvs_default_words(char *buf, std::size_t size);

// A file that another program cuts while it is mapped loses its pages past
// the new end, and reading one of them raises a bus error (SIGBUS); a
// checked group whose bytes are written over in place changes under the
// search (which stays within its bounds whatever the bytes, but may list
// anything). qvs_guard runs fn(arg), storing its result in *result, and
// returns 1; a bus error on the mapping of w meanwhile ends fn where it
// was, and qvs_guard returns -1 with the reason in qvs_msg. fn is left
// without any cleaning up, so it must hold nothing that needs it (no
// destructors are run); w must be closed after it.
int qvs_guard(qvs_words *w, int (*fn)(void *), void *arg, int *result);

// ---- The program (qvsearch.cpp) ---------------------------------------------------

// 1 when the command line asks for the shell searches or for the help or
// version text, 0 when it is one of the full-screen finder (no arguments,
// or only -ndv and -p<path>).
int qvs_wanted(int argc, char **argv);

// Run the command line: searches, -h/--help or --version. Returns the exit
// status: 0 when words were printed or counted, 1 when none fitted, 8 on an
// error (its message on standard error).
int qvs_main(int argc, char **argv);

// For tests: called by qvs_main once the word file is open and its table
// checked, before any group is read (a test cuts the file there). nullptr
// in the program.
extern void (*qvs_opened)(qvs_words *w);

// The message for the full-screen finder started without a terminal.
extern const char *qvs_noterminal;
