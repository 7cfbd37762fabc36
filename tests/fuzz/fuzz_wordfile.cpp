// fuzz_wordfile.cpp -- the finder on any word file: the table loaded, then
// searches of several lengths on the headless console; and the shell
// searches' checks of the same file, with every group that passes them
// searched, once as it is and once cut after it was opened and one of its
// groups read (as by another program), to a length the input chooses.
#include "console.h"
#include "fuzzfix.h"
#include "keyboard.h"
#include "qvf.h"
#include "qvsearch.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {

qvs_query qs[4];

// A group that is refused is an error result; one that is accepted holds
// only records of its length, which every kind of search reads.
int search_all(void *arg)
{
    auto *w = static_cast<qvs_words *>(arg);
    for (int len = 2; len <= QVS_MAXWORD; len++) {
        long n;
        const char *g = qvs_group(w, len, &n);
        if (g)
            qvs_probe(&qs[2], g, n, len);
        for (long r = 0; g && r < n; r++)
            for (qvs_query &q : qs)
                qvs_fits(&q, g + r * (len + 1), len);
    }
    return 0;
}

// Whether each group is accepted just when every record of it is its
// letters A-Z and then a NUL, as read here byte by byte.
void check_groups(qvs_words *w)
{
    for (int len = 2; len <= QVS_MAXWORD; len++) {
        const char *at = w->map + w->groups.from[len];
        const std::int64_t bytes = w->groups.to[len] - w->groups.from[len];
        bool sound = true;
        for (std::int64_t i = 0; i < bytes; i++) {
            const char c = at[i];
            sound = sound && (i % (len + 1) == len ? c == 0 : c >= 'A' && c <= 'Z');
        }
        long n;
        if ((qvs_group(w, len, &n) != nullptr) != sound)
            std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    fz_workdir();
    fz_put("words", data, size);
    qvf_reset();
    con_reset();
    kb_flush();
    kb_set_fd(-1); // a page prompt reads Alt-X: the finder ends
    fz_run([] {
        std::strcpy(filename, "words");
        openfile();
        for (const char *m : {"**", "***", "C*T", "*****", "************************", "C[AO]?", "%E%S"}) {
            char mask[30];
            std::strcpy(mask, m);
            getwords(mask);
        }
    });
    qvf_reset();

    static bool compiled = false;
    if (!compiled) {
        qvs_compile(QVS_MASK, "*[A-M]@", "*[A-M]@", &qs[0]);
        qvs_compile(QVS_SPELL, "ETAOIN**", "ETAOIN**", &qs[1]);
        qvs_compile(QVS_REGEX, "(.)(.).*\\2\\1", "(.)(.).*\\2\\1", &qs[2]);
        qvs_compile(QVS_MASK, "%[A-M]%@E", "%[A-M]%@E", &qs[3]);
        compiled = true;
    }
    qs[2].deadline = 0; // each input a search of its own, with its own time limit
    qvs_words w;
    int result;
    if (qvs_open("words", &w) == 1) {
        check_groups(&w);
        search_all(&w);
        qvs_close(&w);
    }
    // Cut while mapped: the pages past the new end are gone, and reading
    // them is a bus error that the guard turns into an error result.
    if (size > 0 && qvs_open("words", &w) == 1) {
        long n;
        qvs_group(&w, 2 + data[0] % 23, &n);
        if (truncate("words", static_cast<off_t>(size * data[size - 1] / 256)) == 0)
            qvs_guard(&w, search_all, &w, &result);
        qvs_close(&w);
    }
    return 0;
}
