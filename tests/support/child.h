// child.h -- run a piece of this test program in a child process.
//
// For code that ends with exit (the loader's main flow), that must not
// leave its state behind in the test process, or that may crash or hang on
// bad input: the child runs fn with its standard output and standard error
// going into a pipe, and ends with status 0 when fn returns. A child still
// running after timeout seconds is killed.
#pragma once

#include <functional>
#include <string>

struct ChildResult {
    int status = -1;      // exit status, or 128 + signal number
    bool timed_out = false;
    std::string out;      // standard output and standard error, interleaved
};

ChildResult run_child(const std::function<void()> &fn, int timeout = 60);

// Holds a fork in the background: the child runs fn, tells the parent it
// is ready, and waits until the parent lets it go (on destruction).
struct HeldChild {
    explicit HeldChild(const std::function<void()> &fn);
    ~HeldChild();
    HeldChild(const HeldChild &) = delete;
    HeldChild &operator=(const HeldChild &) = delete;

    int pid = -1;
    int go = -1;          // written to end the child
    bool ready = false;   // the child finished fn
};
