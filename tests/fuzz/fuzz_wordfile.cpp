// fuzz_wordfile.cpp -- the finder on any word file: the table loaded, then
// searches of several lengths on the headless console; and the shell
// searches' checks of the same file, with every group that passes them
// searched.
#include "console.h"
#include "fuzzfix.h"
#include "keyboard.h"
#include "qvf.h"
#include "qvsearch.h"

#include <cstdint>
#include <cstring>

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
        for (const char *m : {"**", "***", "C*T", "*****", "************************"}) {
            char mask[30];
            std::strcpy(mask, m);
            getwords(mask);
        }
    });
    qvf_reset();

    // A group that is refused is an error result; one that is accepted
    // holds only records of its length, which every kind of search reads.
    static qvs_query qs[3];
    static bool compiled = false;
    if (!compiled) {
        qvs_compile(QVS_MASK, "*[A-M]@", "*[A-M]@", &qs[0]);
        qvs_compile(QVS_SPELL, "ETAOIN**", "ETAOIN**", &qs[1]);
        qvs_compile(QVS_REGEX, "(.)(.).*\\2\\1", "(.)(.).*\\2\\1", &qs[2]);
        compiled = true;
    }
    qvs_words w;
    if (qvs_open("words", &w) == 1) {
        for (int len = 2; len <= QVS_MAXWORD; len++) {
            long n;
            const char *g = qvs_group(&w, len, &n);
            for (long r = 0; g && r < n; r++)
                for (qvs_query &q : qs)
                    qvs_fits(&q, g + r * (len + 1), len);
        }
        qvs_close(&w);
    }
    return 0;
}
