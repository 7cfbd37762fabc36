// proc.h -- run a program for a test and collect what it printed.
#pragma once

#include <functional>
#include <string>
#include <vector>

struct ProcResult {
    int status = -1;      // exit status, or 128 + signal number
    std::string out;      // standard output and standard error, interleaved
};

// Run argv[0] with its arguments in directory dir, standard input from
// input_path (empty: /dev/null). Waits for the end.
ProcResult run_in(const std::string &dir, const std::vector<std::string> &argv,
                  const std::string &input_path = "");

// Run body in a child process in directory dir, as a program would run
// (it ends through exit, or returns for status 0). Waits for the end.
ProcResult run_child(const std::string &dir, const std::function<void()> &body);

// run_in with a time limit: a program still running after `seconds` is
// killed, and status is -1.
ProcResult run_in_for(const std::string &dir, const std::vector<std::string> &argv, double seconds);
