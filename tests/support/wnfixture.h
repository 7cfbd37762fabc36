// wnfixture.h -- a small meanings database written by the test, in the
// documented text format: data lines at their own offsets, sorted
// indexes, exception lists, each file after a licence header.
#pragma once

#include "tmpdir.h"
#include "wordnet.h"

#include <map>
#include <string>
#include <vector>

struct WnPtr {
    std::string sym;    // "@", "~i", "+", ...
    std::string target; // the key of the target synset
    int src = 0, tgt = 0; // word numbers, 0 0 for the synsets as wholes
};

struct WnSynset {
    std::string key;  // the test's name for it
    char type;        // n v a s r
    std::vector<std::string> words; // as the data file writes them ("watery(a)", "Nile_River")
    std::vector<WnPtr> ptrs;
    std::string gloss;
};

// The files as text, by name ("index.noun", "data.verb", "noun.exc", ...).
using WnFiles = std::map<std::string, std::string>;

// The twelve files for these synsets; exc maps "noun" ... "adv" to the
// lines of their exception lists. A lemma's senses are in the order its
// synsets are given.
WnFiles wn_files(const std::vector<WnSynset> &synsets, const std::map<std::string, std::string> &exc);

// The offset of a synset in its data file, in files made by wn_files.
long wn_offset(const std::vector<WnSynset> &synsets, const std::string &key);

// A dozen synsets with every relation the searches follow, a phrase
// (ice_cream), an adjective's marker and an exception-list form (geese).
std::vector<WnSynset> wn_small();
std::map<std::string, std::string> wn_small_exc();

// Write the files into dir.
void wn_write(const std::string &dir, const WnFiles &files);

// The files written into a directory of their own and opened there: rc is
// what wn_open gave; the database is closed at the end when it opened.
struct WnOpened {
    explicit WnOpened(const WnFiles &files)
    {
        wn_write(dir.path(), files);
        rc = wn_open(dir.path().c_str(), &db);
    }
    ~WnOpened()
    {
        if (rc > 0)
            wn_close(&db);
    }
    TempDir dir;
    wn_db db;
    int rc;
};
