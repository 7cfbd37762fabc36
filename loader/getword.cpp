// getword.cpp -- cut the input into words of letters.
//
// The input is text: accented letters count as their base letters (café is
// CAFE, Straße STRASSE), read from UTF-8 or Windows-1252 line by line as
// textfold (text/textfold.h) decides. Everything else separates words:
// ASCII non-letters (digits, apostrophes, hyphens, line ends), other
// scripts, symbols, bytes that are no text. A run longer than 24 letters,
// counted after folding, is no word of a grid (the word file holds none
// longer), and neither is any piece of it: the run is skipped whole.
//
// Reading. Plain ASCII is the same in every encoding, so it is taken from
// the stream a byte at a time, as it always was: a word ends as soon as the
// byte after it has arrived, and a pipe is never waited on for more. The
// first byte above 127 decides nothing by itself: the rest of its line,
// from that byte to the line end, is read into a buffer of our own and
// folded as a whole (the ASCII before it reads the same either way; a
// pipe is waited on for that line's end), and the words go on through the
// folded bytes. That buffer holds 64 KiB: a
// longer line (a file that is no text, without line ends) is folded in
// pieces of that size, each piece judged UTF-8 or Windows-1252 by itself,
// and a UTF-8 sequence that the end of a piece cuts is carried over to the
// next one whole. A word that runs across two pieces is one word.
//
// Control break. An input without letters (a device that never ends, a
// file of digits) gives the main loop no word at which to look at iflag,
// so a run of separators looks at it itself, byte by byte (and the folding
// of a long line, piece by piece): getword then returns an empty word, and
// the main loop stops the run.
#include "files.h"
#include "qvfl.h"
#include "textfold.h"
#include "wflayout.h"

#include <cstdio>
#include <cstring>
#include <poll.h>

int goodchar(int c)
{
    return c < 128 && ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) ? 1 : 0;
}

namespace {

constexpr std::size_t PIECE = 65536;

unsigned char raw[PIECE];              // the rest of a line, as read
char folded[2 * PIECE + 1];            // the same folded, and its line end
const char *fp = folded, *fe = folded; // folded bytes not taken yet
std::size_t carry = 0;                 // bytes at the start of raw kept for the next piece
bool more = false;                     // the folded bytes are a piece of a longer line
bool long_run = false;                 // in a run of more than 24 letters, passed over

char upper(int c)
{
    return static_cast<char>(c >= 'a' ? c - 'a' + 'A' : c);
}

// How many bytes at the end of the n bytes at p begin a UTF-8 sequence that
// goes on beyond them (0 to 3).
std::size_t unfinished(const unsigned char *p, std::size_t n)
{
    for (std::size_t k = 1; k <= 3 && k <= n; k++) {
        unsigned c = p[n - k];
        if ((c & 0xC0) == 0x80)
            continue; // a continuation byte: look further back
        std::size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        return len > k ? k : 0;
    }
    return 0;
}

// Read the rest of the current line, beginning with the byte c already
// read (or, with c -1, the next piece of a long line), fold it, and return
// its first folded byte; EOF when the input ends before anything that
// folds to a byte. A read error ends the line like the end of the input
// does, and the stream's error flag tells the caller which it was.
int fold_rest(int c)
{
    for (;;) {
        std::size_t n = carry;
        carry = 0;
        if (c >= 0)
            raw[n++] = static_cast<unsigned char>(c);
        bool eol = false;
        while (n < PIECE) {
            int d = getc_unlocked(infile);
            if (d == EOF)
                break;
            if (d == '\n') {
                eol = true;
                break;
            }
            raw[n++] = static_cast<unsigned char>(d);
        }
        more = n == PIECE;
        if (more) {
            carry = unfinished(raw, n);
            n -= carry;
        }
        std::size_t m = textfold(reinterpret_cast<const char *>(raw), n, folded);
        if (eol)
            folded[m++] = '\n';
        std::memmove(raw, raw + n, carry);
        fp = folded;
        fe = folded + m;
        if (m > 0)
            return static_cast<unsigned char>(*fp++);
        if (!more)
            return EOF; // the line ended with the input, and held only marks
        if (iflag)
            return ' '; // a long line of marks alone: let getword see the flag
        c = -1;
    }
}

// Where getword takes its bytes from, copied into its locals for the
// length of one call: the compiler keeps them in registers across the
// stream's reads, which it could not do for the module's variables.
struct source {
    const char *p, *e; // folded bytes not taken yet
    bool more;         // a long line goes on after them
    std::FILE *f;

    // The next byte of the folded input, or EOF.
    int next()
    {
        if (p != e)
            return static_cast<unsigned char>(*p++);
        int c;
        if (more) {
            c = fold_rest(-1);
        } else {
            c = getc_unlocked(f);
            if (c < 0x80)
                return c;
            c = fold_rest(c);
        }
        p = fp;
        e = fe;
        more = ::more;
        return c;
    }
};

} // namespace

bool getword_ready()
{
    if (fp != fe || more || carry)
        return true;
#ifdef __GLIBC__
    // Bytes in the stream's buffer: no system call for them.
    if (infile->_IO_read_ptr < infile->_IO_read_end)
        return true;
#endif
    // A stream without a file to ask is taken as ready: it never ends a
    // batch early.
    struct pollfd p = {pl_fileno(infile), POLLIN, 0};
    return p.fd < 0 || poll(&p, 1, 0) != 0;
}

void getword_reset()
{
    fp = fe = folded;
    carry = 0;
    more = false;
    long_run = false;
}

int getword(char *word)
{
    source in = {fp, fe, more, infile};
    for (;;) {
        int c;
        // The rest of a run too long to be a word. A run without end (a
        // file of letters alone) looks at the flag itself, as a run of
        // separators does, and goes on being passed over at the next call.
        if (long_run) {
            while ((c = in.next()) != EOF && goodchar(c))
                if (iflag) {
                    fp = in.p;
                    word[0] = '\0';
                    return 0;
                }
            long_run = false;
        }
        while ((c = in.next()) != EOF && !goodchar(c))
            if (iflag) {
                fp = in.p;
                word[0] = '\0';
                return 0;
            }
        if (c == EOF) {
            fp = in.p;
            word[0] = '\0';
            return -1;
        }
        int n = 0;
        word[n++] = upper(c);
        while ((c = in.next()) != EOF && goodchar(c) && n < WF_LONGEST)
            word[n++] = upper(c);
        word[n] = '\0';
        if (c == EOF || !goodchar(c)) {
            fp = in.p;
            return 0;
        }
        long_run = true; // a 25th letter
    }
}
