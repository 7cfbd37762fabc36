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

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// A line of the record store's own, as quit prints it after the step's
// message: one of isammsg's.
inline bool store_line(const std::string &line)
{
    for (int e = 0; e <= ISAM_BADHEAD; e++)
        if (line == isammsg(static_cast<std::int16_t>(e)))
            return true;
    return false;
}

// A line of the loader's that names a step and how it went: not the
// banner, not a stage of a run going well ("Reading input ...", "Building
// ..."), not the store's.
inline bool loader_message(const std::string &line)
{
    const bool stage = line.size() >= 3 && line.compare(line.size() - 3, 3, "...") == 0;
    return !line.empty() && !stage && !store_line(line) && line.rfind("Press CNTL-BREAK", 0) != 0 &&
           line.rfind("Module QVFL compiled on ", 0) != 0;
}

// A failing run's output ends with the message of the step that failed:
// alone when the run had no database open to report on (its input, its
// names, the word file it would replace), else followed by the store's
// line. The messages are judged by that shape, not by their words.
inline bool reports_failure(const std::string &out)
{
    if (out.empty() || out.back() != '\n')
        return false;
    std::vector<std::string> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    while (!lines.empty() && lines.back().empty())
        lines.pop_back();
    if (lines.empty())
        return false;
    if (store_line(lines.back()))
        return lines.size() >= 2 && loader_message(lines[lines.size() - 2]);
    return loader_message(lines.back());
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

// A load of in.txt into database "w" in dir with batches of so many
// bytes, counting only new words for its commits.
inline ProcResult load_batched(const std::string &dir, long bytes)
{
    return run_child(dir, [&] {
        batch_bytes = bytes;
        commit_seconds = 3600;
        loader_main({"in.txt", "-fw"});
    });
}

// The words of a text in the order the loader meets them, each once.
inline std::vector<std::string> words_in_order(const std::string &text)
{
    std::vector<std::string> out;
    std::set<std::string> seen;
    for (const std::string &w : loader_word_list(text))
        if (seen.insert(w).second)
            out.push_back(w);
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

// The new words of text in the order the loader adds them, into a
// database that held old (made: one that the run makes). It reads its
// input into batches of batch_bytes (filled as qvfl.cpp fills them: a
// word, its NUL and room for its offset twice) and
// adds each batch's new words sorted; a run that makes the database and
// overflows its first batch sorts the whole input first and adds all of it
// in key order. A commit of the run holds the old words and a first part
// of these.
template <class Words> std::vector<std::string> add_order(const std::string &text, const Words &old, bool made)
{
    const std::size_t size = static_cast<std::size_t>(std::max(batch_bytes, 128L)) & ~std::size_t{3};
    std::vector<std::string> out, batch;
    std::set<std::string> seen(old.begin(), old.end());
    std::size_t used = 0;
    auto add = [&] {
        std::sort(batch.begin(), batch.end());
        for (const std::string &w : batch)
            if (seen.insert(w).second)
                out.push_back(w);
        batch.clear();
        used = 0;
    };
    const std::vector<std::string> list = loader_word_list(text);
    for (const std::string &w : list) {
        if (used + w.size() + 1 + 2 * (batch.size() + 1) * 4 > size) {
            if (made) {
                batch = list;
                break;
            }
            add();
        }
        batch.push_back(w);
        used += w.size() + 1;
    }
    add();
    return out;
}

// Whether the file that a load making database "w" sorts through is left
// in dir (it is named as -f gives the name, in either case).
inline bool sort_file_left(const std::string &dir)
{
    return std::filesystem::exists(dir + "/w.$R$") || std::filesystem::exists(dir + "/W.$R$");
}

// A smaller batch for the length of a test, so that a run reads several.
struct SmallBatches {
    explicit SmallBatches(long bytes) : saved(batch_bytes) { batch_bytes = bytes; }
    ~SmallBatches() { batch_bytes = saved; }
    SmallBatches(const SmallBatches &) = delete;
    SmallBatches &operator=(const SmallBatches &) = delete;
    long saved;
};

struct LoadWords {
    // made: the run makes the database (old is then empty).
    LoadWords(const WordSet &old, const std::string &text, bool made)
        : old_words(old), all_words(loader_words(text)), fresh(add_order(text, old, made)),
          read(loader_word_list(text))
    {
        all_words.insert(old.begin(), old.end());
    }

    // Whether words are those of a commit of the run: the old words and
    // the first new ones in the order the run adds them (a commit on the
    // way, or the close after a failure), or the old words and every word
    // of its input up to some word (the close after a control break, which
    // adds the words read so far).
    bool is_commit(const WordSet &words) const
    {
        if (words.size() < old_words.size() || words.size() - old_words.size() > fresh.size())
            return false;
        WordSet want = old_words;
        want.insert(fresh.begin(), fresh.begin() + static_cast<long>(words.size() - old_words.size()));
        if (words == want)
            return true;
        WordSet upto = old_words;
        for (std::size_t k = 0;; k++) {
            if (upto.size() == words.size())
                return upto == words;
            if (k == read.size() || upto.size() > words.size())
                return false;
            upto.insert(read[k]);
        }
    }

    // What a database holds, as the outcome tables say it: what is wrong
    // with it, or its words named for what they are (end_words, those a
    // run without a fault ends with, as end_name).
    std::string held(const DbState &st, const WordSet &end_words, const std::string &end_name) const
    {
        if (!st.problem.empty())
            return st.problem;
        if (st.words == end_words)
            return end_name;
        if (st.words == old_words)
            return old_words.empty() ? "no words" : "the old words";
        if (is_commit(st.words))
            return "a commit on the way (" + std::to_string(st.words.size() - old_words.size()) + " new words)";
        return "other words (" + std::to_string(st.words.size()) + ")";
    }

    WordSet old_words, all_words;
    std::vector<std::string> fresh; // the new words in the order the run adds them
    std::vector<std::string> read;  // the words of its input as it reads them
};

// The next run after a failed one: without faults, "-i" on the empty list
// none.txt; and the database it leaves.
struct NextRun {
    ProcResult run;
    DbState st;
};

inline NextRun next_run(const std::string &dir)
{
    NextRun n;
    n.run = run_loader(dir, {"none.txt", "-fw", "-i"});
    n.st = db_state(dir);
    return n;
}

// A fault point's run ended by itself, with status 0 or 8.
inline ::testing::AssertionResult ended_by_itself(const Point &p, const std::string &where)
{
    if (p.run.timed_out)
        return ::testing::AssertionFailure() << where << ": hangs\n" << p.run.out;
    if (p.run.status != 0 && p.run.status != 8)
        return ::testing::AssertionFailure() << where << ": status " << p.run.status << "\n" << p.run.out;
    return ::testing::AssertionSuccess();
}

// A check of a fault point that collects what is wrong into errors, for
// one report of the point.
inline auto collect_into(std::string &errors)
{
    return [&errors](bool ok, const std::string &what) {
        if (!ok)
            errors += "  " + what + "\n";
    };
}

// The summary of a table of fault points: how many ended each way, and
// (after the title) those that reached their fault and completed anyway.
inline void print_outcomes(const std::map<std::string, int> &outcomes, const char *title,
                           const std::vector<std::string> &harmless)
{
    for (const auto &[what, k] : outcomes)
        std::printf("  %5d  %s\n", k, what.c_str());
    std::printf("  %s:", title);
    for (const std::string &h : harmless)
        std::printf(" %s;", h.c_str());
    std::printf("%s\n", harmless.empty() ? " none" : "");
}

// The database "w" in dir made by a load of old_text (through in.txt), as
// a table's runs find it: its words, and the bytes of its files in before.
inline ::testing::AssertionResult load_first(const std::string &dir, const std::string &old_text, WordSet *old_words,
                                             std::map<std::string, std::string> *before)
{
    write_file(dir + "/in.txt", old_text);
    ProcResult r = run_loader(dir, {"in.txt", "-fw"});
    if (r.status != 0)
        return ::testing::AssertionFailure() << "the first load ends with " << r.status << "\n" << r.out;
    *old_words = loader_words(old_text);
    for (const char *f : {"W.DB", "W.IDX", "w"})
        (*before)[f] = read_file(dir + "/" + f);
    if ((*before)["w"] != word_file_bytes(*old_words))
        return ::testing::AssertionFailure() << "the first load wrote another word file";
    return ::testing::AssertionSuccess();
}

} // namespace
