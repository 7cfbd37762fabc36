// isamfix.h -- what the record store's tests share.
#pragma once

#include "cbt.h"
#include "icheck.h"
#include "isam.h"
#include "isamint.h"
#include "tmpdir.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <string>
#include <utility>
#include <vector>

// The fields of a word database, as the loader makes it.
inline char f_word[] = "word", f_length[] = "length";
inline char *word_fields[] = {f_word, f_length, nullptr};

// A test in a fresh working directory of its own; the store is shut down
// after it.
class StoreTest : public ::testing::Test {
protected:
    void TearDown() override { isamexit(); }

    TempDir tmp;
    InDir in{tmp.path()};
};

using Entries = std::vector<std::pair<std::string, std::int32_t>>;

// Every (key, item) of a tree file in tree order, read through a fresh
// handle that compares exactly; with a prefix, only the keys that start
// with that byte.
inline Entries tree_entries(const char *path, int prefix = -1)
{
    Entries v;
    cbt_tree *t = cbopen(path, I_holecmp);
    std::int32_t item;
    while (t && cbnext(t, &item) == 1) {
        std::int16_t len = 0;
        cbkeylen(t, &len);
        std::string k(static_cast<std::size_t>(len), '\0');
        cbkey(t, k.data(), len);
        if (prefix < 0 || (!k.empty() && static_cast<unsigned char>(k[0]) == prefix))
            v.emplace_back(k, item);
    }
    if (t)
        cbclose(t);
    return v;
}

// The strings of a name list.
inline std::vector<std::string> names_of(char **list)
{
    std::vector<std::string> v;
    for (; list && *list; list++)
        v.push_back(*list);
    return v;
}

// The lines of the store's own check of an open database: none when it is
// sound. A result of icheckdb that does not agree with its lines is a line
// too.
inline std::vector<std::string> store_problems(void *db, icheck_result *out = nullptr)
{
    std::vector<std::string> lines;
    icheck_hooks hooks;
    hooks.arg = &lines;
    hooks.problem = [](void *arg, const char *line) { static_cast<std::vector<std::string> *>(arg)->push_back(line); };
    icheck_result r;
    int rc = icheckdb(db, hooks, r);
    if (rc != (lines.empty() ? 1 : 0))
        lines.push_back("icheckdb gave " + std::to_string(rc));
    if (out)
        *out = r;
    return lines;
}
