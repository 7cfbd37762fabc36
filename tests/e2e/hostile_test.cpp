// hostile_test.cpp -- the real qvfl on input, names, files and databases
// that are not what it expects: it stops when told to, refuses what would
// do damage, and leaves what it found as it was.
#include "bytes.h"
#include "dirtest.h"
#include "proc.h"
#include "tmpdir.h"
#include "wordfile.h"
#include "words.h"

#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

const std::string qvfl = QVFL_BIN;

bool wait_until(const std::function<bool()> &cond, double seconds)
{
    auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!cond()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Every entry of a directory: a regular file's bytes, else what it is.
std::map<std::string, std::string> snapshot(const std::string &dir)
{
    std::map<std::string, std::string> files;
    for (const auto &e : fs::directory_iterator(dir)) {
        std::string name = e.path().filename().string();
        if (e.is_symlink())
            files[name] = "(link to " + fs::read_symlink(e.path()).string() + ")";
        else if (e.is_regular_file())
            files[name] = read_file(e.path().string());
        else if (e.is_directory())
            files[name] = "(directory)";
        else
            files[name] = "(other)";
    }
    return files;
}

class Hostile : public DirTest {
protected:
    ProcResult load(std::vector<std::string> args) { return run(qvfl, std::move(args)); }
};

// An input without a letter never hands the main loop a word: control
// break (any of its three signals) must stop the run all the same, at
// once. The inputs: a device that never ends, and endless pipes of digits
// and of accents without letters (one line, which is folded in pieces).
TEST_F(Hostile, ControlBreakStopsAnInputWithoutWords)
{
    struct Input {
        const char *name;
        std::string pattern; // written into a pipe for ever; empty: the file itself
    } inputs[] = {
        {"/dev/zero", ""},
        {"digits", "0123456789 42 7\n"},
        {"combining accents", std::string("\xcc\x81\xcc\x88", 4)},
    };
    const int signals[] = {SIGINT, SIGTERM, SIGHUP};
    for (const Input &in : inputs)
        for (int sig : signals) {
            SCOPED_TRACE(std::string(in.name) + ", signal " + std::to_string(sig));
            clear();
            pid_t writer = -1;
            int rd = -1;
            if (!in.pattern.empty()) {
                int p[2];
                ASSERT_EQ(pipe(p), 0);
                writer = fork();
                if (writer == 0) {
                    close(p[0]);
                    std::string block;
                    while (block.size() < 65536)
                        block += in.pattern;
                    while (write(p[1], block.data(), block.size()) > 0)
                        ;
                    _exit(0);
                }
                close(p[1]);
                rd = p[0];
            }
            ProcSetup how{tmp.path()};
            how.input_fd = rd;
            how.out_file = tmp.path() + "/brk.out";
            Running r = start_program(how, {qvfl, in.pattern.empty() ? in.name : "/dev/stdin", "-fbrk"});
            if (rd >= 0)
                close(rd);
            // Reading has begun once the loader says so (a new database is
            // made only with its first words).
            EXPECT_TRUE(wait_until(
                [&] { return read_file(how.out_file).find("Reading input and building isam file...") != std::string::npos; },
                10));
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            kill(r.pid, sig);
            ProcResult end = finish(r, 1.0);
            if (writer > 0) {
                kill(writer, SIGKILL);
                waitpid(writer, nullptr, 0);
            }
            EXPECT_EQ(end.status, 8) << "not ended within a second of the signal\n" << end.out;
            EXPECT_NE(end.out.find("\nQVF50  Control break hit\nNo Isam error\n"), std::string::npos) << end.out;
            EXPECT_FALSE(has("brk"));
        }
}

// A file of the word file's name is replaced only when it is a word file:
// anything else is refused before the database is made, and the directory
// stays as it was.
TEST_F(Hostile, OnlyAWordFileIsReplaced)
{
    const WordSet old_words = {"AT", "BE", "CAT", "DOGS", "HORSE"};
    const std::string wf = word_file_bytes(old_words);
    auto with = [&](std::size_t at, char c) {
        std::string s = wf;
        s[at] = c;
        return s;
    };
    auto entry = [&](int k, std::int32_t v) {
        std::string s = wf;
        put32(&s[s.size() - 100 + 4 * static_cast<std::size_t>(k)], v);
        return s;
    };
    std::string text;
    while (text.size() < 300)
        text += "Shopping: eggs, milk, bread; call the plumber.\n";
    struct Case {
        const char *what;
        std::function<void(const std::string &path)> make;
    } refused[] = {
        {"a text", [&](const std::string &p) { write_file(p, text); }},
        {"an empty file", [&](const std::string &p) { write_file(p, ""); }},
        {"99 bytes of zeros", [&](const std::string &p) { write_file(p, std::string(99, '\0')); }},
        {"100 bytes of text", [&](const std::string &p) { write_file(p, text.substr(0, 100)); }},
        {"a word file without its first byte", [&](const std::string &p) { write_file(p, wf.substr(1)); }},
        {"a word file without its last byte", [&](const std::string &p) { write_file(p, wf.substr(0, wf.size() - 1)); }},
        {"a word file with a byte more", [&](const std::string &p) { write_file(p, "Q" + wf); }},
        {"a table entry inside a record", [&](const std::string &p) { write_file(p, entry(3, 7)); }},
        {"a table entry past the words", [&](const std::string &p) { write_file(p, entry(4, 500)); }},
        {"a table entry for a length not there", [&](const std::string &p) { write_file(p, entry(6, 11)); }},
        {"a NUL inside a word", [&](const std::string &p) { write_file(p, with(7, '\0')); }},
        {"a directory", [&](const std::string &p) {
             fs::create_directory(p);
             write_file(p + "/keep", "x");
         }},
        {"a named pipe", [&](const std::string &p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }},
    };
    for (const Case &c : refused) {
        SCOPED_TRACE(c.what);
        clear();
        put("in.txt", "emu gnu\n");
        c.make(tmp.at("notes.txt"));
        auto before = snapshot(tmp.path());
        ProcResult r = load({"in.txt", "-fnotes.txt"});
        EXPECT_EQ(r.status, 8) << r.out;
        EXPECT_NE(r.out.find("\nFile notes.txt is not a word file; nothing was changed\n"), std::string::npos)
            << r.out;
        EXPECT_EQ(snapshot(tmp.path()), before);
    }

    // A word file, whatever words it holds, and no file at all are fine.
    const Case replaced[] = {
        {"no file", [](const std::string &) {}},
        {"the word file of an empty database", [](const std::string &p) { write_file(p, std::string(100, '\0')); }},
        {"a word file", [&](const std::string &p) { write_file(p, wf); }},
        {"a word file of one length", [&](const std::string &p) { write_file(p, word_file_bytes({"ABC", "XYZ"})); }},
        {"a word file of one word of 24 letters",
         [&](const std::string &p) { write_file(p, word_file_bytes({std::string(24, 'Q')})); }},
        {"a word file whose words went bad", [&](const std::string &p) { write_file(p, with(7, '\'')); }},
    };
    for (const Case &c : replaced) {
        SCOPED_TRACE(c.what);
        clear();
        put("in.txt", "emu gnu\n");
        c.make(tmp.at("notes.txt"));
        ProcResult r = load({"in.txt", "-fnotes.txt"});
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(file("notes.txt"), word_file_bytes({"EMU", "GNU"}));
    }

    // -i writes no word file, so it has none to refuse.
    clear();
    put("in.txt", "emu gnu\n");
    put("notes.txt", text);
    EXPECT_EQ(load({"in.txt", "-fnotes.txt", "-i"}).status, 0);
    EXPECT_EQ(file("notes.txt"), text);
}

// A run started with standard handles closed gets /dev/null in their place:
// the database's files never get those numbers, so nothing the run prints
// goes into them (nor into the journal, whose copy of a block would put
// the text into the index file when a crash is rolled back).
TEST_F(Hostile, ClosedStandardHandlesAreNotGivenToFiles)
{
    const std::vector<std::vector<int>> closed = {{0}, {1}, {2}, {0, 1}, {1, 2}, {0, 1, 2}};
    const std::string old_text = word_text(seeded_words(300, 11), 9), text = "gnu yak emu\n";
    WordSet all = loader_words(old_text + text);
    for (const std::vector<int> &fds : closed) {
        std::string what = "closed:";
        for (int fd : fds)
            what += " " + std::to_string(fd);
        SCOPED_TRACE(what);
        clear();
        put("old.txt", old_text);
        ASSERT_EQ(load({"old.txt", "-fwords"}).status, 0);
        put("in.txt", text);
        FILE *in;
        Running r = start_on_pipe(qvfl, {"pipe", "-fwords"}, &in, [&] {
            for (int fd : fds)
                close(fd);
        });
        ASSERT_NE(in, nullptr);
        // Midway, with the database open and its journal made, every
        // standard handle is /dev/null or what it was.
        fputs(text.c_str(), in);
        fflush(in);
        EXPECT_TRUE(wait_until([&] { return has("WORDS.JNL"); }, 10));
        for (int fd : fds) {
            std::error_code ec;
            fs::path to = fs::read_symlink("/proc/" + std::to_string(r.pid) + "/fd/" + std::to_string(fd), ec);
            EXPECT_EQ(to.string(), "/dev/null") << "handle " << fd;
        }
        fclose(in);
        ProcResult end = finish(r, 60);
        EXPECT_EQ(end.status, 0) << end.out;
        EXPECT_EQ(file("words"), word_file_bytes(all));
        for (const auto &[name, bytes] : snapshot(tmp.path()))
            for (const char *printed : {"CNTL-BREAK", "Module QVFL", "Reading input", "Building cross"})
                EXPECT_EQ(bytes.find(printed), std::string::npos) << "\"" << printed << "\" is in " << name;
        ProcResult c = load({"-c", "-fwords"});
        EXPECT_EQ(c.status, 0) << c.out;
    }
}

// The new word file has the old one's permission bits, also those the
// umask would have taken away.
TEST_F(Hostile, TheWordFileKeepsItsPermissions)
{
    put("one.txt", "dog");
    put("two.txt", "cat");
    for (mode_t mode : {0600, 0640, 0664, 0604}) {
        SCOPED_TRACE(mode);
        fs::remove(tmp.at("w"));
        ASSERT_EQ(load({"one.txt", "-fw"}).status, 0);
        ASSERT_EQ(chmod(tmp.at("w").c_str(), mode), 0);
        ProcResult r = load({"two.txt", "-fw"});
        ASSERT_EQ(r.status, 0) << r.out;
        struct stat st;
        ASSERT_EQ(stat(tmp.at("w").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, mode);
        EXPECT_EQ(file("w"), word_file_bytes({"CAT", "DOG"}));
    }
}

// A link put at the temporary name while a run reads its input is not
// followed when the rebuild makes that file: the link goes, and nothing
// is made where it points.
TEST_F(Hostile, ALinkAtTheTemporaryNameIsNotFollowed)
{
    put("one.txt", "dog");
    ASSERT_EQ(load({"one.txt", "-fw"}).status, 0);
    FILE *in;
    Running r = start_on_pipe(qvfl, {"pipe", "-fw"}, &in);
    ASSERT_NE(in, nullptr);
    fputs("cat ", in);
    fflush(in);
    // Its first word has begun a transaction: the database is open, and
    // what was at the temporary name then is gone.
    EXPECT_TRUE(wait_until([&] { return has("W.JNL"); }, 10));
    fs::create_symlink(tmp.at("target"), tmp.at("w.$$$"));
    fputs("emu\n", in);
    fclose(in);
    ProcResult end = finish(r, 60);
    EXPECT_EQ(end.status, 0) << end.out;
    EXPECT_FALSE(has("target"));
    EXPECT_FALSE(has("w.$$$"));
    EXPECT_FALSE(fs::is_symlink(tmp.at("w")));
    EXPECT_EQ(file("w"), word_file_bytes({"CAT", "DOG", "EMU"}));
}

} // namespace
