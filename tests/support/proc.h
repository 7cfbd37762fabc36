// proc.h -- run a program, or a piece of this test program, in a child
// process and collect what it printed.
//
// Every child here is made the same way: its standard output and standard
// error go into one pipe (or into a file, or onto a terminal), its standard input comes from
// /dev/null, a file or a descriptor, and it runs in a directory of its own
// choosing. A function run in a child is for code that ends with exit (the
// loader's main flow), that must not leave its state behind in the test
// process, or that may crash or hang on bad input; the child ends with
// status 0 when the function returns. A child still running at its time
// limit is killed.
#pragma once

#include <functional>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

struct ProcResult {
    int status = -1;        // exit status, or 128 + signal number; -1 when killed at the time limit
    bool timed_out = false; // it was killed at the time limit
    std::string out;        // standard output and standard error, interleaved
};

// How a child starts.
struct ProcSetup {
    ProcSetup(std::string in_dir = "", std::string input_path = "") : dir(std::move(in_dir)), input(std::move(input_path)) {}

    std::string dir;      // its working directory; empty: this one
    std::string input;    // its standard input from this file; empty: /dev/null
    int input_fd = -1;    // or from this descriptor (the child's copy is closed)
    std::string out_file; // its output into this file instead of the pipe
    // Its output on a terminal instead of the pipe: a pseudo-terminal of
    // pty_cols columns (0: one that does not say its width), which passes
    // the bytes on as written (no \r before each \n). Collected as from
    // the pipe.
    bool pty = false;
    unsigned short pty_cols = 80;
};

// A child started in the background, to be finished later. Destroying one
// that was not finished kills it and waits for its end.
class Running {
public:
    Running() = default;
    Running(Running &&o) noexcept;
    Running &operator=(Running &&o) noexcept;
    Running(const Running &) = delete;
    Running &operator=(const Running &) = delete;
    ~Running();

    pid_t pid = -1;
    int out = -1; // the read end of the output pipe; -1 with out_file
    std::string out_file;
    bool reaped = false; // its end was seen (by still_running)
    int wait_status = 0;
};

// Start body in a child set up as `how` says (it ends through exit, or
// returns for status 0).
Running start_child(const ProcSetup &how, const std::function<void()> &body);

// Start argv[0] with its arguments, set up as `how` says; before (when
// given) runs in the child first.
Running start_program(const ProcSetup &how, const std::vector<std::string> &argv,
                      const std::function<void()> &before = nullptr);

// Whether it is still running, without waiting; one that ended is reaped
// here, and finish then gives its status.
bool still_running(Running &r);

// Collect what it prints until its end, and its status; one still running
// after `seconds` (negative: no limit) is killed. With an out_file, out is
// that file's text.
ProcResult finish(Running &r, double seconds = 60);

// Run argv[0] with its arguments in directory dir, standard input from
// input_path (empty: /dev/null), and wait for its end.
ProcResult run_in(const std::string &dir, const std::vector<std::string> &argv,
                  const std::string &input_path = "");

// run_in with a time limit.
ProcResult run_in_for(const std::string &dir, const std::vector<std::string> &argv, double seconds);

// Run body in a child (in directory dir) as a program would run, and wait
// for its end, at most `seconds`.
ProcResult run_child(const std::function<void()> &body, double seconds = 60);
ProcResult run_child(const std::string &dir, const std::function<void()> &body, double seconds = 60);

// Holds a child in the background: it runs fn, tells the parent it is
// ready, and waits until the parent lets it go (on destruction).
struct HeldChild {
    explicit HeldChild(const std::function<void()> &fn);
    ~HeldChild();
    HeldChild(const HeldChild &) = delete;
    HeldChild &operator=(const HeldChild &) = delete;

    Running run;
    int go = -1;        // written to end the child
    bool ready = false; // the child finished fn
};
