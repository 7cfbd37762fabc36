// fuzz_wordnet.cpp -- the meanings reader on any files: the input is cut
// at its first two 0xFF bytes into an index, a data file and an
// exception list (the noun's; the others are empty), and the related
// words of a few clues are walked, with every synset the index names
// read and the base forms of the words found.
#include "fuzzfix.h"
#include "qvmeans.h"
#include "wordnet.h"

#include <cstdint>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    fz_workdir();
    std::string in(reinterpret_cast<const char *>(data), size), part[3];
    std::size_t at = 0;
    for (int k = 0; k < 3; k++) {
        std::size_t cut = k < 2 ? in.find('\xff', at) : std::string::npos;
        part[k] = in.substr(at, cut == std::string::npos ? std::string::npos : cut - at);
        at = cut == std::string::npos ? in.size() : cut + 1;
    }
    const char *names[12] = {"index.noun", "data.noun", "noun.exc", "index.verb", "data.verb", "verb.exc",
                             "index.adj",  "data.adj",  "adj.exc",  "index.adv",  "data.adv",  "adv.exc"};
    for (int k = 0; k < 12; k++) {
        const std::string &p = k < 3 ? part[k] : std::string();
        fz_put(names[k], reinterpret_cast<const unsigned char *>(p.data()), p.size());
    }
    static wn_db db;
    if (wn_open(".", &db) < 0)
        return 0;
    static wn_synset s;
    static wn_entry e;
    for (const char *clue : {"river", "rivers", "a", "geese", "ice cream", "zz"}) {
        qvm_set set;
        if (qvm_relate(&db, clue, &set) > 0)
            qvm_free(&set);
        if (wn_lookup(&db, WN_NOUN, clue, std::strlen(clue), &e) > 0)
            for (int i = 0; i < e.nsenses; i++)
                if (wn_read(&db, WN_NOUN, e.offsets[i], &s) > 0)
                    for (int k = 0; k < s.nwords; k++) {
                        char out[4][WN_MAXLEMMA];
                        wn_base(&db, WN_NOUN, s.words[k].text, static_cast<std::size_t>(s.words[k].len), out, 4);
                    }
    }
    wn_close(&db);
    return 0;
}
