// dirtest.h -- a test in a fresh directory of its own, with short ways to
// read and write its files and to run a program there.
#pragma once

#include "proc.h"
#include "tmpdir.h"

#include <cstdio>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <vector>

class DirTest : public ::testing::Test {
protected:
    std::string file(const std::string &name) const { return read_file(tmp.at(name)); }
    void put(const std::string &name, const std::string &text) const { write_file(tmp.at(name), text); }

    // Whether anything has the name there (a link to nowhere too).
    bool has(const std::string &name) const
    {
        return std::filesystem::exists(std::filesystem::symlink_status(tmp.at(name)));
    }

    // Take everything out of the directory.
    void clear() const
    {
        for (const auto &e : std::filesystem::directory_iterator(tmp.path()))
            std::filesystem::remove_all(e.path());
    }

    // program with these arguments, run in the directory.
    ProcResult run(const std::string &program, std::vector<std::string> args) const
    {
        args.insert(args.begin(), program);
        return run_in(tmp.path(), args);
    }

    // program started in the background with these arguments, its input
    // the named pipe "pipe" made here; *in is the pipe's writing end (a
    // null pointer when there is no pipe). before runs in the child first.
    Running start_on_pipe(const std::string &program, std::vector<std::string> args, FILE **in,
                          const std::function<void()> &before = nullptr) const
    {
        *in = nullptr;
        const std::string fifo = tmp.at("pipe");
        if (mkfifo(fifo.c_str(), 0600) != 0)
            return Running();
        args.insert(args.begin(), program);
        Running r = start_program({tmp.path()}, args, before);
        *in = std::fopen(fifo.c_str(), "w");
        return r;
    }

    TempDir tmp;
};
