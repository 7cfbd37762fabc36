// fuzz_loader.cpp -- the loader's whole run on any input text, into a new
// database, with the word file rebuilt.
#include "files.h"
#include "fuzzfix.h"
#include "qvfl.h"

#include <cstdint>
#include <cstdio>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    fz_workdir();
    fz_put("in.txt", data, size);
    std::remove("W.DB");
    std::remove("W.IDX");
    std::remove("w");
    fz_run([] {
        char a0[] = "qvfl", a1[] = "in.txt", a2[] = "-fw";
        char *argv[] = {a0, a1, a2, nullptr};
        qvfl_main(3, argv);
    });
    return 0;
}
