// term.cpp -- the console drawn on a terminal, and the terminal given back.
//
// Attached to the console by term_start (called from a program's main);
// the console calls present before each wait for a key and end when the
// program leaves the screen. Talks to the terminal with termios and plain
// ANSI sequences written to standard output, so it needs no terminal
// library; it only looks into the terminal's compiled description, when
// there is one, to choose the plain rendering for terminals without colour
// or line drawing (term_plain). The cells shown are those of console.h.
//
// What the terminal shows is kept in a front buffer of cells; present sends
// only the cells that differ from it, in one write, with the cursor hidden
// while it draws. A resize or a terminal that was too small forces a full
// redraw. A terminal of 24 rows shows the screen without its row 24, which
// holds nothing but the background and the bottom shadow of the result
// window; the status line is then the terminal's last row. A smaller one
// gets a notice instead, and the keyboard is told to drop the keys typed
// at the hidden screen.
#include "term.h"

#include "bytes.h"
#include "console.h"
#include "cp437.h"
#include "keyboard.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/types.h>
#include <termios.h>
#include <unistd.h>

namespace {

// Every member has an initializer, so that the state is made when the
// program is built: a shell search, which never takes the terminal, then
// runs no code for it at its start and leaves its pages alone.
struct terminal_state {
    volatile sig_atomic_t active = 0;
    struct termios orig = {};
    unsigned char front[CON_ROWS * CON_COLS * 2] = {};
    bool front_valid = false;    // front holds what the terminal shows
    bool small_shown = false;    // the "too small" notice is on screen
    int cols = CON_COLS, rows = CON_ROWS;
    int cursor_col = 0, cursor_row = 0; // where present left the cursor
    bool exit_hooked = false;
    struct termios raw = {};     // the finder's own settings
    struct sigaction old_int = {}, old_term = {}, old_hup = {}, old_quit = {}, old_winch = {}, old_tstp = {},
        old_cont = {};
};

terminal_state ts;
volatile sig_atomic_t resized = 1;
// Set by the signal handlers, acted on by present in the program's own
// flow: a stop asked for from outside (SIGTSTP), and a continue after any
// stop (SIGCONT), after which the terminal may have been set otherwise
// and shows the shell's screen.
volatile sig_atomic_t stop_wanted = 0;
volatile sig_atomic_t continued = 0;

// What the finder's screen takes and gives back: the alternate screen, no
// automatic wrap (the last cell of the screen must not scroll it).
const char TAKE[] = "\x1b[?1049h\x1b[?7l\x1b[H\x1b[2J";
const char BACK[] = "\x1b[0m\x1b[?25h\x1b[?7h\x1b[?1049l";

// Output is gathered here and written in one go.
char out[96 * 1024];
std::size_t nout = 0;

// The ANSI colour of each PC colour (PC order is blue, green, red bits).
const int ansi_colour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

void write_all(const char *p, std::size_t n)
{
    while (n > 0) {
        ssize_t r = write(STDOUT_FILENO, p, n);
        if (r < 0) {
            if (errno == EINTR)
                continue;
            return; // the terminal is gone; nothing more to show
        }
        p += r;
        n -= static_cast<std::size_t>(r);
    }
}

void flush_out()
{
    write_all(out, nout);
    nout = 0;
}

void emit(const char *s, std::size_t n)
{
    if (nout + n > sizeof out)
        flush_out();
    std::memcpy(out + nout, s, n);
    nout += n;
}

void emits(const char *s)
{
    emit(s, std::strlen(s));
}

void emit_sgr(unsigned char a)
{
    char buf[32];
    int n;
    if (directvideo) {
        int fg = ansi_colour[a & 7] + ((a & 8) ? 90 : 30);
        int bg = ansi_colour[(a >> 4) & 7] + 40;
        n = std::snprintf(buf, sizeof buf, "\x1b[0;%d;%d%sm", fg, bg, (a & 0x80) ? ";5" : "");
    } else {
        // No colour: a light background becomes reverse video.
        n = std::snprintf(buf, sizeof buf, "\x1b[0%s%s%sm", (a & 0x70) ? ";7" : "", (a & 8) ? ";1" : "",
                          (a & 0x80) ? ";5" : "");
    }
    emit(buf, static_cast<std::size_t>(n));
}

// The compatibility rendering's stand-in for a PC character.
char ascii_glyph(unsigned char c)
{
    if (c >= 0x20 && c < 0x7F)
        return static_cast<char>(c);
    switch (c) {
    case 0xB3: case 0xBA: return '|';
    case 0xC4: case 0xCD: return '-';
    case 0xB0: case 0xB1: case 0xB2: case 0xDB: return '#';
    case 0xDC: case 0xDF: case 0xFE: return '#';
    case 0x00: case 0xFF: return ' ';
    default:
        if (c >= 0xB4 && c <= 0xDA)
            return '+'; // corners and junctions of the box characters
        return '?';
    }
}

void emit_glyph(unsigned char c)
{
    if (!directvideo) {
        char g = ascii_glyph(c);
        emit(&g, 1);
        return;
    }
    char buf[4];
    int n = c == 0xFF ? (buf[0] = ' ', 1) : cp437_utf8(c, buf);
    emit(buf, static_cast<std::size_t>(n));
}

void emit_goto(int col, int row)
{
    char buf[24];
    int n = std::snprintf(buf, sizeof buf, "\x1b[%d;%dH", row, col);
    emit(buf, static_cast<std::size_t>(n));
}

void query_size()
{
    struct winsize ws;
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0) {
        ts.cols = ws.ws_col;
        ts.rows = ws.ws_row;
    }
}

// The terminal row that shows console row `row`, or 0 for none: on a
// terminal of 24 rows, row 24 is left out and row 25 moves up.
int shown_row(int row)
{
    if (ts.rows >= CON_ROWS)
        return row;
    if (row == CON_ROWS - 1)
        return 0;
    return row == CON_ROWS ? CON_ROWS - 1 : row;
}

void present_small()
{
    if (ts.small_shown)
        return;
    char msg[400];
    std::snprintf(msg, sizeof msg,
                  "\x1b[0m\x1b[2J\x1b[H\x1b[?25lqvf needs a terminal of at least %d x %d;"
                  "\r\nthis one is %d x %d. Please make it larger."
                  "\r\n"
                  "\r\nCtrl-C quits. ESC quits from the word mask;"
                  "\r\nin a window or a listing it closes that first."
                  "\r\nOther keys are ignored while this shows.",
                  CON_COLS, CON_ROWS - 1, ts.cols, ts.rows);
    emits(msg);
    flush_out();
    ts.small_shown = true;
}

void suspend();

void present()
{
    if (!ts.active)
        return;
    if (stop_wanted)
        suspend();
    if (continued) {
        // Back from a stop: the finder's settings and screen again, every
        // cell drawn anew from the console's.
        continued = 0;
        tcsetattr(STDIN_FILENO, TCSADRAIN, &ts.raw);
        write_all(TAKE, sizeof TAKE - 1);
        resized = 1;
    }
    if (resized) {
        resized = 0;
        query_size();
        ts.front_valid = false;
        ts.small_shown = false;
    }
    if (ts.cols < CON_COLS || ts.rows < CON_ROWS - 1) {
        kb_screen_hidden(1);
        present_small();
        return;
    }
    kb_screen_hidden(0);
    // The cursor is hidden where the terminal has no row for it (the
    // finder never leaves it on row 24, but a 24-row terminal must not put
    // it on the status line instead).
    int want_col = con_cursor_col(), want_row = shown_row(con_cursor_row());
    // Nothing to send when no cell changed and the cursor stayed: the page
    // prompt asks for the screen every time it polls the keyboard. The
    // front buffer takes the row a short terminal leaves out as well, so
    // that it compares equal.
    if (ts.front_valid && ts.cursor_col == want_col && ts.cursor_row == want_row &&
        std::memcmp(ts.front, con_screen, sizeof ts.front) == 0)
        return;
    emits("\x1b[?25l");
    if (!ts.front_valid)
        emits("\x1b[0m\x1b[2J");
    int cur_col = -1, cur_row = -1; // where the terminal's cursor is
    int cur_attr = -1;
    for (int row = 1; row <= CON_ROWS; row++) {
        int trow = shown_row(row);
        for (int col = 1; col <= CON_COLS; col++) {
            int i = ((row - 1) * CON_COLS + (col - 1)) * 2;
            unsigned char c = con_screen[i], a = con_screen[i + 1];
            if (ts.front_valid && ts.front[i] == c && ts.front[i + 1] == a)
                continue;
            ts.front[i] = c;
            ts.front[i + 1] = a;
            if (trow == 0)
                continue;
            if (col != cur_col || trow != cur_row)
                emit_goto(col, trow);
            if (a != cur_attr)
                emit_sgr(a);
            emit_glyph(c);
            cur_attr = a;
            cur_col = col + 1;
            cur_row = trow;
        }
    }
    ts.front_valid = true;
    emits("\x1b[0m");
    ts.cursor_col = want_col;
    ts.cursor_row = want_row;
    if (want_row != 0) {
        emit_goto(want_col, want_row);
        emits("\x1b[?25h");
    }
    flush_out();
}

void on_break(int)
{
    kb_interrupt();
}

void on_resize(int)
{
    resized = 1;
}

void on_tstp(int)
{
    stop_wanted = 1;
}

void on_cont(int)
{
    continued = 1;
}

// Stop as the terminal's Ctrl-Z stops a program: the terminal given back
// first, then the whole job stopped (a script that started the finder
// too), so that the shell gets the terminal. Once continued, present takes
// the terminal again and draws the whole screen. A job without job
// control (an orphaned process group) is not stopped, and goes on at once.
void suspend()
{
    stop_wanted = 0;
    if (!ts.active)
        return;
    write_all(BACK, sizeof BACK - 1);
    tcsetattr(STDIN_FILENO, TCSADRAIN, &ts.orig);
    struct sigaction dfl, mine;
    std::memset(&dfl, 0, sizeof dfl);
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(SIGTSTP, &dfl, &mine);
    kill(0, SIGTSTP);
    sigaction(SIGTSTP, &mine, nullptr);
    continued = 1;
}

// Termination: put the terminal back, then die of the signal as if nothing
// had caught it, so the parent sees why the program ended.
void on_fatal(int sig)
{
    term_restore();
    signal(sig, SIG_DFL);
    raise(sig);
}

void catch_signal(int sig, void (*fn)(int), struct sigaction *old)
{
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = fn;
    sigemptyset(&sa.sa_mask);
    sigaction(sig, &sa, old);
}

void at_exit()
{
    term_restore();
}

// ---- The terminal's description ----------------------------------------------

// A compiled terminfo entry, as term(5) describes it. Integers are
// little-endian; a number or string offset of -1 (or -2) means the
// capability is absent.
//
//   OFFSET  SIZE  DESCRIPTION
//   0       2     magic: 0432 octal (numbers of 16 bits) or 01036 (32 bits)
//   2       2     size of the names section
//   4       2     number of booleans, one byte each
//   6       2     number of numbers
//   8       2     number of string offsets, 16 bits each
//   10      2     size of the string table
//   12      ...   names; booleans; a pad byte when the offset is odd;
//                 numbers; string offsets; the string table
//
// Two capabilities matter here: the number "colors" (number 13) and the
// string "acsc" (string 146), the terminal's line-drawing characters.
constexpr int TI_MAGIC16 = 0432;
constexpr int TI_MAGIC32 = 01036;
constexpr int TI_COLORS = 13;
constexpr int TI_ACSC = 146;

// Read colors and whether acsc is set from the n bytes of an entry.
// Returns 1, or 0 when the bytes are not a whole entry.
int parse_entry(const unsigned char *e, long n, long *colors, bool *acsc)
{
    if (n < 12)
        return 0;
    int magic = get16(e);
    int nwidth = magic == TI_MAGIC16 ? 2 : magic == TI_MAGIC32 ? 4 : 0;
    long names = get16(e + 2), bools = get16(e + 4), nums = get16(e + 6), strs = get16(e + 8),
         table = get16(e + 10);
    if (nwidth == 0 || names < 0 || bools < 0 || nums < 0 || strs < 0 || table < 0)
        return 0;
    long at = 12 + names + bools;
    at += at & 1;
    long num_at = at;
    long str_at = num_at + nums * nwidth;
    long table_at = str_at + strs * 2;
    if (table_at + table > n)
        return 0;
    *colors = -1;
    if (TI_COLORS < nums)
        *colors = nwidth == 2 ? get16(e + num_at + TI_COLORS * 2) : get32(e + num_at + TI_COLORS * 4);
    *acsc = false;
    if (TI_ACSC < strs) {
        long off = get16(e + str_at + TI_ACSC * 2);
        *acsc = off >= 0 && off < table && e[table_at + off] != '\0';
    }
    return 1;
}

// Look for the entry of `name` in one terminfo directory, under the
// name's first letter or its hex code. Returns -1 when it is not there,
// else what parse_entry returns.
int entry_in(const std::string &dir, const char *name, long *colors, bool *acsc)
{
    if (dir.empty())
        return -1;
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02x", static_cast<unsigned char>(name[0]));
    for (const std::string &sub : {std::string(1, name[0]), std::string(hex)}) {
        int fd = open((dir + "/" + sub + "/" + name).c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            continue;
        static unsigned char entry[32768];
        long n = 0;
        for (;;) {
            ssize_t r = read(fd, entry + n, sizeof entry - static_cast<std::size_t>(n));
            if (r < 0 && errno == EINTR)
                continue;
            if (r <= 0 || (n += r) == static_cast<long>(sizeof entry))
                break;
        }
        close(fd);
        return parse_entry(entry, n, colors, acsc);
    }
    return -1;
}

// Find and read the entry of the terminal `name` where the terminal
// libraries look for it: $TERMINFO, ~/.terminfo, the directories of
// $TERMINFO_DIRS, then the system's. Returns 1 with its capabilities, or 0
// when there is none or the first one found cannot be read.
int read_entry(const char *name, long *colors, bool *acsc)
{
    if (std::strchr(name, '/') || name[0] == '.')
        return 0;
    int r = -1;
    if (const char *t = std::getenv("TERMINFO"))
        r = entry_in(t, name, colors, acsc);
    if (const char *h = std::getenv("HOME"); r < 0 && h && *h)
        r = entry_in(std::string(h) + "/.terminfo", name, colors, acsc);
    if (const char *list = std::getenv("TERMINFO_DIRS")) {
        std::string dirs = list;
        for (std::size_t from = 0; r < 0 && from <= dirs.size();) {
            std::size_t to = dirs.find(':', from);
            if (to == std::string::npos)
                to = dirs.size();
            r = entry_in(dirs.substr(from, to - from), name, colors, acsc);
            from = to + 1;
        }
    }
    for (const char *d : {"/etc/terminfo", "/lib/terminfo", "/usr/share/terminfo"})
        if (r < 0)
            r = entry_in(d, name, colors, acsc);
    return r > 0 ? 1 : 0;
}

const con_renderer terminal = {present, term_restore, suspend};

} // namespace

int term_start()
{
    if (ts.active)
        return 1;
    if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO))
        return 0;
    if (tcgetattr(STDIN_FILENO, &ts.orig) != 0)
        return 0;
    if (term_plain(std::getenv("TERM")))
        directvideo = 0;
    struct termios raw = ts.orig;
    raw.c_iflag &= ~static_cast<tcflag_t>(BRKINT | ICRNL | INPCK | ISTRIP | IXON);
    raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    raw.c_cflag |= CS8;
    raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON | IEXTEN | ISIG);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    if (tcsetattr(STDIN_FILENO, TCSAFLUSH, &raw) != 0)
        return 0;
    ts.raw = raw;
    ts.active = 1;
    write_all(TAKE, sizeof TAKE - 1);
    catch_signal(SIGINT, on_break, &ts.old_int);
    catch_signal(SIGTERM, on_fatal, &ts.old_term);
    catch_signal(SIGHUP, on_fatal, &ts.old_hup);
    catch_signal(SIGQUIT, on_fatal, &ts.old_quit);
    catch_signal(SIGWINCH, on_resize, &ts.old_winch);
    catch_signal(SIGTSTP, on_tstp, &ts.old_tstp);
    catch_signal(SIGCONT, on_cont, &ts.old_cont);
    stop_wanted = 0;
    continued = 0;
    if (!ts.exit_hooked) {
        std::atexit(at_exit);
        ts.exit_hooked = true;
    }
    resized = 1;
    ts.front_valid = false;
    con_attach(&terminal);
    kb_set_fd(STDIN_FILENO);
    return 1;
}

void term_restore()
{
    if (!ts.active)
        return;
    ts.active = 0;
    write_all(BACK, sizeof BACK - 1);
    tcsetattr(STDIN_FILENO, TCSADRAIN, &ts.orig);
    sigaction(SIGINT, &ts.old_int, nullptr);
    sigaction(SIGWINCH, &ts.old_winch, nullptr);
    sigaction(SIGTSTP, &ts.old_tstp, nullptr);
    sigaction(SIGCONT, &ts.old_cont, nullptr);
}

int term_plain(const char *term)
{
    if (!term || !*term || std::strcmp(term, "dumb") == 0)
        return 1;
    long colors;
    bool acsc;
    if (!read_entry(term, &colors, &acsc))
        return 0; // no description: keep the full rendering
    return colors < 8 || !acsc ? 1 : 0;
}
