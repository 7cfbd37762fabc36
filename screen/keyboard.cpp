// keyboard.cpp -- terminal bytes to PC key codes, without echo.
//
// Called by the finder's entry routines and page prompt; reads the input
// descriptor with poll and read, asks the console to show the screen before
// it waits, and decodes with kb_decode. The PC scan codes are in keyboard.h.
#include "keyboard.h"

#include "console.h"
#include "cp437.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <unistd.h>

namespace {

// How long an ESC waits for the rest of a sequence, unless ESCDELAY says
// otherwise. A terminal sends Alt-letter and the cursor keys in one write,
// so locally the bytes come together; 100 ms leaves room for a connection
// or a busy machine that delivers them in parts, and is still too short
// for a person to press ESC and then a letter, so ESC on its own answers
// at once to the eye. Whoever wants to type ESC and the letter for Alt
// sets ESCDELAY (milliseconds, as curses programs read it) to 300 or more.
constexpr int ESC_DELAY_DEFAULT = 100;
constexpr int ESC_DELAY_MAX = 10000;

// Every member has an initializer, so that the state is made when the
// program is built: a shell search, which never reads a key, then runs no
// code for it at its start and leaves its pages alone.
struct keyboard_state {
    int fd = 0;
    bool eof = false;
    unsigned char raw[1024] = {}; // bytes read, not decoded yet
    int nraw = 0;
    unsigned char keys[64] = {}; // decoded codes, not read yet
    int khead = 0, ktail = 0;
    int esc_delay = -1;  // milliseconds; -1 until ESCDELAY has been read
    bool hidden = false; // the screen is not shown: only ESC and Ctrl-C count
};

keyboard_state ks;
volatile sig_atomic_t kb_break = 0;

// Scan codes of Alt-A to Alt-Z, as the PC keyboard numbers its keys.
const unsigned char alt_letter[26] = {30, 48, 46, 32, 18, 33, 34, 35, 23, 36, 37, 38, 50,
                                      49, 24, 25, 16, 19, 31, 20, 22, 47, 17, 45, 21, 44};

int key_room()
{
    return static_cast<int>(sizeof ks.keys) - (ks.ktail - ks.khead);
}

void put_key(int c)
{
    if (key_room() == 0)
        return; // only a break can get here with the queue full
    if (ks.ktail == static_cast<int>(sizeof ks.keys)) {
        std::memmove(ks.keys, ks.keys + ks.khead, static_cast<std::size_t>(ks.ktail - ks.khead));
        ks.ktail -= ks.khead;
        ks.khead = 0;
    }
    ks.keys[ks.ktail++] = static_cast<unsigned char>(c);
}

bool have_key()
{
    return ks.khead < ks.ktail;
}

// The key of a CSI sequence "ESC [ params final", or -1 when it has none.
int csi_key(const unsigned char *p, int np, unsigned char fin)
{
    int first = 0;
    for (int i = 0; i < np && p[i] >= '0' && p[i] <= '9'; i++)
        first = first * 10 + (p[i] - '0');
    switch (fin) {
    case 'A': return KB_UP;
    case 'B': return KB_DOWN;
    case 'C': return KB_RIGHT;
    case 'D': return KB_LEFT;
    case 'H': return KB_HOME;
    case 'F': return KB_END;
    case 'P': return KB_F1;
    case 'Q': return KB_F1 + 1;
    case 'R': return KB_F1 + 2;
    case 'S': return KB_F1 + 3;
    case '~':
        switch (first) {
        case 1: case 7: return KB_HOME;
        case 2: return KB_INS;
        case 3: return KB_DEL;
        case 4: case 8: return KB_END;
        case 5: return KB_PGUP;
        case 6: return KB_PGDN;
        case 11: case 12: case 13: case 14: case 15: return KB_F1 + first - 11;
        case 17: case 18: case 19: case 20: case 21: return KB_F1 + 5 + first - 17;
        default: return -1;
        }
    default:
        return -1;
    }
}

int utf8_len(unsigned char b)
{
    if (b >= 0xC2 && b <= 0xDF)
        return 2;
    if (b >= 0xE0 && b <= 0xEF)
        return 3;
    if (b >= 0xF0 && b <= 0xF4)
        return 4;
    return 1;
}

// Read what the input has, waiting up to ms (-1: for ever). Returns false
// when the wait was cut short by a signal, so that the caller looks again.
bool fill(int ms)
{
    if (ks.eof || ks.nraw == static_cast<int>(sizeof ks.raw))
        return true;
    if (ks.fd < 0) {
        ks.eof = true;
        return true;
    }
    struct pollfd pfd = {ks.fd, POLLIN, 0};
    int r = poll(&pfd, 1, ms);
    if (r < 0)
        return errno != EINTR;
    if (r == 0)
        return true;
    ssize_t got = read(ks.fd, ks.raw + ks.nraw, sizeof ks.raw - static_cast<std::size_t>(ks.nraw));
    if (got > 0)
        ks.nraw += static_cast<int>(got);
    else if (got == 0 || (errno != EINTR && errno != EAGAIN))
        ks.eof = true; // the terminal went away
    return true;
}

// Decode the raw bytes into keys; with `final` even an unfinished sequence.
void decode(bool final)
{
    int used = 0;
    // Keys beyond the room in the key queue stay raw until they are read:
    // pasted text is delivered whole, however long.
    while (used < ks.nraw && key_room() >= 4) {
        // Ctrl-Z is no key: it suspends the program, as the terminal's
        // own Ctrl-Z would outside raw mode, and the screen comes back
        // when the program is continued.
        if (ks.raw[used] == 0x1A) {
            used++;
            con_suspend();
            continue;
        }
        unsigned char out[4];
        int nout = 0;
        int r = kb_decode(ks.raw + used, ks.nraw - used, final, out, &nout);
        if (r == 0)
            break;
        // Keys typed at a screen the user cannot see are dropped, but for
        // the two that get the user out: ESC and Ctrl-C.
        bool keep = !ks.hidden || ks.raw[used] == 0x03 || (nout == 1 && out[0] == 27);
        used += r;
        for (int i = 0; keep && i < nout; i++)
            put_key(out[i]);
    }
    std::memmove(ks.raw, ks.raw + used, static_cast<std::size_t>(ks.nraw - used));
    ks.nraw -= used;
}

// The ESC delay: ESCDELAY when it is a number of milliseconds from 0 to
// ESC_DELAY_MAX, else the default.
int esc_delay()
{
    if (ks.esc_delay < 0) {
        ks.esc_delay = ESC_DELAY_DEFAULT;
        const char *e = std::getenv("ESCDELAY");
        if (e && *e) {
            char *end;
            long v = std::strtol(e, &end, 10);
            if (*end == '\0' && v >= 0 && v <= ESC_DELAY_MAX)
                ks.esc_delay = static_cast<int>(v);
        }
    }
    return ks.esc_delay;
}

// Decode what has come; a sequence left unfinished waits up to the ESC
// delay for the rest (a signal does not cut the wait short) and is then
// taken as it stands.
void settle()
{
    if (kb_break) {
        kb_break = 0;
        put_key(0);
        put_key(KB_ALT_X);
    }
    decode(false);
    if (!have_key() && ks.nraw > 0) {
        using clock = std::chrono::steady_clock;
        auto until = clock::now() + std::chrono::milliseconds(esc_delay());
        while (!have_key() && ks.nraw > 0 && !ks.eof && !kb_break) {
            auto left = std::chrono::ceil<std::chrono::milliseconds>(until - clock::now()).count();
            if (left <= 0)
                break;
            int had = ks.nraw;
            fill(static_cast<int>(left));
            if (ks.nraw == had && ks.nraw == static_cast<int>(sizeof ks.raw))
                break; // no room to read into: the sequence cannot grow
            decode(false);
        }
        if (!have_key() && ks.nraw > 0)
            decode(true);
    }
    if (!have_key() && ks.eof && ks.nraw == 0) {
        put_key(0);
        put_key(KB_ALT_X);
    }
}

} // namespace

int kb_decode(const unsigned char *in, int n, bool final, unsigned char *out, int *outn)
{
    *outn = 0;
    unsigned char b = in[0];
    if (b == 0x1B) {
        if (n == 1) {
            if (!final)
                return 0;
            out[(*outn)++] = 27;
            return 1;
        }
        unsigned char c = in[1];
        if (c == '[' || c == 'O') {
            // "ESC [ [ A" to "ESC [ [ E" are F1 to F5 on the Linux console.
            if (c == '[' && n >= 3 && in[2] == '[') {
                if (n == 3) {
                    if (!final)
                        return 0;
                    out[(*outn)++] = 27;
                    return 1;
                }
                if (in[3] >= 'A' && in[3] <= 'E') {
                    out[(*outn)++] = 0;
                    out[(*outn)++] = static_cast<unsigned char>(KB_F1 + in[3] - 'A');
                }
                return 4;
            }
            int i = 2;
            while (i < n && in[i] >= 0x20 && in[i] <= 0x3F)
                i++; // parameters and intermediates
            if (i == n) {
                if (!final)
                    return 0;
                out[(*outn)++] = 27; // an ESC and then ordinary keys
                return 1;
            }
            if (in[i] < 0x40 || in[i] > 0x7E) {
                out[(*outn)++] = 27; // not a sequence after all
                return 1;
            }
            int k = csi_key(in + 2, i - 2, in[i]);
            if (k >= 0) {
                out[(*outn)++] = 0;
                out[(*outn)++] = static_cast<unsigned char>(k);
            }
            return i + 1;
        }
        unsigned char l = static_cast<unsigned char>(c | 0x20);
        if (l >= 'a' && l <= 'z') {
            out[(*outn)++] = 0;
            out[(*outn)++] = alt_letter[l - 'a'];
            return 2;
        }
        if (c >= '1' && c <= '9') {
            out[(*outn)++] = 0;
            out[(*outn)++] = static_cast<unsigned char>(120 + c - '1');
            return 2;
        }
        if (c == '0') {
            out[(*outn)++] = 0;
            out[(*outn)++] = 129;
            return 2;
        }
        out[(*outn)++] = 27; // ESC, then whatever follows on its own
        return 1;
    }
    if (b == '\r' || b == '\n') {
        out[(*outn)++] = 13;
        return 1;
    }
    if (b == 0x7F || b == 0x08) {
        out[(*outn)++] = 8;
        return 1;
    }
    if (b == 0x03) { // Ctrl-C ends the program as Alt-X does
        out[(*outn)++] = 0;
        out[(*outn)++] = KB_ALT_X;
        return 1;
    }
    if (b == 0x00) { // Ctrl-@ is an extended key on the PC, never a bare 0
        out[(*outn)++] = 0;
        out[(*outn)++] = 3;
        return 1;
    }
    if (b < 0x80) {
        out[(*outn)++] = b;
        return 1;
    }
    // A UTF-8 character: its PC code if it has one, else nothing.
    int len = utf8_len(b);
    if (len == 1)
        return 1;
    if (n < len) {
        for (int i = 1; i < n; i++)
            if ((in[i] & 0xC0) != 0x80)
                return i;
        return final ? n : 0;
    }
    unsigned cp = b & (0x7F >> len);
    for (int i = 1; i < len; i++) {
        if ((in[i] & 0xC0) != 0x80)
            return i;
        cp = (cp << 6) | (in[i] & 0x3F);
    }
    int pc = cp437_from_unicode(cp);
    if (pc >= 0)
        out[(*outn)++] = static_cast<unsigned char>(pc);
    return len;
}

int kb_getch()
{
    for (;;) {
        settle();
        if (have_key())
            return ks.keys[ks.khead++];
        con_present();
        fill(-1);
    }
}

int kb_kbhit()
{
    con_present();
    fill(0);
    settle();
    return have_key() ? 1 : 0;
}

void kb_idle(int ms)
{
    if (have_key() || ks.nraw > 0 || kb_break)
        return;
    fill(ms);
}

void kb_set_fd(int fd)
{
    ks.fd = fd;
    ks.eof = false;
    ks.esc_delay = -1; // read ESCDELAY again
}

void kb_screen_hidden(int hidden)
{
    ks.hidden = hidden != 0;
}

void kb_feed(const char *bytes, int n)
{
    int room = static_cast<int>(sizeof ks.raw) - ks.nraw;
    if (n > room)
        n = room;
    std::memcpy(ks.raw + ks.nraw, bytes, static_cast<std::size_t>(n));
    ks.nraw += n;
}

void kb_flush()
{
    ks.nraw = 0;
    ks.khead = ks.ktail = 0;
    kb_break = 0;
}

void kb_interrupt()
{
    kb_break = 1;
}
