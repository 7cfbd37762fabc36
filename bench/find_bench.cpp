// find_bench.cpp -- the finder's search over one length group of a word file.
//
// Runs getwords as the finder does after a mask was entered, on the
// headless console (cells in memory, no terminal): the seek to the group,
// the scan of every word of the mask's length, the comparison, and the
// matching words written to the result window. Page prompts are answered by
// keys fed before each search. bench/find.sh picks the word file and the
// mask and times grep beside it.
//
//     find_bench WORDFILE MASK [benchmark options]
#include "console.h"
#include "keyboard.h"
#include "qvf.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

char mask_text[30];
long group_words = 0;
long matches = 0;

// The screen as the finder has it at the mask prompt: background, mask
// window and result window.
void frame()
{
    qvf_reset();
    con_reset();
    kb_flush();
    kb_set_fd(-1);
    wnfill(1, 1, 80, 25, static_cast<char>(0xB0), 0x70);
    wnopen(0, 8, 3, 37, 7, ' ', 7);
    wnopen(1, 42, 3, 70, 24, ' ', 7);
}

// Count the words of the group and those that fit, the plain way, to feed
// one key per page prompt and to report the figures.
void count(const char *path)
{
    std::FILE *f = std::fopen(path, "rb");
    if (!f || std::fseek(f, ptrs[std::strlen(mask_text)], SEEK_SET) != 0) {
        std::fprintf(stderr, "find_bench: cannot read %s\n", path);
        std::exit(2);
    }
    std::size_t len = std::strlen(mask_text);
    std::string w;
    int c;
    while ((c = std::fgetc(f)) != EOF) {
        if (c != 0) {
            w += static_cast<char>(c);
            continue;
        }
        if (w.size() != len)
            break;
        group_words++;
        if (qvtermcmp(mask_text, w.c_str()) == 0)
            matches++;
        w.clear();
    }
    std::fclose(f);
}

void BM_getwords(benchmark::State &state)
{
    // The result window shows 17 words before the first prompt and 17 more
    // before each later one.
    long prompts = matches > 0 ? (matches - 1) / 17 : 0;
    std::string keys(static_cast<std::size_t>(prompts) + 1, ' ');
    for (auto _ : state) {
        kb_flush();
        kb_feed(keys.data(), static_cast<int>(keys.size()));
        char m[30];
        std::strcpy(m, mask_text);
        getwords(m);
    }
    kb_flush();
    state.counters["words"] = static_cast<double>(group_words);
    state.counters["matches"] = static_cast<double>(matches);
    state.counters["words/s"] =
        benchmark::Counter(static_cast<double>(group_words), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_getwords)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
    if (argc < 3 || std::strlen(argv[1]) >= sizeof filename || std::strlen(argv[2]) >= sizeof mask_text) {
        std::fprintf(stderr, "usage: find_bench WORDFILE MASK [benchmark options]\n");
        return 2;
    }
    std::strcpy(mask_text, argv[2]);
    frame();
    std::strcpy(filename, argv[1]);
    openfile();
    count(argv[1]);
    argv[2] = argv[0];
    argc -= 2;
    argv += 2;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
