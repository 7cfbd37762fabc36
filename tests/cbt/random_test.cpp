// random_test.cpp -- long runs of random changes against a std::multiset
// model, with the tree checker after every operation.
//
// Each run makes a tree of one block size, then applies random insertions
// (and, in the mixed runs, deletions and modifications) with keys of every
// length up to the longest the file takes, many equal keys in mixed letter
// case and items of both signs. After every operation: the checker passes,
// a walk forward from a fresh handle and one backward from the end equal
// the model, and extra handles whose cursors were put on chosen entries
// are still on them. ./test runs a short fixed-seed set; QV_TREE_RUNS,
// QV_TREE_OPS and QV_TREE_SEED run longer ones. The seed and step are
// printed on failure.
#include "cbtfix.h"

#include <cstdlib>
#include <functional>
#include <random>
#include <algorithm>
#include <set>

namespace {

long env_long(const char *name, long dflt)
{
    const char *v = std::getenv(name);
    return v ? std::strtol(v, nullptr, 10) : dflt;
}

int fold_cmp(const std::string &a, const std::string &b)
{
    return cbkeycmp(a.data(), static_cast<std::int16_t>(a.size()), b.data(), static_cast<std::int16_t>(b.size()));
}

struct ModelLess {
    bool operator()(const Ent &x, const Ent &y) const
    {
        int c = fold_cmp(x.key, y.key);
        if (c != 0)
            return c < 0;
        return x.item < y.item;
    }
};

using Model = std::set<Ent, ModelLess>; // (key, item) is unique under the engine's order

// What a cursor of an extra handle should show: an entry, or after-last.
struct Watch {
    cbt_tree *h;
    bool on;
    Ent at;
};

enum Order { RANDOM, ASCENDING, DESCENDING };

struct RunConfig {
    int blk_size;
    int ops;
    bool mixed;  // deletions and modifications too
    Order order; // of the inserted keys
    bool short_keys; // mostly keys of a few bytes: wide nodes
};

class RandomTree : public Engine {
protected:
    void SetUp() override
    {
        bufs = 16;
        Engine::SetUp();
    }

    std::mt19937 rng;
    Model model;
    cbt_tree *t = nullptr;
    std::vector<Watch> watches;
    int maxlen = 0;
    std::vector<std::string> bases;
    bool short_keys = false;
    std::vector<Ent> sorted_keys; // an ascending or descending run's keys, in order

    // Keys: a few hundred base texts of lengths 0 .. maxlen, each drawn in a
    // random letter case, so that many keys are equal under the fold.
    void make_bases()
    {
        bases.clear();
        bases.push_back("");
        for (int i = 0; i < 300; i++) {
            int r = static_cast<int>(rng() % 100);
            int len = r < (short_keys ? 97 : 60) ? 1 + static_cast<int>(rng() % 8)
                      : r < 99                    ? static_cast<int>(rng() % (maxlen + 1))
                                                  : maxlen;
            std::string k;
            for (int j = 0; j < len; j++) {
                int c = static_cast<int>(rng() % 30);
                k.push_back(c < 26 ? static_cast<char>('a' + c) : "_0@~"[c - 26]);
            }
            bases.push_back(k);
        }
    }
    std::string key()
    {
        std::string k = bases[rng() % bases.size()];
        for (char &c : k)
            if (c >= 'a' && c <= 'z' && rng() % 2)
                c = static_cast<char>(c - 'a' + 'A');
        return k;
    }
    std::int32_t item()
    {
        int r = static_cast<int>(rng() % 10);
        if (r < 7)
            return static_cast<std::int32_t>(rng() % 9) - 4;
        return static_cast<std::int32_t>(rng());
    }

    // The entry under a handle's cursor, read through the public calls.
    bool current(cbt_tree *h, Ent *e)
    {
        std::int32_t it = 0;
        if (cbcurr(h, &it) != 1)
            return false;
        std::int16_t len = 0;
        EXPECT_EQ(cbkeylen(h, &len), 1);
        std::string k(static_cast<std::size_t>(len) + 1, '\0');
        EXPECT_EQ(cbkey(h, k.data(), static_cast<std::int16_t>(len + 1)), 1);
        k.resize(static_cast<std::size_t>(len));
        *e = {k, it};
        return true;
    }

    ::testing::AssertionResult same(const Ent &got, const Ent &want)
    {
        if (fold_cmp(got.key, want.key) == 0 && got.item == want.item)
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "got " << got << " want " << want;
    }

    ::testing::AssertionResult verify()
    {
        if (auto r = tree_ok(t); !r)
            return r;
        // Forward from a fresh cursor, backward from after-last.
        cbt_tree *w = cbopen("R.IDX", nullptr);
        if (!w)
            return ::testing::AssertionFailure() << "cbopen";
        std::int32_t it;
        auto m = model.begin();
        std::size_t n = 0;
        Ent e;
        while (cbnext(w, &it) == 1) {
            if (!current(w, &e) || m == model.end()) {
                cbclose(w);
                return ::testing::AssertionFailure() << "walk forward longer than the model, at " << n;
            }
            if (auto r = same(e, *m); !r) {
                cbclose(w);
                return r << " walking forward at " << n;
            }
            ++m;
            ++n;
        }
        if (m != model.end()) {
            cbclose(w);
            return ::testing::AssertionFailure() << "walk forward ends after " << n << " of " << model.size();
        }
        auto rm = model.rbegin();
        n = 0;
        while (cbprev(w, &it) == 1) {
            if (!current(w, &e) || rm == model.rend()) {
                cbclose(w);
                return ::testing::AssertionFailure() << "walk back longer than the model";
            }
            if (auto r = same(e, *rm); !r) {
                cbclose(w);
                return r << " walking back at " << n;
            }
            ++rm;
            ++n;
        }
        cbclose(w);
        if (rm != model.rend())
            return ::testing::AssertionFailure() << "walk back ends after " << n;
        for (std::size_t i = 0; i < watches.size(); i++) {
            Watch &wa = watches[i];
            bool on = current(wa.h, &e);
            if (on != wa.on)
                return ::testing::AssertionFailure() << "handle " << i << " cursor state " << wa.h->cur_state;
            if (on)
                if (auto r = same(e, wa.at); !r)
                    return r << " under the cursor of handle " << i;
        }
        return ::testing::AssertionSuccess();
    }

    // Now and then put a watching handle on a random stored entry.
    void rewatch()
    {
        if (model.empty() || watches.empty())
            return;
        Watch &wa = watches[rng() % watches.size()];
        auto m = model.begin();
        std::advance(m, static_cast<long>(rng() % model.size()));
        std::int32_t it = m->item;
        ASSERT_EQ(cbfinditem(wa.h, m->key.data(), static_cast<std::int16_t>(m->key.size()), &it), 2);
        wa.on = true;
        wa.at = *m;
    }

    // A deletion of e moves cursors on it to the entry that followed it.
    void deleted(const Ent &e)
    {
        auto next = model.upper_bound(e);
        for (Watch &wa : watches)
            if (wa.on && !ModelLess()(wa.at, e) && !ModelLess()(e, wa.at)) {
                wa.on = next != model.end();
                if (wa.on)
                    wa.at = *next;
            }
    }

    void do_insert(int step)
    {
        Ent e{key(), item()};
        if (!sorted_keys.empty()) {
            e = sorted_keys.back();
            sorted_keys.pop_back();
        }
        std::int16_t dup_ok = rng() % 4 ? 1 : 0;
        int r = cbinsert(t, e.key.data(), static_cast<std::int16_t>(e.key.size()), e.item, dup_ok);
        bool present = model.count(e) > 0;
        auto at = model.lower_bound(e);
        bool equal_near = (at != model.end() && fold_cmp(at->key, e.key) == 0) ||
                          (at != model.begin() && fold_cmp(std::prev(at)->key, e.key) == 0);
        if (present) {
            ASSERT_EQ(r, -1) << "step " << step;
            ASSERT_EQ(cberrcode, CBE_DUPENTRY) << "step " << step;
        } else if (dup_ok == 0 && equal_near && r == -1) {
            ASSERT_EQ(cberrcode, CBE_DUPKEY) << "step " << step;
        } else {
            ASSERT_EQ(r, 1) << "step " << step << " err " << cberrcode << " con " << cbconcode << " " << e;
            model.insert(e);
        }
    }

    void do_delete(int step)
    {
        Ent e;
        bool stored = !model.empty() && rng() % 8;
        if (stored) {
            auto m = model.begin();
            std::advance(m, static_cast<long>(rng() % model.size()));
            e = *m;
            if (rng() % 3 == 0) // the same key in another case finds it too
                for (char &c : e.key)
                    c = static_cast<char>(c ^ ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ? 0x20 : 0));
        } else {
            e = {key(), item()};
            stored = model.count(e) > 0;
        }
        int r = cbdelete(t, e.key.data(), static_cast<std::int16_t>(e.key.size()), e.item);
        if (!stored) {
            ASSERT_EQ(r, -1) << "step " << step;
            ASSERT_EQ(cberrcode, model.empty() ? CBE_EMPTY : CBE_NOENTRY) << "step " << step;
            return;
        }
        ASSERT_EQ(r, 1) << "step " << step << " err " << cberrcode << " con " << cbconcode << " " << e;
        Ent stored_e = *model.find(e);
        deleted(stored_e);
        model.erase(stored_e);
    }

    void do_modify(int step)
    {
        if (model.empty())
            return do_insert(step);
        auto m = model.begin();
        std::advance(m, static_cast<long>(rng() % model.size()));
        Ent o = *m;
        Ent n = o;
        int how = static_cast<int>(rng() % 3);
        if (how == 0)
            n.item = item(); // item only: usually in place
        else if (how == 1)
            n = {key(), item()};
        else
            n.key = key(); // a key that may move the entry far away
        std::int16_t dup_ok = rng() % 4 ? 1 : 0;
        int r = cbmodify(t, o.key.data(), static_cast<std::int16_t>(o.key.size()), o.item, n.key.data(),
                         static_cast<std::int16_t>(n.key.size()), n.item, dup_ok);
        ASSERT_EQ(cbfcncode, CBF_MODIFY);
        if (!ModelLess()(o, n) && !ModelLess()(n, o)) {
            ASSERT_EQ(r, 1) << "step " << step;
            return;
        }
        if (model.count(n)) {
            ASSERT_EQ(r, -1) << "step " << step;
            ASSERT_EQ(cberrcode, CBE_DUPENTRY) << "step " << step;
            return;
        }
        if (r == -1) {
            // Only the duplicate-key refusal may leave the tree as it was;
            // the old entry's own key counts as an equal key.
            ASSERT_EQ(dup_ok, 0) << "step " << step << " err " << cberrcode << " con " << cbconcode;
            ASSERT_EQ(cberrcode, CBE_DUPKEY) << "step " << step;
            // Refused before any change, or after the deletion's merging
            // brought an equal key next to the new place, when the old
            // entry is put back: a cursor that was on it may then be on
            // the entry that followed it.
            auto next = model.upper_bound(o);
            for (Watch &wa : watches) {
                Ent e;
                if (wa.on && !ModelLess()(wa.at, o) && !ModelLess()(o, wa.at) && next != model.end() &&
                    current(wa.h, &e) && same(e, *next))
                    wa.at = *next;
            }
            return;
        }
        deleted(o);
        model.erase(o);
        model.insert(n);
    }

    void run(const RunConfig &rc, unsigned seed)
    {
        rng.seed(seed);
        model.clear();
        maxlen = rc.blk_size - KEY_OVERHEAD;
        short_keys = rc.short_keys;
        make_bases();
        sorted_keys.clear();
        if (rc.order != RANDOM) {
            for (int i = 0; i < rc.ops; i++)
                sorted_keys.push_back({key(), item()});
            std::sort(sorted_keys.begin(), sorted_keys.end(), ModelLess());
            if (rc.order == ASCENDING) // taken from the back
                std::reverse(sorted_keys.begin(), sorted_keys.end());
        }
        t = cbcreate("R.IDX", nullptr, static_cast<std::int16_t>(rc.blk_size));
        ASSERT_NE(t, nullptr);
        watches.clear();
        for (int i = 0; i < 3; i++) {
            cbt_tree *h = cbopen("R.IDX", nullptr);
            ASSERT_NE(h, nullptr);
            watches.push_back({h, false, {}});
        }
        int max_height = 0;
        for (int step = 0; step < rc.ops; step++) {
            int op = static_cast<int>(rng() % 100);
            // Mixed runs swing between growing and shrinking, and now and
            // then delete everything before filling again.
            bool grow = !rc.mixed || (step / 500) % 2 == 0;
            if (!rc.mixed || op < (grow ? 55 : 25))
                do_insert(step);
            else if (op < (grow ? 80 : 85))
                do_delete(step);
            else
                do_modify(step);
            if (HasFatalFailure()) {
                ADD_FAILURE() << "seed " << seed << " block size " << rc.blk_size << " step " << step;
                return;
            }
            if (rc.mixed && (rng() % 2000 == 0 || step == rc.ops / 2)) {
                while (!model.empty()) {
                    Ent e = *model.begin();
                    ASSERT_EQ(cbdelete(t, e.key.data(), static_cast<std::int16_t>(e.key.size()), e.item), 1);
                    deleted(e);
                    model.erase(e);
                }
                ASSERT_EQ(t->ctl->root_blk, 0);
            }
            if (rng() % 16 == 0)
                rewatch();
            auto v = verify();
            if (!v) {
                ADD_FAILURE() << v.message() << "\nseed " << seed << " block size " << rc.blk_size << " step "
                              << step;
                return;
            }
            if (t->ctl->height > max_height)
                max_height = t->ctl->height;
        }
        heights.push_back(max_height);
        for (Watch &wa : watches)
            ASSERT_EQ(cbclose(wa.h), 1);
        ASSERT_EQ(cbclose(t), 1);
    }

    std::vector<int> heights;

    void runs(bool mixed)
    {
        long n = env_long("QV_TREE_RUNS", 1);
        long ops = env_long("QV_TREE_OPS", 0);
        unsigned base = static_cast<unsigned>(env_long("QV_TREE_SEED", 4711));
        const int sizes[] = {64, 128, 512};
        long only = env_long("QV_TREE_SIZE", 0); // one block size alone
        long total = 0;
        for (long i = 0; i < n; i++)
            for (int bs : sizes)
                for (Order order : {RANDOM, ASCENDING, DESCENDING}) {
                    if ((mixed && order != RANDOM) || (only && bs != only))
                        continue;
                    int dflt = mixed ? 1500 : bs == 64 ? 400 : 600;
                    RunConfig rc{bs, static_cast<int>(ops ? ops : dflt), mixed, order, (i + order) % 2 == 1};
                    run(rc, base + static_cast<unsigned>(i * 7919 + bs * 3 + order));
                    if (HasFailure())
                        return;
                    total += rc.ops;
                }
        std::printf("%ld operations; heights reached:", total);
        for (int h : heights)
            std::printf(" %d", h);
        std::printf("\n");
    }
};

// The short fixed-seed runs must reach deep trees in every block size
// (long runs with other seeds and lengths may stay lower).
void deep_enough(const std::vector<int> &heights)
{
    if (std::getenv("QV_TREE_OPS"))
        return;
    for (int h : heights)
        EXPECT_GE(h, 4);
}

TEST_F(RandomTree, InsertionsMatchTheModel)
{
    runs(false);
    deep_enough(heights);
}

TEST_F(RandomTree, MixedChangesMatchTheModel)
{
    runs(true);
    deep_enough(heights);
}

} // namespace
