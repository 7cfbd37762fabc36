// qvfl.h -- the loader: word lists into the word database, and the word
// file rebuilt from it.
//
// The program's own code is a library so that tests can call its parts;
// main only hands over to qvfl_main.
#pragma once

#include <csignal>
#include <cstdio>

#include "ctlbreak.h"

extern char filename[64];        // database base name, also the word file's name
extern void *words;              // the open word database
extern void *ixh;                // index "widx"
extern void *lenixh;             // index "lenidx"
extern std::FILE *infile;        // the input
extern pl_ctlbrk oldctlb;        // control-break handlers before ours
extern volatile std::sig_atomic_t iflag; // set when control break was hit
// The loader reads its input in batches, and adds each batch's words in
// key order. A batch ends when its block of batch_bytes (2.5 MiB: some
// 175,000 words of ten letters) is full, when the input has nothing more
// ready, at control break and at the end of the input. A run that makes
// the database and overflows its first batch writes each full batch,
// sorted, to a file beside the database instead, and at the end of the
// input (or at control break) merges them through the same block into one
// stream that it adds in key order to the database made then (runs.h);
// the whole input is then sorted before its first word goes in. A long load
// commits after every commit_every new words (250,000) and after every
// commit_seconds of work (5), whichever comes first, wherever in a batch
// that falls, so that a run that is killed or fails loses at most a few
// seconds of its work; each commit syncs both files and the journal, a few
// milliseconds on a quiet disk and more on a busy one. Tests lower the
// count. The block, the pool and the rest of the run stay under 8 MB.
extern long commit_every;
extern int commit_seconds;
extern long batch_bytes;
// The buffer pool: 2,048 buffers of 512 bytes (1 MiB). A batch in key
// order needs little more than the path from the root to the leaf it is
// at, so the memory goes to the batch instead: the larger the batch, the
// more of its words fall in each leaf it walks, and the fewer times a
// list in random order walks the whole index. Tests that make each
// allocation fail in turn lower it, so that their faults reach the run's
// code and not only the pool's thousands of buffers.
extern int pool_buffers;

// The whole run; returns only through exit (0, or 8 after a failure).
[[noreturn]] void qvfl_main(int argc, char **argv);

// End the run after a failure: the message, the record store's message
// line, the database closed, every stream closed, exit status 8.
[[noreturn]] void quit(const char *msg);

// Read the next word of infile into word (at least 25 bytes): upper-case
// ASCII letters, at most 24, accented letters folded to theirs (see
// getword.cpp); a run of more than 24 letters is no word and is passed
// over whole. 0, or -1 at the end of the input or after a read error
// (ferror tells which). Once iflag is set it returns 0 with an empty word
// as soon as it meets a byte that is no letter, so that the caller sees
// the flag however long the input goes on without a word.
int getword(char *word);

// Whether the next getword can go on without waiting for its input: it or
// the stream has read bytes ahead, or the file has bytes ready, is at its
// end or failed (as a plain file always is); false while a pipe or a
// terminal has nothing more yet.
bool getword_ready();

// Forget what getword read ahead of its last word: the rest of a line that
// it had folded. Call it when infile is set to a new stream while the last
// one had not been read to its end (getword forgets by itself when it
// returns -1).
void getword_reset();

// 1 for an ASCII letter, else 0.
int goodchar(int c);

// Create the word database with its fields and two indexes.
void *createdb();

// The control-break handler: it only sets iflag.
void setflag(int sig);

// Stop after control break.
[[noreturn]] void cbreak();

// Write the word file afresh from the whole database, walking "lenidx",
// under the name in qvtemp, then rename it over the word file with the old
// one's permission bits. A record that is no word, or an index that is not
// in (length, word) order, ends the run through quit with the old word
// file kept.
void bldqvterms();

// Why the word file may not be written as name: null when there is no
// file of that name or it has the shape of a word file (see bldterms.cpp),
// else the message that says so (it stays until the next call). Reads
// only.
const char *wordfile_refused(const char *name);

// The temporary word file while a rebuild is under way, else empty; quit
// removes it.
extern char qvtemp[80];

// The temporary name of a word file (at most 63 characters): the same
// directory and name with the extension $$$.
void mk_tempname(const char *name, char *out);
// name with its last extension (or none) replaced by ext, or by other
// when that would give name itself (in any case); ext and other have four
// characters, the dot first.
void mk_sidename(const char *name, const char *ext, const char *other, char *out);

// The build date and time as the banner shows them: "Jul 27 1991" (the day
// always in two digits) and "08:07:18".
void build_stamp(const char *date, char *out);

// Check the word database name (the base name as -f gives it) and its word
// file, reading only: the index file's tree, the data file's slots, every
// index and hole key against the slots, and the word file against what a
// rebuild would write. Prints one line per problem and a summary line;
// returns 0 when the database is sound, else 8.
int qvcheck(const char *name);
