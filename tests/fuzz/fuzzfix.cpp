// fuzzfix.cpp -- the wrapped exit and the working directory of the targets.
#include "fuzzfix.h"

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

std::jmp_buf fz_back;
bool fz_running = false;
int fz_status = 0;

extern "C" [[noreturn]] void __real_exit(int status);
extern "C" [[noreturn]] void __wrap_exit(int status)
{
    if (fz_running) {
        std::fflush(stdout);
        fz_status = status;
        std::longjmp(fz_back, 1);
    }
    __real_exit(status);
}

void fz_workdir()
{
    static bool done = false;
    if (done)
        return;
    // In memory where there is a file system there: the loader syncs its
    // files at every commit, and on a disk the syncs would take most of
    // the time of an input.
    char shm[] = "/dev/shm/qvfzXXXXXX", tmp[] = "/tmp/qvfzXXXXXX";
    char *dir = mkdtemp(shm);
    if (!dir)
        dir = mkdtemp(tmp);
    if (!dir || chdir(dir) != 0)
        std::abort();
    // Everything the programs print goes nowhere.
    if (!std::freopen("/dev/null", "w", stdout))
        std::abort();
    done = true;
}

void fz_put(const char *name, const unsigned char *data, std::size_t size)
{
    std::FILE *f = std::fopen(name, "wb");
    if (!f)
        std::abort();
    if (size && std::fwrite(data, 1, size, f) != size)
        std::abort();
    std::fclose(f);
}

std::string fz_get(const char *name)
{
    std::string bytes;
    std::FILE *f = std::fopen(name, "rb");
    if (!f)
        std::abort();
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;)
        bytes.append(buf, n);
    std::fclose(f);
    return bytes;
}
