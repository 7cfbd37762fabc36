// spawn_time.cpp -- time whole programs, in turns, for the benchmark scripts.
//
//   spawn_time [-m] RUNS OUT1 PROGRAM1 ARGS... ::: OUT2 PROGRAM2 ARGS... [::: ...]
//
// Runs each program RUNS times, the programs in turn (1, 2, ..., 1, 2, ...),
// each with its standard output into its OUT file (cut to nothing first)
// and standard input from /dev/null, and prints the median wall time of
// each, in microseconds, on one line. A run is a whole process: from the
// spawn to the end of the wait. The programs (found on the PATH) are
// started with posix_spawnp, which costs less and varies less than a fork
// of the shell, so that the time measured is more nearly the program's
// own. With -m, each median is followed by the largest resident memory
// any of its runs reached, in KiB. Exits with 2 on bad arguments, or when a program cannot be started or
// ends otherwise than with 0 or 1.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <vector>

extern char **environ;

int main(int argc, char **argv)
{
    bool memory = argc > 1 && std::strcmp(argv[1], "-m") == 0;
    if (memory) {
        argv++;
        argc--;
    }
    if (argc < 4)
        return 2;
    int runs = std::atoi(argv[1]);
    std::vector<std::vector<char *>> progs(1);
    for (int i = 2; i < argc; i++) {
        if (std::strcmp(argv[i], ":::") == 0)
            progs.emplace_back();
        else
            progs.back().push_back(argv[i]);
    }
    for (auto &p : progs) {
        if (p.size() < 2)
            return 2;
        p.push_back(nullptr);
    }
    std::vector<std::vector<double>> times(progs.size());
    std::vector<long> peak(progs.size());
    for (int r = 0; r < runs; r++) {
        for (std::size_t k = 0; k < progs.size(); k++) {
            posix_spawn_file_actions_t fa;
            posix_spawn_file_actions_init(&fa);
            posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
            posix_spawn_file_actions_addopen(&fa, 1, progs[k][0], O_WRONLY | O_CREAT | O_TRUNC, 0644);
            pid_t pid;
            auto t0 = std::chrono::steady_clock::now();
            int rc = posix_spawnp(&pid, progs[k][1], &fa, nullptr, progs[k].data() + 1, environ);
            int status = 0;
            struct rusage ru = {};
            if (rc == 0)
                wait4(pid, &status, 0, &ru);
            auto t1 = std::chrono::steady_clock::now();
            posix_spawn_file_actions_destroy(&fa);
            // 0 and 1 (found, found nothing) are answers; an error or a
            // signal would be timed as a quick run.
            if (rc != 0 || !WIFEXITED(status) || WEXITSTATUS(status) > 1) {
                std::fprintf(stderr, "spawn_time: %s %s\n", progs[k][1], rc != 0 ? "cannot be run" : "failed");
                return 2;
            }
            times[k].push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
            peak[k] = std::max(peak[k], static_cast<long>(ru.ru_maxrss));
        }
    }
    for (std::size_t k = 0; k < times.size(); k++) {
        std::sort(times[k].begin(), times[k].end());
        std::printf("%s%.0f", k ? " " : "", times[k][times[k].size() / 2]);
        if (memory)
            std::printf(" %ld", peak[k]);
    }
    std::printf("\n");
    return 0;
}
