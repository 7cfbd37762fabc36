// proc.h -- run a program for a test and collect what it printed.
#pragma once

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
