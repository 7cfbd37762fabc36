// loadfix.h -- what the loader's run-level tests share: the loader run in a
// child, with or without a fault, what a failing run must print, and what
// a database holds afterwards.
#pragma once

#include "faults.h"
#include "isam.h"
#include "proc.h"
#include "qvfl.h"
#include "tmpdir.h"
#include "wordfile.h"
#include "words.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// The messages a failing run may end with: those printed alone, and those
// that quit prints, followed by the record store's line. A message may be
// only the end of its line, whose start names a file or a record.
const char *const bare_messages[] = {"Error opening input file", "close of qvterms failed",
                                     " is not a word file; nothing was changed",
                                     " cannot be read as a word file; nothing was changed"};
const char *const quit_messages[] = {
    "Isaminit failed",
    "File creation failed",
    "Create failed for crosword isam file",
    "Index for words create failed",
    "Could not open word index handle",
    "Errror from ifindkey",
    "Error with adding word",
    "Error reading input file",
    "Close failed",
    "Isamexit failed",
    "Cross word file opend failed",
    "Error after ifindhead",
    "Error after igetrec",
    "cross word file pointer index overflow",
    "Write failed to cross word file check free bytes on your disk",
    "Error after ifindnext",
    "write to cross word file failed",
    "Cross word file could not replace the old one",
    "Position of cross word file could not be had",
    "Not a word database: its fields are not word and length",
    "Commit of the words added failed",
    "Cross word file could not be given the old one's permissions",
    "; the word file was not rebuilt",
};

// A failing run's output names the step that failed and, through quit,
// the store's message on the next line.
inline bool reports_failure(const std::string &out)
{
    for (const char *m : bare_messages)
        if (out.find(std::string(m) + "\n") != std::string::npos)
            return true;
    for (const char *m : quit_messages) {
        std::size_t at = out.find(std::string(m) + "\n");
        if (at == std::string::npos)
            continue;
        std::size_t from = at + std::strlen(m) + 1, to = out.find('\n', from);
        if (to == std::string::npos)
            continue;
        std::string line = out.substr(from, to - from);
        for (int e = 0; e <= ISAM_BADHEAD; e++)
            if (line == isammsg(static_cast<std::int16_t>(e)))
                return true;
    }
    // A journal that cannot be applied: the reason, naming the files, then
    // the store's line.
    std::string journal = std::string("\n") + isammsg(ISAM_JOURNAL) + "\n";
    for (std::size_t at = out.find(journal); at != std::string::npos; at = out.find(journal, at + 1)) {
        std::size_t from = out.rfind('\n', at - 1);
        std::string reason = out.substr(from == std::string::npos ? 0 : from + 1, at - (from == std::string::npos ? 0 : from + 1));
        if (reason.rfind("The journal ", 0) == 0 || reason.rfind("The database ", 0) == 0)
            return true;
    }
    return false;
}

// count words of 2 to 13 letters from the seeded generator, seven a line,
// and "Repeated" every 23 words: one word many times.
inline std::string make_text(unsigned seed, int count)
{
    std::string text;
    std::vector<std::string> words = seeded_words(static_cast<std::size_t>(count), seed);
    for (std::size_t i = 0; i < words.size(); i++) {
        text += words[i];
        text += (i + 1) % 7 == 0 ? "\n" : " ";
        if (i % 23 == 0)
            text += "Repeated ";
    }
    return text;
}

// The loader's main with these arguments (after the program name), in
// this process: it never returns.
[[noreturn]] inline void loader_main(std::vector<std::string> args)
{
    args.insert(args.begin(), "qvfl");
    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    qvfl_main(static_cast<int>(args.size()), argv.data());
}

// The words of a text with no run of more than 24 letters (as make_text
// writes them), in the order the loader meets them, each once.
inline std::vector<std::string> words_in_order(const std::string &text)
{
    std::vector<std::string> out;
    std::set<std::string> seen;
    std::string cur;
    for (std::size_t i = 0; i <= text.size(); i++) {
        char c = i < text.size() ? text[i] : ' ';
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
            cur += static_cast<char>(c >= 'a' ? c - 'a' + 'A' : c);
            continue;
        }
        if (cur.size() >= 2 && seen.insert(cur).second)
            out.push_back(cur);
        cur.clear();
    }
    return out;
}

// qvfl with these arguments (after the program name), in dir, in a child.
inline ProcResult run_loader(const std::string &dir, std::vector<std::string> args, int timeout = 60)
{
    return run_child(dir, [&] { loader_main(args); }, timeout);
}

// The last two lines of a run's output that are not empty, as "a / b": the
// failing step's message and the store's line after it.
inline std::string last_line(const std::string &out)
{
    std::istringstream in(out);
    std::string line, prev, last;
    while (std::getline(in, line))
        if (!line.empty()) {
            prev = last;
            last = line;
        }
    return prev.empty() ? last : prev + " / " + last;
}

// A run with a fault installed: what it printed, and whether the fault
// was reached.
struct Point {
    ProcResult run;
    bool hit = false;
};

// qvfl with these arguments in dir, in a child that first runs setup
// there (to install its faults and set the loader's knobs). Whether a
// file fault or an allocation fault was reached is said last, after the
// store's own shutdown at exit has run, and taken off the output.
inline Point run_faulted(const std::string &dir, std::vector<std::string> args, const std::function<void()> &setup,
                         int timeout = 60)
{
    Point p;
    p.run = run_child(
        dir,
        [&] {
            std::atexit([] {
                std::fflush(stdout);
                const char *m = (ff_hit() || hf_hit()) ? "\n@hit\n" : "\n@miss\n";
                if (write(1, m, std::strlen(m)) < 0)
                    _exit(99);
            });
            setup();
            loader_main(args);
        },
        timeout);
    std::size_t at = p.run.out.rfind("\n@");
    if (at != std::string::npos) {
        p.hit = p.run.out.compare(at, 6, "\n@hit\n") == 0;
        p.run.out.erase(at);
    }
    return p;
}

// Put dir back as it was before a run: its lists (*.txt) stay, everything
// else goes, and the files in `before` are written again.
inline void restore_dir(const std::string &dir, const std::map<std::string, std::string> &before)
{
    namespace fs = std::filesystem;
    for (const auto &e : fs::directory_iterator(dir))
        if (e.path().extension() != ".txt")
            fs::remove_all(e.path());
    for (const auto &[f, bytes] : before)
        write_file(dir + "/" + f, bytes);
}

// The words of database "w" in dir, read through its index from a child
// with no faults, then "-c" on it with the word file set aside: the words,
// or what is wrong.
struct DbState {
    std::string problem; // empty: opens, and the check passes
    std::string detail;  // what the check printed
    WordSet words;
};

inline DbState db_state(const std::string &dir)
{
    DbState st;
    ProcResult r = run_child(dir, [&] {
        if (isaminit(64, 512) != 1) {
            std::printf("!isaminit: %s\n", isammsg(isam_errno));
            std::exit(0);
        }
        void *h = iopen_db("w");
        void *ix = h ? ihandle(h, "widx") : nullptr;
        if (!ix) {
            std::printf("!fails to open: %s\n", isammsg(isam_errno));
            std::exit(0);
        }
        char buf[64];
        char *fields[3];
        for (int k = ifindhead(h, ix); k == 1; k = ifindnext(h, ix)) {
            if (igetrec(h, ix, fields, buf, sizeof buf) != 1 || !fields[0]) {
                std::printf("!a record cannot be read: %s\n", isammsg(isam_errno));
                std::exit(0);
            }
            std::printf("%s\n", fields[0]);
        }
        if (iclose_db(h) != 1 || isamexit() != 1) {
            std::printf("!does not close: %s\n", isammsg(isam_errno));
            std::exit(0);
        }
        std::exit(0);
    });
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);) {
        if (line[0] == '!') {
            st.problem = line.substr(1);
            return st;
        }
        st.words.insert(line);
    }
    if (r.status != 0) {
        st.problem = "reading ends with status " + std::to_string(r.status);
        return st;
    }
    namespace fs = std::filesystem;
    bool w = fs::exists(dir + "/w");
    if (w)
        fs::rename(dir + "/w", dir + "/w.keep");
    ProcResult c = run_loader(dir, {"-c", "-fw"});
    if (w)
        fs::rename(dir + "/w.keep", dir + "/w");
    if (c.status != 0) {
        // Its first problem line, after the banner.
        std::istringstream lines(c.out);
        std::string line, first;
        while (first.empty() && std::getline(lines, line))
            if (!line.empty() && line.rfind("Press CNTL-BREAK", 0) != 0 && line.rfind("Module QVFL", 0) != 0)
                first = line;
        st.problem = "damaged (-c: " + first + ")";
        st.detail = c.out;
    }
    return st;
}

} // namespace
