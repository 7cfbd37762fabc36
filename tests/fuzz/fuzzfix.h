// fuzzfix.h -- what the fuzz targets share: a working directory of their
// own, and a way back from the programs' exit.
//
// The finder and the loader end every failure with exit. The fuzz targets
// are linked with exit wrapped: while a target runs, an exit jumps back to
// it (the program has closed its files first, as it does before it ends);
// anywhere else, exit is the real one.
#pragma once

#include <csetjmp>
#include <string>

extern std::jmp_buf fz_back;
extern bool fz_running;
extern int fz_status;

// Make a fresh directory under /tmp the working directory, once.
void fz_workdir();

// Write bytes to a file of the working directory.
void fz_put(const char *name, const unsigned char *data, std::size_t size);

// The whole of file name (it must be there).
std::string fz_get(const char *name);

// Run fn; returns 0 when it returned, else 1 + the status it exited with.
template <class F> int fz_run(F fn)
{
    fz_running = true;
    if (setjmp(fz_back) == 0) {
        fn();
        fz_running = false;
        return 0;
    }
    fz_running = false;
    return 1 + fz_status;
}
