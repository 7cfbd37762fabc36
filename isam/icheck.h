// icheck.h -- the record store's own check: does an open database agree
// with itself?
//
// icheckdb only reads. It walks the index file through the engine's tree
// checker; the data file slot by slot from datastart to its end; and every
// key of the index file, each tested against the slot it names: an index's
// key must be the key its record makes, a hole's keys must match a hole,
// and no key may belong to an index the catalogue does not name. Then every
// record missing from an index and every hole missing a key is named. A
// database open with its Physical Index alone gets its slots walked, and
// its index file the tree checker and the catalogue's index numbers.
//
// Each problem is one line, given to a callback. What a caller that knows
// more about its records wants to check besides (a word database: words
// and lengths) goes in through hooks, called in the order of the walks, so
// that its lines fall among the store's own where they belong; the walks'
// findings are left in the result for what it checks afterwards.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// A live slot of the data file.
struct icheck_rec {
    std::int32_t pos;  // position of its length field
    std::uint32_t off; // its body in icheck_result::arena
    std::int16_t n;    // body length, > 0
    bool bad;          // the body is not the fields, each with its NUL (and
                       // up to 2 spare bytes)
};

// A hole slot, and whether its two keys were met.
struct icheck_hole {
    std::int32_t pos;
    std::int32_t size; // -n
    bool by_pos;
    bool by_size;
};

// An open index (the Physical Index is none) and its keys' items in key
// order (filled by the key walk).
struct icheck_index {
    std::string name;
    std::vector<std::int32_t> items;
};

struct icheck_result {
    bool index_side = false;   // the database's index side is open
    bool keys_checked = false; // the tree was sound, its keys were walked and the
                               // records and holes they miss looked for
    bool broken_off = false;   // the interrupted hook said so: the walks stopped
    long problems = 0;         // the store's own lines (the hooks count theirs)
    std::vector<icheck_rec> recs;     // in position order
    std::vector<icheck_hole> holes;   // in position order
    std::string arena;                // the bodies of recs
    std::vector<icheck_index> indexes; // filled before the begin hook

    const char *body(const icheck_rec &r) const { return arena.data() + r.off; }
};

// Every hook may be null; arg is passed to each.
struct icheck_hooks {
    void *arg = nullptr;
    // One problem, as a line without its line break.
    void (*problem)(void *arg, const char *line) = nullptr;
    // Polled between steps: true breaks every walk off (and stays so).
    bool (*interrupted)(void *arg) = nullptr;
    // Before any walk, with index_side and indexes set.
    void (*begin)(void *arg, const icheck_result &r) = nullptr;
    // Each live record whose body is sound, in position order, after the
    // store's own test of it.
    void (*record)(void *arg, const icheck_result &r, const icheck_rec &rec) = nullptr;
    // Each key of an open index (indexes[index]), in key order, before the
    // store tests it against its record; recs and holes are complete.
    void (*key)(void *arg, const icheck_result &r, std::size_t index, const unsigned char *key, std::int16_t len,
                std::int32_t item) = nullptr;
    // A key's field value as a message shows it: true with out set, or
    // false for the quoted bytes.
    bool (*field_text)(void *arg, const char *field, const char *value, std::size_t n, std::string &out) = nullptr;
    // A record's body must end with its last field's NUL: none of the
    // spare bytes a record put into a hole up to 2 bytes bigger keeps.
    bool exact = false;
    // What a tree that fails the tree checker leaves unchecked, as the end
    // of its line; null for "its keys were not checked".
    const char *unchecked = nullptr;
};

// Check the open database db, the result into r (which starts empty). 1
// when the store found nothing and nothing broke the walks off, else 0;
// -1 (1) when db is no open database.
int icheckdb(void *db, const icheck_hooks &hooks, icheck_result &r);

// The live record at position pos, or null.
const icheck_rec *icheck_find(const icheck_result &r, std::int32_t pos);

// Bytes as a message quotes them: printable ASCII as it is, the rest (and
// the quote and backslash) as \xNN, between double quotes.
std::string icheck_quoted(const char *s, std::size_t n);

// A record named by its first field, as far as its body holds one:
// record "CAT" at 16, or with a capital R to start a line.
std::string icheck_recname(const icheck_result &r, const icheck_rec &rec, bool capital = false);

