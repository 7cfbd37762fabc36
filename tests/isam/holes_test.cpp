// holes_test.cpp -- records added and slots freed at random, against a model
// of the data file's slots.
//
// After every step the data file's slots, both kinds of hole keys and the
// word index must be what the model says, the index file must pass the
// tree checker, and the store's own check must find nothing. Bodies and positions are chosen so that the bytes of hole
// keys often fall in the letter ranges that the default comparison folds.
#include "bytes.h"
#include "cbt.h"
#include "isam.h"
#include "isamfix.h"
#include "isamint.h"
#include "tmpdir.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {


struct Slot {
    std::int32_t pos;
    int n;            // body length: > 0 live, < 0 hole
    std::string word; // live records
};

class HoleModel {
public:
    std::vector<Slot> slots; // in file order
    std::int32_t end = 16;

    // Where the store puts a body of n bytes: worst fit, as the add path.
    std::int32_t place(int *n, const std::string &word)
    {
        int best = -1;
        for (int i = 0; i < static_cast<int>(slots.size()); i++) {
            if (slots[static_cast<std::size_t>(i)].n >= 0)
                continue;
            if (best < 0 || -slots[static_cast<std::size_t>(i)].n > -slots[static_cast<std::size_t>(best)].n ||
                (-slots[static_cast<std::size_t>(i)].n == -slots[static_cast<std::size_t>(best)].n &&
                 slots[static_cast<std::size_t>(i)].pos > slots[static_cast<std::size_t>(best)].pos))
                best = i;
        }
        if (best >= 0 && *n <= -slots[static_cast<std::size_t>(best)].n) {
            Slot &h = slots[static_cast<std::size_t>(best)];
            int size = -h.n;
            std::int32_t p = h.pos;
            if (size <= *n + 2) {
                *n = size;
                h = {p, size, word};
            } else {
                h = {p, *n, word};
                slots.insert(slots.begin() + best + 1, Slot{p + *n + 2, -(size - *n - 2), ""});
            }
            return p;
        }
        std::int32_t p = end;
        slots.push_back({p, *n, word});
        end += *n + 2;
        return p;
    }

    // Free slot i and merge it with adjacent holes that stay within 32767.
    void free_slot(std::size_t i)
    {
        Slot &s = slots[i];
        int n = s.n;
        bool left = i > 0 && slots[i - 1].n < 0;
        bool right = i + 1 < slots.size() && slots[i + 1].n < 0;
        int l = left ? -slots[i - 1].n : 0, r = right ? -slots[i + 1].n : 0;
        if (left && right && l + n + r + 4 <= 32767) {
            slots[i - 1].n = -(l + n + r + 4);
            slots.erase(slots.begin() + static_cast<long>(i), slots.begin() + static_cast<long>(i) + 2);
        } else if (left && l + n + 2 <= 32767) {
            slots[i - 1].n = -(l + n + 2);
            slots.erase(slots.begin() + static_cast<long>(i));
        } else if (right && n + r + 2 <= 32767) {
            slots[i].n = -(n + r + 2);
            slots[i].word.clear();
            slots.erase(slots.begin() + static_cast<long>(i) + 1);
        } else {
            s.n = -n;
            s.word.clear();
        }
    }
};

std::string bytes_of(const unsigned char *p, int n)
{
    return std::string(reinterpret_cast<const char *>(p), static_cast<std::size_t>(n));
}

TEST(Holes, RandomAddsAndFreesAgreeWithTheSlotModel)
{
    const char *env_seed = std::getenv("QV_SEED");
    const char *env_steps = std::getenv("QV_STEPS");
    unsigned seed = env_seed ? static_cast<unsigned>(std::atol(env_seed)) : 20261221u;
    int steps = env_steps ? std::atoi(env_steps) : 1500;
    std::mt19937 rng(seed);
    SCOPED_TRACE("seed " + std::to_string(seed));

    TempDir tmp;
    InDir in(tmp.path());
    ASSERT_EQ(isaminit(30, 512), 1);
    char *fields[] = {f_word, f_length, nullptr};
    Db_Handle *db = static_cast<Db_Handle *>(icreate_db("holes", 512, fields));
    ASSERT_NE(db, nullptr);
    char *widx[] = {f_word, nullptr};
    ASSERT_EQ(imkindex(db, "widx", widx), 1);
    Index_Handle *ix = static_cast<Index_Handle *>(ihandle(db, "widx"));
    ASSERT_NE(ix, nullptr);

    HoleModel model;
    int serial = 0;
    long letter_holes = 0;
    for (int step = 0; step < steps; step++) {
        SCOPED_TRACE("step " + std::to_string(step));
        std::vector<std::size_t> live;
        for (std::size_t i = 0; i < model.slots.size(); i++)
            if (model.slots[i].n > 0)
                live.push_back(i);
        bool add = live.size() < 8 || rng() % 5 < 3;
        if (add) {
            // Bodies of 9 to 130 bytes: sizes in the letter ranges come often.
            int letters = 2 + static_cast<int>(rng() % 120);
            std::string w = "W" + std::to_string(serial++) + "X";
            while (static_cast<int>(w.size()) < letters)
                w += static_cast<char>('A' + rng() % 26);
            char word[200], len[2] = {'#', '\0'};
            std::strcpy(word, w.c_str());
            char *rec[] = {word, len, nullptr};
            int n = static_cast<int>(w.size()) + 3;
            std::int32_t want = model.place(&n, w);
            ASSERT_EQ(iaddrec(db, ix, rec), 1) << isammsg(isam_errno);
            std::int32_t item = 0;
            ASSERT_EQ(cbcurr(ix->idxtree, &item), 1);
            ASSERT_EQ(item, want);
        } else {
            std::size_t i = live[rng() % live.size()];
            Slot s = model.slots[i];
            // The record leaves its index first, as a deleting caller would.
            unsigned char key[200];
            char word[200], len[2] = {'#', '\0'};
            std::strcpy(word, s.word.c_str());
            char *rec[] = {word, len, nullptr};
            int klen = I_mkkey(ix, rec, key, sizeof key);
            ASSERT_EQ(cbdelete(ix->idxtree, key, static_cast<std::int16_t>(klen), s.pos), 1);
            ASSERT_EQ(I_add_hole(db, s.pos, static_cast<std::int16_t>(s.n)), 1) << isammsg(isam_errno);
            model.free_slot(i);
        }

        // The data file's slots.
        std::string d = host_file(tmp.at("HOLES.DB"));
        std::size_t k = 0;
        for (std::int32_t p = 16; p < static_cast<std::int32_t>(d.size()); k++) {
            ASSERT_LT(k, model.slots.size()) << "extra slot at " << p;
            int n = get16(d.data() + p);
            ASSERT_EQ(model.slots[k].pos, p);
            ASSERT_EQ(model.slots[k].n, n) << "slot at " << p;
            if (n > 0) {
                ASSERT_EQ(std::string(d.data() + p + 2), model.slots[k].word);
            }
            p += (n < 0 ? -n : n) + 2;
        }
        ASSERT_EQ(k, model.slots.size());

        // Both kinds of hole keys, exactly.
        std::vector<std::pair<std::string, std::int32_t>> bysize, bypos;
        for (const Slot &s : model.slots)
            if (s.n < 0) {
                unsigned char b[5];
                I_sizekey(static_cast<std::int16_t>(-s.n), b);
                bysize.emplace_back(bytes_of(b, 3), s.pos);
                I_offkey(s.pos, b);
                bypos.emplace_back(bytes_of(b, 5), -s.n);
            }
        std::sort(bysize.begin(), bysize.end(), [](const auto &a, const auto &b) {
            return a.first != b.first ? a.first < b.first : a.second < b.second;
        });
        ASSERT_EQ(tree_entries(db->ifname, 0xFF), bysize);
        for (const auto &[key, pos] : bysize)
            letter_holes += std::isalpha(static_cast<unsigned char>(key[2])) ? 1 : 0;
        ASSERT_EQ(tree_entries(db->ifname, 0xFE), bypos);

        // The word index: one key per live record, in word order.
        {
            std::map<std::string, std::int32_t> words;
            for (const Slot &s : model.slots)
                if (s.n > 0)
                    words[s.word] = s.pos;
            std::vector<std::pair<std::string, std::int32_t>> want;
            for (const auto &[w, p] : words)
                want.emplace_back(std::string(1, '\x01') + w + std::string(1, '\0'), p);
            ASSERT_EQ(tree_entries(db->ifname, 0x01), want);
            char msg[256];
            ASSERT_EQ(cbcheck(db->holetree, msg, sizeof msg), 1) << msg;
        }

        // And the store's own check, which knows no model, agrees.
        ASSERT_EQ(store_problems(db), std::vector<std::string>{});
    }
    iclose_db(db);
    isamexit();
    // The run met what it is for: hole sizes whose low byte is a letter, and
    // positions whose bytes are letters.
    EXPECT_GT(letter_holes, 0);
    EXPECT_GT(model.end, 0x4100);
}

} // namespace
