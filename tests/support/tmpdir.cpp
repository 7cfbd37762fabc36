// tmpdir.cpp -- temporary directories and whole-file helpers for tests.
#include "tmpdir.h"

#include "files.h"
#include "pager.h"

#include <cstdlib>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <limits.h>
#include <stdexcept>
#include <unistd.h>

// Gives tests a scratch directory that is deleted with its object, a scoped change of working
// directory, and helpers for whole files and open handles. Naming this flag makes the linker take
// in the file that installs the guard.
extern const bool pg_guard_installed;

TempDir::TempDir()
{
    if (!pg_guard_installed)
        throw std::logic_error("the pager's guard is not installed");
    char tmpl[] = "/tmp/qvXXXXXX";
    if (!mkdtemp(tmpl))
        throw std::runtime_error("mkdtemp failed");
    dir = tmpl;
}

TempDir::~TempDir()
{
    // The error_code form does not throw on a failed removal, as a destructor must not.
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

InDir::InDir(const std::string &dir)
{
    char cwd[PATH_MAX];
    if (!getcwd(cwd, sizeof cwd))
        throw std::runtime_error("getcwd failed");
    old = cwd;
    if (chdir(dir.c_str()) != 0)
        throw std::runtime_error("chdir failed: " + dir);
}

InDir::~InDir()
{
    // A destructor cannot throw safely, so the failure is reported to the running test.
    if (chdir(old.c_str()) != 0)
        ADD_FAILURE() << "cannot return to " << old;
}

std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string host_file(const std::string &path)
{
    EXPECT_EQ(pg_flush(), 0);
    return read_file(path);
}

void write_file(const std::string &path, const std::string &bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

int open_fd_count()
{
    // The count includes the entries "." and ".." and the handle opendir itself uses, so only
    // differences between two calls mean anything.
    int n = 0;
    if (DIR *d = opendir("/proc/self/fd")) {
        while (readdir(d))
            n++;
        closedir(d);
    }
    return n;
}
