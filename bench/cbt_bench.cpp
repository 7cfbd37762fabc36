// cbt_bench.cpp -- the B-tree engine under the loader's load: cbinsert and
// cbfind over 100,000 and 500,000 word keys, in random and in sorted order,
// and cbappend of the sorted keys, as a new database is filled.
//
// The engine runs as the loader starts it: one pool of 30 buffers of 512
// bytes, a tree file of 512-byte blocks. Keys are shaped like the word
// index's: the index number byte 1, the upper-case letters of a word, a
// NUL. Besides the time per operation, a counting file table gives the
// block reads and writes per operation (the pool reads and writes one
// block per call).
#include "cbt.h"
#include "files.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// ---- A file table that counts reads and writes -----------------------------

const pl_filetab *host = nullptr;
long reads = 0, writes = 0;

ssize_t count_read(int fd, void *buf, std::size_t n)
{
    reads++;
    return host->read(fd, buf, n);
}
ssize_t count_write(int fd, const void *buf, std::size_t n)
{
    writes++;
    return host->write(fd, buf, n);
}
ssize_t count_pread(int fd, void *buf, std::size_t n, off_t off)
{
    reads++;
    return host->pread(fd, buf, n, off);
}
ssize_t count_pwrite(int fd, const void *buf, std::size_t n, off_t off)
{
    writes++;
    return host->pwrite(fd, buf, n, off);
}
int pass_open(const char *p, int f, int m) { return host->open(p, f, m); }
int pass_close(int fd) { return host->close(fd); }
off_t pass_lseek(int fd, off_t o, int w) { return host->lseek(fd, o, w); }
int pass_unlink(const char *p) { return host->unlink(p); }
int pass_fsync(int fd) { return host->fsync(fd); }
int pass_ftruncate(int fd, off_t n) { return host->ftruncate(fd, n); }
int pass_rename(const char *a, const char *b) { return host->rename(a, b); }
int pass_syncdir(const char *p) { return host->syncdir(p); }
int pass_flock(int fd, int op) { return host->flock(fd, op); }
const pl_filetab counting = {pass_open,   pass_close, count_read,     count_write, count_pread,  count_pwrite, pass_lseek,
                             pass_unlink, pass_fsync, pass_ftruncate, pass_rename, pass_syncdir, pass_flock};

// ---- Keys -------------------------------------------------------------------

std::vector<std::string> make_keys(std::size_t n, bool sorted)
{
    std::mt19937 rng(12345);
    std::set<std::string> seen;
    std::vector<std::string> keys;
    while (keys.size() < n) {
        // Word lengths of running text: mostly 3 to 9 letters.
        int len = 2 + static_cast<int>(rng() % 6) + static_cast<int>(rng() % 6);
        std::string k(1, '\x01');
        for (int i = 0; i < len; i++)
            k.push_back(static_cast<char>('A' + rng() % 26));
        k.push_back('\0');
        if (seen.insert(k).second)
            keys.push_back(k);
    }
    if (sorted)
        std::sort(keys.begin(), keys.end());
    return keys;
}

struct Session {
    char dir[32] = "/tmp/qvbenchXXXXXX";
    Session()
    {
        if (!mkdtemp(dir) || chdir(dir) != 0)
            std::perror("bench directory");
        cbinit(30, 512);
        host = pl_set_files(&counting);
    }
    ~Session()
    {
        pl_set_files(host);
        cbexit();
        std::remove("WORDS.IDX");
        if (chdir("/tmp") == 0)
            rmdir(dir);
    }
};

using add_fn = int (*)(cbt_tree *, const void *, std::int16_t, std::int32_t, std::int16_t);

cbt_tree *build(const std::vector<std::string> &keys, add_fn add = cbinsert)
{
    cbt_tree *t = cbcreate("WORDS.IDX", nullptr, 512);
    for (std::size_t i = 0; i < keys.size(); i++)
        if (add(t, keys[i].data(), static_cast<std::int16_t>(keys[i].size()), static_cast<std::int32_t>(i), 0) != 1)
            std::fprintf(stderr, "adding a key failed: %d %d\n", cberrcode, cbconcode);
    cbflush(t);
    return t;
}

void report(benchmark::State &state, double secs, long r, long w, std::size_t n)
{
    state.SetIterationTime(secs);
    state.counters["us/op"] = secs * 1e6 / static_cast<double>(n);
    state.counters["reads/op"] = static_cast<double>(r) / static_cast<double>(n);
    state.counters["writes/op"] = static_cast<double>(w) / static_cast<double>(n);
}

// range(0): number of keys; range(1): 1 = sorted order, 0 = random.
void add_keys(benchmark::State &state, add_fn add)
{
    std::vector<std::string> keys = make_keys(static_cast<std::size_t>(state.range(0)), state.range(1) == 1);
    for (auto _ : state) {
        Session s;
        reads = writes = 0;
        auto t0 = std::chrono::steady_clock::now();
        cbt_tree *t = build(keys, add);
        auto t1 = std::chrono::steady_clock::now();
        report(state, std::chrono::duration<double>(t1 - t0).count(), reads, writes, keys.size());
        char msg[200];
        if (cbcheck(t, msg, sizeof msg) != 1)
            state.SkipWithError(msg);
        cbclose(t);
    }
}

void BM_cbinsert(benchmark::State &state)
{
    add_keys(state, cbinsert);
}

void BM_cbappend(benchmark::State &state)
{
    add_keys(state, cbappend);
}

void BM_cbfind(benchmark::State &state)
{
    std::vector<std::string> keys = make_keys(static_cast<std::size_t>(state.range(0)), state.range(1) == 1);
    for (auto _ : state) {
        Session s;
        cbt_tree *t = build(keys);
        reads = writes = 0;
        long found = 0;
        auto t0 = std::chrono::steady_clock::now();
        for (const std::string &k : keys) {
            std::int32_t item = 0;
            found += cbfind(t, k.data(), static_cast<std::int16_t>(k.size()), &item) == 2;
        }
        auto t1 = std::chrono::steady_clock::now();
        report(state, std::chrono::duration<double>(t1 - t0).count(), reads, writes, keys.size());
        if (found != static_cast<long>(keys.size()))
            state.SkipWithError("a key was not found");
        cbclose(t);
    }
}

void args(benchmark::internal::Benchmark *b)
{
    for (long n : {100000L, 500000L})
        for (long sorted : {0L, 1L})
            b->Args({n, sorted});
    b->ArgNames({"keys", "sorted"})->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
}

void sorted_args(benchmark::internal::Benchmark *b)
{
    for (long n : {100000L, 500000L})
        b->Args({n, 1});
    b->ArgNames({"keys", "sorted"})->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
}

} // namespace

BENCHMARK(BM_cbinsert)->Apply(args);
BENCHMARK(BM_cbappend)->Apply(sorted_args);
BENCHMARK(BM_cbfind)->Apply(args);
BENCHMARK_MAIN();
