// wordnet.h -- the lexical database of English meanings, read in place
// from its plain-text files.
//
// The database is a directory of text files, four of each kind, one per
// part of speech (noun, verb, adj, adv):
//
//   index.POS   one line per lemma, sorted bytewise, after a licence
//               header whose lines begin with two spaces:
//                 lemma pos synset_cnt p_cnt [ptr_symbol...] sense_cnt
//                 tagsense_cnt synset_offset [synset_offset...]
//               the offsets (8 decimal digits) in sense order, sense 1 first
//   data.POS    one line per synset, found by its byte offset, which the
//               line begins with (the same licence header first):
//                 synset_offset lex_filenum ss_type w_cnt word lex_id
//                 [word lex_id...] p_cnt [ptr...] [frames...] | gloss
//               w_cnt two hex digits, lex_id one; p_cnt three decimal
//               digits; a ptr is "symbol offset pos source/target", the
//               last four hex digits (0000: the synsets as wholes, else
//               word numbers from 1 in the source and target synsets);
//               data.verb has "f_cnt + f_num w_num..." before the bar
//   POS.exc     irregular forms: "inflected base [base...]", sorted
//
// Lemmas are lower case with "_" between the words of a phrase; words in
// a synset keep their case, and in data.adj may end in a marker "(a)",
// "(p)" or "(ip)". The files are mapped whole and only the pages a lookup
// touches are read. Every line is checked as it is read: a lookup in a
// file out of order, an offset that does not lead to its own line, or a
// line that does not parse is an error result with its reason, never a
// read outside the file or a search without end.
#pragma once

#include <cstddef>
#include <cstdint>

enum wn_pos { WN_NOUN, WN_VERB, WN_ADJ, WN_ADV, WN_NPOS };

// The kinds of relation the searches follow; every other pointer symbol
// is WN_OTHER. "X sym Y" reads: Y is X's ...
enum wn_rel {
    WN_OTHER,
    WN_HYPONYM,        // ~   a kind of X
    WN_INSTANCE,       // ~i  an instance of X
    WN_HYPERNYM,       // @   what X is a kind of
    WN_INSTANCE_OF,    // @i  what X is an instance of
    WN_MEMBER,         // %m  a member of X
    WN_PART,           // %p  a part of X
    WN_SUBSTANCE,      // %s  a substance of X
    WN_MEMBER_OF,      // #m  what X is a member of
    WN_PART_OF,        // #p  what X is a part of
    WN_SUBSTANCE_OF,   // #s  what X is a substance of
    WN_SIMILAR,        // &   similar to X (adjectives)
    WN_ALSO,           // ^   see also
    WN_DERIVED,        // +   derivationally related
    WN_ANTONYM,        // !
    WN_NREL
};

// Why the last call failed (wn_msg says it in words).
enum wn_fault {
    WN_MISSING = 1, // a file of the database is not there or cannot be read
    WN_DAMAGED = 2, // a file is not in the documented format
};
extern int wn_fault;
extern char wn_msg[512];

constexpr int WN_MAXSENSES = 256;  // senses of one lemma in one part of speech
constexpr int WN_MAXWORDS = 255;   // w_cnt is two hex digits
constexpr int WN_MAXPTRS = 999;    // p_cnt is three decimal digits
constexpr int WN_MAXLEMMA = 128;   // the longest lemma looked up, its NUL included

struct wn_file {
    const char *map;    // the file's bytes, nullptr when empty or closed
    std::size_t size;
    std::size_t body;   // the first byte after the licence header
};

struct wn_db {
    wn_file index[WN_NPOS];
    wn_file data[WN_NPOS];
    wn_file exc[WN_NPOS];  // an exception list may be empty (adv.exc is small)
    char dir[1024];
};

// The database's directory: $WNSEARCHDIR when set, else /usr/share/wordnet.
const char *wn_default_dir();

// Map the twelve files of the database in dir. Returns 1, or -1 with
// wn_fault and wn_msg set and nothing open.
int wn_open(const char *dir, wn_db *db);
void wn_close(wn_db *db);

// A lemma's line of index.POS.
struct wn_entry {
    int pos;
    int nsenses;
    std::int32_t offsets[WN_MAXSENSES]; // in data.POS, sense 1 first
};

// Look up a lemma (lower case, "_" between words; len bytes). Returns 1
// with *e filled, 0 when the index has no such lemma, -1 when the index
// is damaged where the search went (wn_msg).
int wn_lookup(const wn_db *db, int pos, const char *lemma, std::size_t len, wn_entry *e);

struct wn_word {
    const char *text; // in the mapped file, not terminated; marker removed
    int len;
};

struct wn_ptr {
    int rel;             // a wn_rel
    int pos;             // the target's part of speech
    std::int32_t offset; // the target synset in data.POS
    int src, tgt;        // word numbers from 1, 0 0 for the synsets as wholes
};

struct wn_synset {
    int pos;      // the file it came from
    char type;    // n v a s r (s: an adjective satellite)
    std::int32_t offset;
    int nwords;
    wn_word words[WN_MAXWORDS];
    int nptrs;
    wn_ptr ptrs[WN_MAXPTRS];
    const char *gloss; // after "| ", trailing blanks removed; not terminated
    int glosslen;
};

// Read the synset at offset of data.POS. Returns 1, or -1 when the
// offset leads to no line of its own or the line does not parse (wn_msg).
int wn_read(const wn_db *db, int pos, std::int32_t offset, wn_synset *s);

// The base forms of a word (lower case, "_" between words) that the index
// of pos holds, as the documented morphology finds them: the forms the
// exception list gives, the word itself, then the regular endings taken
// off (nouns: -s -ses -xes -zes -ches -shes -men -ies; verbs: -s -ies -es
// -ed -ing; adjectives: -er -est), each form once. Up to max forms are
// written to out, each of WN_MAXLEMMA bytes, terminated. Returns how many,
// or -1 when a file is damaged (wn_msg).
int wn_base(const wn_db *db, int pos, const char *word, std::size_t len, char (*out)[WN_MAXLEMMA], int max);

// The exception list's line for word: what follows the word, " base
// [base...]", in [*rest, *rest + *n). Returns 1, 0 when the list has no
// such word, -1 when it is damaged (wn_msg).
int wn_exceptions(const wn_db *db, int pos, const char *word, std::size_t len, const char **rest, std::size_t *n);

// The name of a part of speech: "noun", "verb", "adjective", "adverb".
const char *wn_posname(int pos);
