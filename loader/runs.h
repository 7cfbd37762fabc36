// runs.h -- the words of a load that makes its database, sorted whole in
// bounded memory: sorted runs in a temporary file, merged into one stream.
//
// A new database is best filled in key order: each leaf of the index is
// then written once, whatever the order of the list. When the list is
// larger than one batch, each full batch is sorted, taken once per word
// and written as a run to NAME.$R$ beside the database (made with an
// exclusive create and unlinked at once, so that a run that is killed
// leaves nothing behind). At the end of the input the runs are merged,
// the batch's block cut into one read buffer per run, into one stream of
// words in key order, each once. At most a fixed number of runs are
// merged at a time: when the runs of one size come to that number while
// the input is read, they are merged into one run of the next size (the
// output through a small buffer of its own), and the end merges what is
// left, in passes if it must.
//
// The run file is a plain sequence of words, each with its NUL; its runs
// lie one after another, and the table in memory says where each begins
// and how long it is. Every failure (the file cannot be made, a write
// that the disk refuses, a read back that fails or finds what was not
// written) ends the run through quit, which calls runs_end.
#pragma once

#include <cstddef>
#include <cstdint>

// Make the run file beside the database `name` (the base name as -f gives
// it). A file of that name that a crash left is removed first.
void runs_begin(const char *name);

// Write the words at base + off[0], base + off[1], ... (count of them, in
// key order, each once) as one run; then,
// with the block free, merge runs of one size that came to the limit.
void runs_put(const char *base, const std::uint32_t *off, std::size_t count, char *block, std::size_t size);

// Begin the merge of every run written, the block given to its read
// buffers; runs_next then gives the words.
void runs_merge(char *block, std::size_t size);

// The next word of the merge in key order (each once; at most 24 letters
// and its NUL), or null at its end. The text stays until the next call.
const char *runs_next();

// Keep a word of len letters (2 to 24) with the position of its record,
// for the second index of a new database, once the merge has begun (the
// run file holds them after its runs, a chain of blocks for each length).
void runs_keep(const char *word, std::size_t len, std::int32_t pos);

// Hand the words of len letters kept, in the order they were kept, with
// their positions, to fn; after the last runs_keep.
void runs_kept(std::size_t len, void (*fn)(const char *word, std::int32_t pos));

// Close the run file (and remove its name, if that could not be done at
// its making); nothing when there is none.
void runs_end();
