// tmuxscreen.h -- a full-screen program in a real terminal: a detached
// tmux session on a server of its own (its socket in the test's
// directory), keys typed with send-keys and the screen read with
// capture-pane, text and colours.
//
// The program runs from a small script that records its pid, its exit
// status and the terminal's settings after it ended, then keeps the pane
// (and its text) open.
#pragma once

#include "tmpdir.h"

#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

// s quoted for the shell.
std::string quoted(const std::string &s);

// Run a shell command, return its standard output.
std::string sh(const std::string &cmd);

bool file_exists(const std::string &path);

// One cell of a captured screen: its text (UTF-8) and SGR colours.
struct Cell {
    std::string ch;
    int fg = 39, bg = 49;
};

// Split UTF-8 text into characters.
std::vector<std::string> utf8_chars(const std::string &s);

// Characters from column `col` (1-based) of a captured line.
std::string at(const std::string &line, int col, int n);

std::string rtrim(std::string s);

std::string repeat(const std::string &s, int n);

class Tmux {
public:
    // A terminal for program, its files in directory d.
    Tmux(const TempDir &d, std::string program);
    ~Tmux();
    Tmux(const Tmux &) = delete;
    Tmux &operator=(const Tmux &) = delete;

    // Run tmux with these arguments on this terminal's server.
    std::string tmux(const std::string &args);

    // Start the program with these arguments, in a terminal of cols x rows;
    // env is put before the command (for instance "env TERM=dumb").
    void start(const std::string &args = "", const std::string &env = "", int cols = 80, int rows = 25);

    // Run a shell command line in the pane instead.
    void start_command(const std::string &command, int cols = 80, int rows = 25);

    // Ends this server and empties the directory, for a start afresh: the
    // next one starts on a server of its own.
    void restart();

    void keys(const std::string &names) { tmux("send-keys " + names); }
    void type(const std::string &text) { tmux("send-keys -l " + quoted(text)); }

    // The screen's 25 rows of text.
    std::vector<std::string> lines();

    // The screen with colours: rows of 80 cells.
    std::vector<std::vector<Cell>> cells();

    // Poll the screen until pred holds; false after the timeout.
    bool wait_for(const std::function<bool(const std::vector<std::string> &)> &pred, int ms = 10000);

    // Poll until the screen, colours included, stays the same for a while:
    // a screen is drawn in one write, but the terminal may take it in parts.
    void settle();

    bool wait_text(const std::string &text, int ms = 10000);
    bool wait_row(int row, const std::string &prefix, int ms = 10000);

    // The exit status, once the program has ended; -1 after the timeout.
    int exit_status(int ms = 10000);

    // The cursor as "column,row", both counted from 0.
    std::string cursor() { return tmux("display -p '#{cursor_x},#{cursor_y}'"); }

    void resize(int cols, int rows);

    // Wait until the program has read everything typed so far: the
    // terminal's input queue is empty. False after the timeout.
    bool input_taken(int ms = 10000);

    // The program's pid, as its script recorded it.
    pid_t qvf_pid();

    // The screen last read, one line a row.
    std::string screen() const;

    const TempDir &dir;
    const std::string program;
    std::vector<std::string> last; // the screen last read
    int server = 0;                // numbers the socket, one a restart
};
