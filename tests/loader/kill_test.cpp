// kill_test.cpp -- the real loader killed at random points of a large load,
// then run again on the same database.
//
// Every kill point is one fresh load of the system's word list, ended with
// SIGKILL after a random delay within the load's own length; then a new run
// of the loader adds a few words to the same database, and a child of this
// test opens it and runs the tree checker. The new run must end with status
// 0 or a failing step's message, never a crash or a hang. What each point
// gave is printed as a table.
#include "cbt.h"
#include "child.h"
#include "isamint.h"
#include "loadfix.h"
#include "proc.h"
#include "tmpdir.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <random>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

const std::string qvfl = QVFL_BIN;
const char *const list = "/usr/share/dict/words";

// Start qvfl in dir on the list, output to /dev/null.
pid_t start_load(const std::string &dir)
{
    pid_t pid = fork();
    if (pid == 0) {
        int nul = open("/dev/null", O_WRONLY);
        dup2(nul, 1);
        dup2(nul, 2);
        if (chdir(dir.c_str()) != 0)
            _exit(126);
        execl(qvfl.c_str(), qvfl.c_str(), list, "-fw", static_cast<char *>(nullptr));
        _exit(127);
    }
    return pid;
}

// How the database looks to a new opener: one of the table's rows.
std::string db_outcome(const std::string &dir)
{
    ChildResult r = run_child([&] {
        if (chdir(dir.c_str()) != 0)
            _exit(126);
        void *h = iopen_db("w");
        if (!h) {
            std::printf("fails to open (%s)", isammsg(isam_errno));
            std::exit(0);
        }
        Db_Handle *db = static_cast<Db_Handle *>(h);
        if (!db->cattree) {
            std::printf("fails to open (index side: %s)", isammsg(isam_errno));
            std::exit(0);
        }
        char msg[200];
        std::printf(cbcheck(db->cattree, msg, sizeof msg) == 1 ? "opens and passes the checker" : "opens damaged");
        std::exit(0);
    });
    if (r.timed_out)
        return "checking hangs";
    return r.status == 0 ? r.out : "checking crashes (status " + std::to_string(r.status) + ")";
}

TEST(KilledLoader, ANewRunReportsWhatItFindsAndNeverCrashes)
{
    if (!fs::exists(list))
        GTEST_SKIP() << list << " is not installed";
    TempDir tmp;
    std::string dir = tmp.path();
    // The length of a whole load, to spread the kill points over.
    auto t0 = std::chrono::steady_clock::now();
    int st = 0;
    waitpid(start_load(dir), &st, 0);
    ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
    long whole = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    write_file(tmp.at("more.txt"), "zebra quagga okapi");

    std::mt19937 rng(20261221);
    std::map<std::string, int> table;
    const int points = 24;
    for (int k = 0; k < points; k++) {
        for (const auto &e : fs::directory_iterator(dir))
            if (e.path().filename() != "more.txt")
                fs::remove_all(e.path());
        long at = 1 + static_cast<long>(rng() % static_cast<unsigned>(whole + 1));
        pid_t pid = start_load(dir);
        std::this_thread::sleep_for(std::chrono::milliseconds(at));
        kill(pid, SIGKILL);
        waitpid(pid, &st, 0);
        bool finished = WIFEXITED(st);
        std::string before = fs::exists(tmp.at("W.DB")) ? db_outcome(dir) : "no database yet";

        ChildResult r = run_loader(dir, {"more.txt", "-fw"}, 120);
        EXPECT_FALSE(r.timed_out) << "kill at " << at << " ms: the new run hangs";
        EXPECT_TRUE(r.status == 0 || (r.status == 8 && reports_failure(r.out)))
            << "kill at " << at << " ms: the new run ends with status " << r.status << "\n" << r.out;
        std::string run = r.status == 0 ? "new run completes" : "new run ends with status " + std::to_string(r.status);
        std::printf("kill at %5ld ms%s: %s; %s\n", at, finished ? " (load had finished)" : "", before.c_str(),
                    run.c_str());
        table[before + "; " + run]++;
    }
    std::printf("%d kill points over a load of %ld ms:\n", points, whole);
    for (const auto &[what, n] : table)
        std::printf("  %3d  %s\n", n, what.c_str());
}

} // namespace
