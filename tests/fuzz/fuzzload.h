// fuzzload.h -- what the tree and the database targets share: changes to a
// tree file that keep block 0's check word, a sound word database that the
// loader made, and a loader's run with the rebuild of the word file over
// whatever files a target leaves, within bounds on what the files may grow.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// One change to a tree file of blocks of bs bytes, given as a record of
// five bytes [kind, block, x, y, z] (kind 0 to 4: any byte; a link; a
// count; a field of an entry slot; a field of block 0).
void fz_tree_change(std::string &img, int bs, const std::uint8_t *r);

// After the changes: block 0's block size, changing flag and check word
// made to hold, so that the damage is what the engine meets past them.
void fz_tree_seal(std::string &img, int bs);

// The sound word database the targets change: a few hundred words loaded
// by the loader, some records made holes again, so that both indexes, the
// catalogue and the hole keys are in its index file; the word file built
// from it. Made once, in the working directory, under the name WB.
struct fz_worddb {
    std::string db, idx, wordfile;    // the files' bytes
    std::vector<std::int32_t> slots;  // the position of every slot of db
    int bs;                           // the index file's block size
};
const fz_worddb &fz_base();

// Give the database W these files, and the base word file as its word file.
void fz_put_db(const std::string &db, const std::string &idx);

// A loader's run over the database W as it is: a handful of words, some
// of them taken from data, loaded and the word file rebuilt. Every file of
// the database and the word file must stay within what such a load may
// grow them by (see fuzzload.cpp); a file beyond it ends the run.
void fz_load(const std::uint8_t *data, std::size_t size);

// A bound was passed: a failure of the run, with what it was.
[[noreturn]] void fz_broken(const char *who, const char *what);
