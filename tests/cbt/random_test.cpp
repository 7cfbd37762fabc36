// random_test.cpp -- long runs of random changes against a std::multiset
// model, with the tree checker after every operation.
//
// Each run makes a tree of one block size (33 bytes, the smallest, up to
// 512) under one compare function and one pool (4, 5 or 16 buffers), then
// applies random insertions (and, in the mixed runs, deletions and
// modifications) with keys of every length up to the longest the file
// takes, many equal keys in mixed letter case and items of both signs.
// Besides the default compare, two that call keys of different lengths
// equal: the first byte alone, and letters folded with '_' left out. After
// every operation: the checker passes, a walk forward from a fresh handle
// and one backward from the end equal the model (every key read back equal
// to the model's by the compare, as long, and one of the texts handed to
// the engine), and extra handles whose cursors were put on chosen entries
// are still on them. ./test runs a short fixed-seed set; QV_TREE_RUNS,
// QV_TREE_OPS, QV_TREE_SEED, QV_TREE_SIZE and QV_TREE_BUFS (one pool size
// for every run) run longer ones. The seed and step are printed on failure.
// The mixed set ends with a run under the fewest buffers the engine takes
// whose tree grows 7 levels and more: an insertion's offloads and splits
// there pin nodes of several levels' chains, and each operation must fit
// into those 4 buffers whatever the height.
//
// Every other insertion is looked up first, as the loader does, and the
// search must land where the model says. Each run is made twice, with the
// descents starting at the handles' hints and without them, and the two
// files must be the same bytes; QV_TREE_HINTS=1 or 0 makes it once, with
// them or without.
#include "cbtfix.h"

#include <cstdlib>
#include <functional>
#include <random>
#include <algorithm>
#include <cstring>
#include <set>

namespace {

long env_long(const char *name, long dflt)
{
    const char *v = std::getenv(name);
    return v ? std::strtol(v, nullptr, 10) : dflt;
}

const cbt_cmp_fn compares[] = {cbkeycmp, first_byte_cmp, skip_cmp};
const char *const compare_names[] = {"default", "first byte", "skip '_'"};

int key_cmp(cbt_cmp_fn cmp, const std::string &a, const std::string &b)
{
    return cmp(a.data(), static_cast<std::int16_t>(a.size()), b.data(), static_cast<std::int16_t>(b.size()));
}

struct ModelLess {
    cbt_cmp_fn cmp = cbkeycmp;
    bool operator()(const Ent &x, const Ent &y) const
    {
        int c = key_cmp(cmp, x.key, y.key);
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
    int compare;     // index into compares
    int bufs;        // buffers of the pool
    bool append = false; // insertions through cbappend: the ascending run's
                         // next key, and in mixed runs now and then any key
};

class RandomTree : public Engine {
protected:
    void SetUp() override
    {
        bufs = 16;
        Engine::SetUp();
    }

    std::mt19937 rng;
    cbt_cmp_fn cmp = cbkeycmp;
    Model model;
    std::set<std::string> texts; // every key handed to the engine to store
    cbt_tree *t = nullptr;
    std::vector<Watch> watches;
    int maxlen = 0;
    std::vector<std::string> bases;
    bool short_keys = false;
    std::vector<Ent> sorted_keys; // an ascending or descending run's keys, in order
    bool appending = false;       // RunConfig::append
    bool mixing = false;          // RunConfig::mixed

    // Keys: a few hundred base texts of lengths 0 .. maxlen, each drawn in a
    // random letter case, so that many keys are equal under the fold.
    void make_bases()
    {
        bases.clear();
        bases.push_back("");
        // Keys that the compare functions other than the default call equal
        // to the empty one or to each other at other lengths.
        for (const char *k : {"_", "__", "a_", "_a", "a__b", "ab"})
            if (static_cast<int>(std::strlen(k)) <= maxlen)
                bases.push_back(k);
        for (int i = 0; i < 300; i++) {
            int r = static_cast<int>(rng() % 100);
            int len = r < (short_keys ? 97 : 60) ? 1 + static_cast<int>(rng() % 8)
                      : r < 99                    ? static_cast<int>(rng() % (maxlen + 1))
                                                  : maxlen;
            len = std::min(len, maxlen); // the smallest blocks take keys of 5 bytes at most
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

    // A stored key reads back equal by the compare function and as long as
    // the one stored, in the bytes of a key that was stored (a new key may
    // take an equal neighbour's text).
    ::testing::AssertionResult same(const Ent &got, const Ent &want)
    {
        if (key_cmp(cmp, got.key, want.key) == 0 && got.key.size() == want.key.size() && got.item == want.item &&
            texts.count(got.key))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "got " << got << " want " << want;
    }

    ::testing::AssertionResult verify()
    {
        if (auto r = tree_ok(t); !r)
            return r;
        // Forward from a fresh cursor, backward from after-last.
        cbt_tree *w = cbopen("R.IDX", cmp);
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
            if (wa.on && !model.key_comp()(wa.at, e) && !model.key_comp()(e, wa.at)) {
                wa.on = next != model.end();
                if (wa.on)
                    wa.at = *next;
            }
    }

    // The first entry at or after (key, 0), as the model has it.
    void do_find(const Ent &e, int step)
    {
        std::int32_t it = INT32_MIN;
        int r = cbfind(t, e.key.data(), static_cast<std::int16_t>(e.key.size()), &it);
        auto at = model.lower_bound(Ent{e.key, 0});
        if (at == model.end()) {
            ASSERT_EQ(r, -3) << "step " << step << " " << e;
            return;
        }
        ASSERT_EQ(r, key_cmp(cmp, at->key, e.key) == 0 ? 2 : 3) << "step " << step << " " << e;
        ASSERT_EQ(it, at->item) << "step " << step << " " << e;
    }

    void do_insert(int step)
    {
        Ent e{key(), item()};
        // Appends mixed with other changes take a key anywhere one time in
        // four, through cbinsert or through cbappend, which hands it on.
        bool anywhere = appending && mixing && rng() % 4 == 0;
        if (!sorted_keys.empty() && !anywhere) {
            e = sorted_keys.back();
            sorted_keys.pop_back();
        }
        bool append = appending && (!anywhere || rng() % 2);
        std::int16_t dup_ok = rng() % 4 ? 1 : 0;
        if (step % 2 == 0) {
            do_find(e, step);
            if (HasFatalFailure())
                return;
        }
        texts.insert(e.key);
        int r = (append ? cbappend : cbinsert)(t, e.key.data(), static_cast<std::int16_t>(e.key.size()), e.item,
                                               dup_ok);
        ASSERT_EQ(cbfcncode, CBF_INSERT);
        bool present = model.count(e) > 0;
        auto at = model.lower_bound(e);
        bool equal_near = (at != model.end() && key_cmp(cmp, at->key, e.key) == 0) ||
                          (at != model.begin() && key_cmp(cmp, std::prev(at)->key, e.key) == 0);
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
        texts.insert(n.key);
        int r = cbmodify(t, o.key.data(), static_cast<std::int16_t>(o.key.size()), o.item, n.key.data(),
                         static_cast<std::int16_t>(n.key.size()), n.item, dup_ok);
        ASSERT_EQ(cbfcncode, CBF_MODIFY);
        const ModelLess less = model.key_comp();
        if (!less(o, n) && !less(n, o)) {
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
                if (wa.on && !less(wa.at, o) && !less(o, wa.at) && next != model.end() &&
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
        // A pool of its own for each run: the small ones run out of buffers
        // wherever an operation holds more pins than it must.
        ASSERT_EQ(cbexit(), 1);
        ASSERT_EQ(cbinit(static_cast<std::int16_t>(rc.bufs), 512), 1);
        cmp = compares[rc.compare];
        appending = rc.append;
        mixing = rc.mixed;
        model = Model(ModelLess{cmp});
        texts.clear();
        maxlen = rc.blk_size - KEY_OVERHEAD;
        short_keys = rc.short_keys;
        make_bases();
        sorted_keys.clear();
        if (rc.order != RANDOM) {
            for (int i = 0; i < rc.ops; i++)
                sorted_keys.push_back({key(), item()});
            std::sort(sorted_keys.begin(), sorted_keys.end(), model.key_comp());
            if (rc.order == ASCENDING) // taken from the back
                std::reverse(sorted_keys.begin(), sorted_keys.end());
        }
        t = cbcreate("R.IDX", cmp, static_cast<std::int16_t>(rc.blk_size));
        ASSERT_NE(t, nullptr);
        watches.clear();
        for (int i = 0; i < 3; i++) {
            cbt_tree *h = cbopen("R.IDX", cmp);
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
                ADD_FAILURE() << "seed " << seed << " " << describe(rc) << " step " << step;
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
                ADD_FAILURE() << v.message() << "\nseed " << seed << " " << describe(rc) << " step " << step;
                return;
            }
            if (t->ctl->height > max_height)
                max_height = t->ctl->height;
        }
        heights.push_back(max_height);
        for (const Ent &e : model) {
            std::int32_t it = e.item;
            ASSERT_EQ(cbfinditem(t, e.key.data(), static_cast<std::int16_t>(e.key.size()), &it), 2)
                << e << ", seed " << seed << " " << describe(rc);
        }
        for (Watch &wa : watches)
            ASSERT_EQ(cbclose(wa.h), 1);
        ASSERT_EQ(cbclose(t), 1);
        image = read_file("R.IDX");
    }

    std::string image; // the file a run left

    // The run with the descent hints and without: the same operations make
    // the same file.
    void run_both(const RunConfig &rc, unsigned seed)
    {
        long only = env_long("QV_TREE_HINTS", -1);
        if (only >= 0) {
            B_hints = only != 0;
            run(rc, seed);
            B_hints = true;
            return;
        }
        run(rc, seed);
        if (HasFailure())
            return;
        std::string with = image;
        B_hints = false;
        run(rc, seed);
        B_hints = true;
        if (HasFailure())
            return;
        ASSERT_EQ(with.size(), image.size()) << "seed " << seed << " " << describe(rc);
        auto diff = std::mismatch(with.begin(), with.end(), image.begin());
        EXPECT_TRUE(diff.first == with.end()) << "with and without the hints the files differ at byte "
                                              << (diff.first - with.begin()) << ", seed " << seed << " "
                                              << describe(rc);
    }

    std::vector<int> heights;
    std::vector<int> deep; // of the runs deep under the smallest pool

    static constexpr unsigned DEEP_SEED = 35 * 7919;

    static std::string describe(const RunConfig &rc)
    {
        const char *orders[] = {"random", "ascending", "descending"};
        return "block size " + std::to_string(rc.blk_size) + ", compare " + compare_names[rc.compare] + ", " +
               std::to_string(rc.bufs) + " buffers, " + (rc.mixed ? "mixed" : orders[rc.order]) +
               (rc.append ? ", appended" : "");
    }

    // Every block size with every compare function: insertions in random
    // order, and the ascending and descending ones under one compare each in
    // turn; the pools taken in turn, so that each compare meets each pool.
    void runs(bool mixed)
    {
        long n = env_long("QV_TREE_RUNS", 1);
        long ops = env_long("QV_TREE_OPS", 0);
        unsigned base = static_cast<unsigned>(env_long("QV_TREE_SEED", 4711));
        const int sizes[] = {MIN_BLK_SIZE, 64, 128, 512};
        const int pools[] = {4, 5, 16};
        long only = env_long("QV_TREE_SIZE", 0); // one block size alone
        long pool_only = env_long("QV_TREE_BUFS", 0); // one pool size alone
        long total = 0;
        for (long i = 0; i < n; i++)
            for (int s = 0; s < 4; s++)
                for (int c = 0; c < 3; c++)
                    for (Order order : {RANDOM, ASCENDING, DESCENDING}) {
                        int bs = sizes[s];
                        if ((mixed && order != RANDOM) || (only && bs != only) ||
                            (order != RANDOM && c != (s + order) % 3))
                            continue;
                        int dflt = mixed ? 1000 : bs == MIN_BLK_SIZE ? 200 : bs == 64 ? 300 : 400;
                        RunConfig rc{bs, static_cast<int>(ops ? ops : dflt), mixed, order, (i + order) % 2 == 1,
                                     c, pool_only ? static_cast<int>(pool_only) : pools[(s + c + order + i) % 3]};
                        run_both(rc, base + static_cast<unsigned>(i * 7919 + bs * 3 + order + c * 101));
                        if (HasFailure())
                            return;
                        total += rc.ops;
                    }
        for (long i = 0; mixed && (!only || only == 64) && i < n; i++) {
            // Deep under the smallest pool: 64-byte blocks hold two to four
            // entries, so that a couple of thousand changes make 7 levels.
            RunConfig rc{64, static_cast<int>(ops ? ops : 2500), true, RANDOM, false, static_cast<int>((i + 2) % 3),
                         pool_only ? static_cast<int>(pool_only) : 4};
            run_both(rc, base + DEEP_SEED + static_cast<unsigned>(i * 7919));
            if (HasFailure())
                return;
            deep.push_back(heights.back());
            total += rc.ops;
        }
        std::printf("%ld operations; heights reached:", total);
        for (int h : heights)
            std::printf(" %d", h);
        std::printf("\n");
    }

    // Ascending runs through cbappend, alone and mixed with insertions
    // anywhere, deletions and modifications: small and large blocks under
    // the fewest buffers and a large pool, every compare in turn; and one
    // deep under the fewest buffers, whose appends grow the right edge of a
    // tree of 64-byte blocks through 6 levels and more.
    void append_runs()
    {
        long n = env_long("QV_TREE_RUNS", 1);
        long ops = env_long("QV_TREE_OPS", 0);
        unsigned base = static_cast<unsigned>(env_long("QV_TREE_SEED", 4711));
        long pool_only = env_long("QV_TREE_BUFS", 0);
        int k = 0;
        for (long i = 0; i < n; i++)
            for (int bs : {64, 512})
                for (int pool : {4, 256})
                    for (bool mixed : {false, true}) {
                        int dflt = mixed ? 800 : 500;
                        RunConfig rc{bs, static_cast<int>(ops ? ops : dflt), mixed, ASCENDING, bs == 64, k++ % 3,
                                     pool_only ? static_cast<int>(pool_only) : pool, true};
                        run_both(rc, base + static_cast<unsigned>(i * 7919 + bs * 5 + pool + mixed));
                        if (HasFailure())
                            return;
                    }
        for (long i = 0; i < n; i++) {
            RunConfig rc{64, static_cast<int>(ops ? ops : 1500), false, ASCENDING, true, static_cast<int>(i % 3),
                         pool_only ? static_cast<int>(pool_only) : 4, true};
            run_both(rc, base + DEEP_SEED + 1 + static_cast<unsigned>(i * 7919));
            if (HasFailure())
                return;
            deep.push_back(heights.back());
        }
        std::printf("appended runs; heights reached:");
        for (int h : heights)
            std::printf(" %d", h);
        std::printf("\n");
    }
};

// The short fixed-seed runs must reach deep trees in every block size, and
// the one under the smallest pool 7 levels (long runs with other seeds and
// lengths may stay lower).
void deep_enough(const std::vector<int> &heights, const std::vector<int> &deep = {})
{
    if (std::getenv("QV_TREE_OPS") || std::getenv("QV_TREE_RUNS") || std::getenv("QV_TREE_SEED"))
        return;
    for (int h : heights)
        EXPECT_GE(h, 4);
    for (int h : deep)
        EXPECT_GE(h, 7);
}

TEST_F(RandomTree, InsertionsMatchTheModel)
{
    runs(false);
    deep_enough(heights);
}

TEST_F(RandomTree, MixedChangesMatchTheModel)
{
    runs(true);
    deep_enough(heights, deep);
}

TEST_F(RandomTree, AppendsMatchTheModel)
{
    append_runs();
    if (std::getenv("QV_TREE_OPS") || std::getenv("QV_TREE_RUNS") || std::getenv("QV_TREE_SEED"))
        return;
    for (int h : heights)
        EXPECT_GE(h, 3);
    for (int h : deep)
        EXPECT_GE(h, 6);
}

} // namespace
