// fuzz_wordfile.cpp -- the finder on any word file: the table loaded, then
// searches of several lengths on the headless console.
#include "console.h"
#include "fuzzfix.h"
#include "keyboard.h"
#include "qvf.h"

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
    return 0;
}
