// tmpdir.h -- short temporary directories for tests.
//
// Databases are named from the working directory, whose DOS form must stay
// within 63 characters, so tests work in a fresh directory under /tmp and
// never in the checkout. The directory and all it holds go when the object
// does.
#pragma once

#include <string>

struct TempDir {
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;

    const std::string &path() const { return dir; }
    std::string at(const std::string &name) const { return dir + "/" + name; }

    std::string dir;
};

// Makes a directory the working directory for its lifetime.
struct InDir {
    explicit InDir(const std::string &dir);
    ~InDir();
    InDir(const InDir &) = delete;
    InDir &operator=(const InDir &) = delete;

    std::string old;
};

// Whole-file helpers on host paths.
std::string read_file(const std::string &path);
// The file as the host has it once the platform has handed over every
// write it kept back (pg_flush; the buffer pool is not flushed).
std::string host_file(const std::string &path);
void write_file(const std::string &path, const std::string &bytes);

// Host handles open in this process: tests use it to see that a failed open
// leaves nothing open.
int open_fd_count();
