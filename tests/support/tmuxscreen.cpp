// tmuxscreen.cpp -- the terminal of the end-to-end tests, driven through tmux.
#include "tmuxscreen.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

// Runs a program in a tmux server of its own and reads its screen back as text or coloured cells.
// The Tmux methods build shell commands that go through sh, with paths wrapped by quoted, which
// turns it's into 'it'\''s'. start_command writes a script into the test directory and opens a
// session on it; the script leaves files there that exit_status waits for. The waiting methods
// capture the screen again and again, and keep the latest lines in last, which screen prints.
std::string quoted(const std::string &s)
{
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// Run a shell command, return its standard output.
std::string sh(const std::string &cmd)
{
    // Error output is dropped and the exit status ignored, so a failed command shows up only as
    // empty or short output.
    std::string out;
    FILE *p = popen((cmd + " 2>/dev/null").c_str(), "r");
    if (!p)
        return out;
    char buf[4096];
    std::size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    pclose(p);
    return out;
}

bool file_exists(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// Split UTF-8 text into characters.
std::vector<std::string> utf8_chars(const std::string &s)
{
    std::vector<std::string> out;
    for (std::size_t i = 0; i < s.size();) {
        unsigned char b = static_cast<unsigned char>(s[i]);
        // The lead byte gives the length: 0x41 is 1 byte, 0xC3 starts 2, 0xE2 starts 3 and 0xF0
        // starts 4. The text is taken to be valid UTF-8.
        std::size_t len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        out.push_back(s.substr(i, len));
        i += len;
    }
    return out;
}

// col counts characters from 1: column 3, length 2 of "abcdef" is "cd". Past the end of the line
// the result is shorter or empty.
std::string at(const std::string &line, int col, int n)
{
    std::vector<std::string> ch = utf8_chars(line);
    std::string s;
    for (int i = col - 1; i < col - 1 + n && i < static_cast<int>(ch.size()); i++)
        s += ch[static_cast<std::size_t>(i)];
    return s;
}

std::string rtrim(std::string s)
{
    while (!s.empty() && s.back() == ' ')
        s.pop_back();
    return s;
}

std::string repeat(const std::string &s, int n)
{
    std::string r;
    for (int i = 0; i < n; i++)
        r += s;
    return r;
}

Tmux::Tmux(const TempDir &d, std::string prog) : dir(d), program(std::move(prog))
{
    // The status line would take a row from the pane, and the size check in start_command would
    // then fail.
    write_file(dir.at("tmux.conf"), "set -g status off\n");
}

Tmux::~Tmux()
{
    tmux("kill-server");
}

void Tmux::restart()
{
    tmux("kill-server");
    // The new number gives the next server a socket path of its own, apart from that of the server
    // just told to quit.
    server++;
    for (const auto &e : std::filesystem::directory_iterator(dir.path()))
        std::filesystem::remove_all(e.path());
    // The loop above deleted the configuration too, and the next server is started with it.
    write_file(dir.at("tmux.conf"), "set -g status off\n");
    last.clear();
}

std::string Tmux::tmux(const std::string &args)
{
    // The server's socket lives in the test's directory, so it goes
    // with the directory whatever becomes of the server.
    return sh("tmux -S " + quoted(dir.at("tmux" + std::to_string(server) + ".sock")) + " -f " + quoted(dir.at("tmux.conf")) + " " + args);
}

void Tmux::start(const std::string &args, const std::string &env, int cols, int rows)
{
    // The inner shell writes its own pid and then execs the program, which keeps that pid. "$0" is
    // the program and "$@" its arguments; args reaches the shell unquoted, so the caller quotes
    // what needs it.
    start_command(env + " sh -c 'echo $$ > qvf.pid; exec \"$0\" \"$@\"' " + quoted(program) + " " + args, cols,
                  rows);
}

void Tmux::start_command(const std::string &command, int cols, int rows)
{
    // The status is saved first, before another command can change $?. The rename comes last, so
    // once exit.txt exists it is complete and stty.txt has been written.
    write_file(dir.at("run.sh"), "#!/bin/sh\n" + command +
                                     "\n"
                                     "echo \"EXIT:$?\" > exit.txt.tmp\n"
                                     "stty -a > stty.txt 2>&1\n"
                                     "mv exit.txt.tmp exit.txt\n"
                                     "exec sleep 600\n"); // keeps the pane and its text
    tmux("new-session -d -x " + std::to_string(cols) + " -y " + std::to_string(rows) + " -c " +
         quoted(dir.path()) + " 'sh ./run.sh'");
    // A failed ASSERT_EQ returns from this function only; the caller runs on with the failure
    // recorded.
    ASSERT_EQ(tmux("display -p '#{pane_width}x#{pane_height}'"),
              std::to_string(cols) + "x" + std::to_string(rows) + "\n");
}

std::vector<std::string> Tmux::lines()
{
    std::string s = tmux("capture-pane -p");
    std::vector<std::string> out;
    std::size_t at = 0;
    while (at < s.size()) {
        std::size_t nl = s.find('\n', at);
        if (nl == std::string::npos)
            nl = s.size();
        out.push_back(s.substr(at, nl - at));
        at = nl + 1;
    }
    // Always 25 rows, padded with empty ones or cut, whatever height the session has, so callers
    // can index rows 0 to 24 unchecked.
    out.resize(25);
    return out;
}

std::vector<std::vector<Cell>> Tmux::cells()
{
    std::string s = tmux("capture-pane -e -p");
    std::vector<std::vector<Cell>> rows(1);
    // The current colours carry over from one row to the next; only a colour sequence changes
    // them.
    Cell cur;
    for (std::size_t i = 0; i < s.size();) {
        if (s[i] == '\n') {
            rows.emplace_back();
            i++;
            continue;
        }
        if (s[i] == '\x1b' && i + 1 < s.size() && s[i + 1] == '[') {
            // The first of these letters ends the sequence. Only those ending in m are
            // interpreted, the others are skipped; one without an end stops the parse.
            std::size_t end = s.find_first_of("ABCDEFGHJKSTfmhl", i + 2);
            if (end == std::string::npos)
                break;
            if (s[end] == 'm') {
                std::string params = s.substr(i + 2, end - i - 2);
                if (params.empty())
                    params = "0";
                std::size_t p = 0;
                // "1;31;44" ignores 1, then sets fg to 31 and bg to 44. The <= lets an empty last
                // parameter, as in "31;", count as 0 and reset both colours to the defaults 39 and
                // 49.
                while (p <= params.size()) {
                    std::size_t q = params.find(';', p);
                    if (q == std::string::npos)
                        q = params.size();
                    int v = std::atoi(params.substr(p, q - p).c_str());
                    if (v == 0)
                        cur.fg = 39, cur.bg = 49;
                    else if ((v >= 30 && v <= 39) || (v >= 90 && v <= 97))
                        cur.fg = v;
                    else if ((v >= 40 && v <= 49) || (v >= 100 && v <= 107))
                        cur.bg = v;
                    p = q + 1;
                }
            }
            i = end + 1;
            continue;
        }
        unsigned char b = static_cast<unsigned char>(s[i]);
        std::size_t len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        Cell c = cur;
        c.ch = s.substr(i, len);
        rows.back().push_back(c);
        i += len;
    }
    // The grid is always 25 by 80; cells the capture did not supply become blanks in the default
    // colours.
    rows.resize(25);
    for (auto &r : rows)
        r.resize(80, Cell{" ", 39, 49});
    return rows;
}

bool Tmux::wait_for(const std::function<bool(const std::vector<std::string> &)> &pred, int ms)
{
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        // The screen is looked at least once, even with ms 0, and after a timeout last still holds
        // the final one for a failure message.
        last = lines();
        if (pred(last))
            return true;
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
}

void Tmux::settle()
{
    std::string prev = tmux("capture-pane -e -p");
    // Two equal captures 60 ms apart count as settled; -e makes a change of colour alone count
    // too. After 100 rounds, at least 6 seconds, it goes on without an error.
    for (int i = 0; i < 100; i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
        std::string now = tmux("capture-pane -e -p");
        if (now == prev)
            break;
        prev = now;
    }
    last = lines();
}

bool Tmux::wait_text(const std::string &text, int ms)
{
    return wait_for(
        [&](const std::vector<std::string> &l) {
            return std::any_of(l.begin(), l.end(),
                               [&](const std::string &s) { return s.find(text) != std::string::npos; });
        },
        ms);
}

bool Tmux::wait_row(int row, const std::string &prefix, int ms)
{
    // row counts from 1 and must lie within 1 to 25; rfind from position 0 matches only at the
    // start of the line.
    return wait_for([&](const std::vector<std::string> &l) { return l[row - 1].rfind(prefix, 0) == 0; }, ms);
}

int Tmux::exit_status(int ms)
{
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!file_exists(dir.at("exit.txt"))) {
        if (std::chrono::steady_clock::now() > until)
            return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    std::string s = read_file(dir.at("exit.txt"));
    // "EXIT:3" gives 3. -1 means that the time ran out or that the text has another form.
    return s.rfind("EXIT:", 0) == 0 ? std::atoi(s.c_str() + 5) : -1;
}

void Tmux::resize(int cols, int rows)
{
    tmux("resize-window -x " + std::to_string(cols) + " -y " + std::to_string(rows));
}

bool Tmux::input_taken(int ms)
{
    std::string tty = tmux("display -p '#{pane_tty}'");
    while (!tty.empty() && tty.back() == '\n')
        tty.pop_back();
    // O_NOCTTY keeps the pane's terminal from becoming the test's controlling terminal.
    int fd = open(tty.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return false;
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    int queued = -1;
    // FIONREAD tells how many input bytes are still unread in the terminal. Zero means they were
    // read, not that the program has acted on them; if the call keeps failing, queued stays -1 and
    // the result is false.
    while ((ioctl(fd, FIONREAD, &queued) != 0 || queued > 0) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    close(fd);
    return queued == 0;
}

pid_t Tmux::qvf_pid()
{
    // Waits about 3 seconds for the pid file; if it never comes, the text is empty and the result
    // is 0.
    for (int i = 0; i < 300 && !file_exists(dir.at("qvf.pid")); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return static_cast<pid_t>(std::atoi(read_file(dir.at("qvf.pid")).c_str()));
}

std::string Tmux::screen() const
{
    // Shows the screen saved by the last wait or settle, without a new capture.
    std::string s;
    for (const auto &l : last)
        s += l + "\n";
    return s;
}
