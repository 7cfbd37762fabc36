// qvsearch.cpp -- the shell searches' command line: read it, compile every
// search, open the word file and print the words that fit.
//
// qvs_main (from main in qvf.cpp) reads the command line, compiles every
// search before anything is printed (qvpattern.cpp), opens the word file
// (qvwords.cpp) and answers the searches one after the other. Each search
// looks only at the groups of the lengths it can fit, and a group is
// checked once, at its first use; a file cut under the mapping is caught
// (qvs_guard). The messages of all three files are made here (msg).
#include "qvsearchint.h"

#include "heap.h"
#include "qvf.h"
#include "version.h"
#include "qvmeans.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

char qvs_msg[1024];
const char *qvs_noterminal =
    "qvf: the full-screen finder needs a terminal on its standard input and output.\n"
    "To search from the shell, give a mask or a search: qvf 'C*T', qvf -a LISTEN,\n"
    "qvf -e 'XO.*' (qvf --help tells more).\n";

// ---- Messages ------------------------------------------------------------------

// fmt is one of the finder's literals (checked where msg is called), and
// not one the compiler can see here.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
void msg(const char *fmt, const char *a, const char *b)
{
    constexpr std::size_t room = sizeof qvs_msg - 1;
    std::size_t need = static_cast<std::size_t>(std::snprintf(nullptr, 0, fmt, a, b));
    std::size_t len = std::strlen(a);
    if (need <= room || need - room + 3 + 16 > len) { // fits, or too little of a would be left
        std::snprintf(qvs_msg, sizeof qvs_msg, fmt, a, b);
        return;
    }
    std::size_t keep = len - (need - room) - 3;
    auto inside = [](char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }; // a UTF-8 continuation
    std::size_t head = keep / 2, tail = len - (keep - keep / 2);
    while (head > 0 && inside(a[head]))
        head--;
    while (tail < len && inside(a[tail]))
        tail++;
    char shortened[sizeof qvs_msg];
    std::memcpy(shortened, a, head);
    std::memcpy(shortened + head, "...", 3);
    std::memcpy(shortened + head + 3, a + tail, len - tail + 1);
    std::snprintf(qvs_msg, sizeof qvs_msg, fmt, shortened, b);
}
#pragma GCC diagnostic pop

// ---- The command line ---------------------------------------------------------------

namespace {

bool fullscreen_arg(const char *a)
{
    if (a[0] != '-')
        return false;
    if (a[1] == 'p' || a[1] == 'P')
        return true;
    return (a[1] == 'n' || a[1] == 'N') && (a[2] == 'd' || a[2] == 'D') && (a[3] == 'v' || a[3] == 'V') &&
           a[4] == '\0';
}

int fail(const char *text)
{
    std::fprintf(stderr, "qvf: %s\n", text);
    return 8;
}

// What the command line asks for.
struct request {
    qvs_query *qs;       // the searches, compiled as they come
    char *letters;       // the option letter of each search, 0 for a mask (for its header)
    int nq;
    int count_only;      // -c
    int headers;         // -H
    int one_a_line;      // -1
    int help, version;
    int lo, hi;          // -l
    const char *lengths; // -l's value as given, nullptr without -l
    const char *wpath;   // -w, nullptr without it
    qvm_request means;   // -m, -d, -v, --list-only
};

// An option, short (-a LISTEN, -aLISTEN) and long (--anagram LISTEN,
// --anagram=LISTEN). Short ones without a value may be run together
// (-cl5). An option is one entry of the table below: what it is called,
// what its value is called in the help (nullptr: it takes none), what it
// does with the value, and its help.
struct option {
    char letter;       // 0: only the long name
    const char *name;
    const char *value;
    int kind;          // the search it adds (a qvs_kind), -1 for none
    int (*set)(request *rq, const option *o, const char *val); // 1, or -1 with the reason in qvs_msg
    const char *help;  // its lines, after the first each a line of its own
};

// Compile the search text of the given kind into the next query. The one
// place where a pattern argument is folded. 1, or -1 (the reason in qvs_msg).
int add_search(request *rq, int kind, char letter, const char *text)
{
    char *folded = qvs_fold(text, kind == QVS_REGEX);
    if (!folded) {
        std::snprintf(qvs_msg, sizeof qvs_msg, "no memory for the searches");
        return -1;
    }
    int r = qvs_compile(kind, folded, text, &rq->qs[rq->nq]);
    pl_free(folded);
    if (r < 0)
        return -1;
    rq->letters[rq->nq++] = letter;
    return 1;
}

int search_option(request *rq, const option *o, const char *val)
{
    return add_search(rq, o->kind, o->letter, val);
}

// "N" or "MIN-MAX", numbers of at most three digits. 1, or -1.
int parse_lengths(const char *s, int *lo, int *hi)
{
    int v[2] = {0, 0};
    int k = 0;
    for (const char *p = s;; p++) {
        const char *start = p;
        while (*p >= '0' && *p <= '9' && p - start < 3)
            v[k] = v[k] * 10 + (*p++ - '0');
        if (p == start || (*p != '\0' && *p != '-'))
            return -1;
        if (*p == '\0')
            break;
        if (++k == 2)
            return -1;
    }
    *lo = v[0];
    *hi = k == 1 ? v[1] : v[0];
    return 1;
}

// A length that no word can have would answer nothing and look like a
// search that found nothing: it is refused, as is a second -l, which would
// say nothing of which lengths were meant.
int set_lengths(request *rq, const option *, const char *val)
{
    if (rq->lengths) {
        msg("the lengths are given twice, as -l %s and as -l %s: give them once", rq->lengths, val);
        return -1;
    }
    if (parse_lengths(val, &rq->lo, &rq->hi) < 0) {
        msg("bad lengths '%s' for -l: give N or MIN-MAX", val);
        return -1;
    }
    if (rq->lo < WF_SHORTEST || rq->hi > QVS_MAXWORD) {
        msg("bad lengths '%s' for -l: words have 2 to 24 letters", val);
        return -1;
    }
    if (rq->lo > rq->hi) {
        msg("bad lengths '%s' for -l: MIN is more than MAX", val);
        return -1;
    }
    rq->lengths = val;
    return 1;
}

int set_words(request *rq, const option *, const char *val)
{
    if (rq->wpath) {
        msg("two word files are given, -w %s and -w %s: one is searched", rq->wpath, val);
        return -1;
    }
    rq->wpath = val;
    return 1;
}

const option OPTIONS[] = {
    {'a', "anagram", "LETTERS", QVS_ANAGRAM, search_option,
     "anagrams: words of exactly these letters;\n"
     "* ? . _ are blanks, standing for any letter"},
    {'s', "spell", "LETTERS", QVS_SPELL, search_option,
     "words of two letters or more spelled from these\n"
     "letters, each used at most as often as given;\n"
     "blanks as for -a"},
    {'e', "regex", "REGEX", QVS_REGEX, search_option,
     "words that the extended regular expression\n"
     "matches whole, ignoring case"},
    {'l', "length", "N|MIN-MAX", -1, set_lengths, "only words of these lengths (2 to 24)"},
    {'c', "count", nullptr, -1,
     [](request *rq, const option *, const char *) { return rq->count_only = 1; },
     "print only the number of words, a line for each\n"
     "search"},
    {'w', "words", "FILE", -1, set_words,
     "the word file; by default ./words, else\n"
     "$QVF_HOME/words, else ~/.qvf/words"},
    {'m', "means", "CLUE", -1,
     [](request *rq, const option *, const char *val) { return rq->means.clue = val, 1; },
     "only the words related to the clue in the\n"
     "meanings database, closest first: its synonyms,\n"
     "then words one and two steps away (kinds,\n"
     "instances, broader terms, members, parts, ...)"},
    {'v', "verbose", nullptr, -1,
     [](request *rq, const option *, const char *) { return rq->means.verbose = 1; },
     "with -m: how each word is related to the clue,\n"
     "and its gloss"},
    {0, "list-only", nullptr, -1,
     [](request *rq, const option *, const char *) { return rq->means.list_only = 1; },
     "with -m: only the words of the word file"},
    {'d', "define", "WORD", -1,
     [](request *rq, const option *, const char *val) { return rq->means.define = val, 1; },
     "the senses of a word, numbered, with their\n"
     "glosses"},
    {'H', "headers", nullptr, -1,
     [](request *rq, const option *, const char *) { return rq->headers = 1; },
     "a header line before each search's words, also\n"
     "into a pipe or a file"},
    {'1', "one", nullptr, -1,
     [](request *rq, const option *, const char *) { return rq->one_a_line = 1; },
     "one word a line, also on a terminal"},
    {'h', "help", nullptr, -1,
     [](request *rq, const option *, const char *) { return rq->help = 1; }, "this text"},
    {0, "version", nullptr, -1,
     [](request *rq, const option *, const char *) { return rq->version = 1; }, "the version"},
};

const char USAGE_HEAD[] =
    "usage: qvf [-ndv] [-p<path>]\n"
    "       qvf [OPTION]... SEARCH...\n"
    "\n"
    "Without a search the finder starts full-screen on the word file \"words\"\n"
    "in the current directory (a terminal of 80 x 24 or more):\n"
    "  -ndv                  frames and shades in plain ASCII, no colour\n"
    "  -p<path>              the printer: the file or device listings are\n"
    "                        copied to (default qvf.prn)\n"
    "\n"
    "With searches it draws no screen and prints the words that fit, by\n"
    "length and then alphabetically: in columns on a terminal, one a line\n"
    "into a pipe or a file. Several searches are answered in turn, on a\n"
    "terminal each under a header line. A search is a mask, or -a, -s or -e\n"
    "below:\n"
    "  MASK                  as long as the word: a letter matches itself,\n"
    "                        * ? . _ any letter, [ABC] one of these, [A-F] a\n"
    "                        range, [^ABC] or [!ABC] any other letter, @ a\n"
    "                        vowel (AEIOU), # a consonant; % any run of\n"
    "                        letters, none or more: CAT% or %ING\n";

const char USAGE_TAIL[] = "\n"
                          "Exit status: 0 when words were found, 1 when none, 8 on an error.\n";

// Where the help of an option begins; a longer name and value put it on
// the next line.
constexpr int HELP_COLUMN = 24;

void put_usage()
{
    std::fputs(USAGE_HEAD, stdout);
    for (const option &o : OPTIONS) {
        char left[64];
        int n = o.letter ? std::snprintf(left, sizeof left, "  -%c, --%s", o.letter, o.name)
                         : std::snprintf(left, sizeof left, "      --%s", o.name);
        if (o.value)
            n += std::snprintf(left + n, sizeof left - static_cast<std::size_t>(n), " %s", o.value);
        std::fputs(left, stdout);
        if (n + 2 > HELP_COLUMN) {
            std::putchar('\n');
            n = 0;
        }
        for (const char *p = o.help; *p;) {
            const char *e = std::strchr(p, '\n');
            int len = e ? static_cast<int>(e - p) : static_cast<int>(std::strlen(p));
            std::printf("%*s%.*s\n", HELP_COLUMN - n, "", len, p);
            n = 0;
            p += len + (e ? 1 : 0);
        }
    }
    std::fputs(USAGE_TAIL, stdout);
}

const option *by_letter(char c)
{
    for (const option &o : OPTIONS)
        if (o.letter == c)
            return &o;
    return nullptr;
}

// The option called by the n characters at name.
const option *by_name(const char *name, std::size_t n)
{
    for (const option &o : OPTIONS)
        if (std::strlen(o.name) == n && std::strncmp(o.name, name, n) == 0)
            return &o;
    return nullptr;
}

// Read the command line into *rq: every search compiled, every option
// set. Returns -1, or the exit status of an error (its message printed).
int read_args(int argc, char **argv, request *rq)
{
    bool options = true;
    for (int i = 1; i < argc; i++) {
        const char *a = argv[i];
        if (options && std::strcmp(a, "--") == 0) {
            options = false;
            continue;
        }
        if (!options || a[0] != '-' || a[1] == '\0') {
            if (add_search(rq, QVS_MASK, 0, a) < 0)
                return fail(qvs_msg);
            continue;
        }
        if (a[1] == '-') {
            const char *name = a + 2;
            const char *eq = std::strchr(name, '=');
            const option *o = by_name(name, eq ? static_cast<std::size_t>(eq - name) : std::strlen(name));
            if (!o) {
                msg("unknown option %s (qvf --help tells more)", a);
                return fail(qvs_msg);
            }
            char shown[32];
            std::snprintf(shown, sizeof shown, "--%s", o->name);
            const char *val = nullptr;
            if (o->value) {
                val = eq ? eq + 1 : i + 1 < argc ? argv[++i] : nullptr;
                if (!val) {
                    msg("the option %s needs a value (qvf --help tells more)", shown);
                    return fail(qvs_msg);
                }
            } else if (eq) {
                msg("the option %s takes no value, but was given '%s'", shown, eq + 1);
                return fail(qvs_msg);
            }
            if (o->set(rq, o, val) < 0)
                return fail(qvs_msg);
            continue;
        }
        for (int j = 1; a[j]; j++) {
            const option *o = by_letter(a[j]);
            char shown[3] = {'-', a[j], '\0'};
            if (!o) {
                if (fullscreen_arg(a))
                    msg("%s is an option of the full-screen finder; it takes no searches", a);
                else
                    msg("unknown option %s (qvf --help tells more)", shown);
                return fail(qvs_msg);
            }
            if (!o->value) {
                if (o->set(rq, o, nullptr) < 0)
                    return fail(qvs_msg);
                continue;
            }
            const char *val = a[j + 1] ? a + j + 1 : i + 1 < argc ? argv[++i] : nullptr;
            if (!val) {
                msg("the option %s needs a value (qvf --help tells more)", shown);
                return fail(qvs_msg);
            }
            if (o->set(rq, o, val) < 0)
                return fail(qvs_msg);
            break;
        }
    }
    return -1;
}

// The width of the terminal on standard output: what it says, else
// $COLUMNS, else 80.
int terminal_width()
{
    struct winsize ws;
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0)
        return ws.ws_col;
    const char *c = std::getenv("COLUMNS");
    if (c && *c >= '1' && *c <= '9') {
        char *end;
        long v = std::strtol(c, &end, 10);
        if (*end == '\0' && v > 0)
            return v < 10000 ? static_cast<int>(v) : 10000;
    }
    return 80;
}

// ---- The answers -----------------------------------------------------------------

// A word found, in the mapped word file.
struct found_word {
    const char *p;
    int len;
};

// The words of a search one a line, gathered here and written to
// standard output a whole buffer at a time: a call of stdio for each word
// was a tenth of a search that prints some twenty thousand, and given to
// stdio, each full buffer was copied once more, into stdio's own, whose
// pages such a search took for nothing else. What is left in the buffer
// at the end is written at the end of the run, after any message of a
// failure, as stdio would have written it (lines_to_stdio, under headers).
struct word_lines {
    char text[1 << 16];
    std::size_t used;
    bool failed; // a write failed: the run ends with an error
};

void put_lines(word_lines *out)
{
    // After what stdio holds (a header), so that the output keeps its order.
    std::fflush(stdout);
    for (std::size_t at = 0; at < out->used;) {
        ssize_t k = write(STDOUT_FILENO, out->text + at, out->used - at);
        if (k > 0) {
            at += static_cast<std::size_t>(k);
        } else if (k < 0 && errno == EINTR) {
            continue;
        } else {
            out->failed = true;
            break;
        }
    }
    out->used = 0;
}

void lines_to_stdio(word_lines *out)
{
    fwrite_unlocked(out->text, 1, out->used, stdout);
    out->used = 0;
}

// word is a word of the mapped word file, whose next QVS_MAXWORD bytes
// are all in the file (at worst its table follows): they are copied
// whatever the word's length, in two moves and not a call, and the bytes
// past the word are written over by what follows it.
inline void put_line(word_lines *out, const char *word, int len)
{
    if (out->used + QVS_MAXWORD + 1 > sizeof out->text)
        put_lines(out);
    char *at = out->text + out->used;
    std::memcpy(at, word, QVS_MAXWORD);
    at[len] = '\n';
    out->used += static_cast<std::size_t>(len) + 1;
}

// What open_and_answer is given through qvs_guard. The words of a search
// in columns are gathered in `list` first; it is kept here, so that it is
// given back whatever way the search ends.
struct run_args {
    request *rq;
    const char *path;
    qvs_words *w;
    int width;          // the terminal's, for columns; 0: one word a line
    found_word *list;
    long cap;
    word_lines *lines;  // one a line: what is not yet given to stdio
};

// The words in columns down and then across, as many as the width takes:
// each column as wide as the widest word and two blanks, the last one's
// words not followed by blanks.
void put_columns(const found_word *list, long n, int width)
{
    if (n == 0)
        return;
    int widest = 0;
    for (long k = 0; k < n; k++)
        widest = list[k].len > widest ? list[k].len : widest;
    const int colw = widest + 2;
    long cols = (width + 2) / colw;
    if (cols < 1)
        cols = 1;
    const long rows = (n + cols - 1) / cols;
    cols = (n + rows - 1) / rows;
    static const char blanks[] = "                          "; // QVS_MAXWORD + 2
    for (long r = 0; r < rows; r++) {
        for (long c = 0; c < cols; c++) {
            long k = c * rows + r;
            if (k >= n)
                break;
            fwrite_unlocked(list[k].p, 1, static_cast<std::size_t>(list[k].len), stdout);
            if (k + rows < n)
                fwrite_unlocked(blanks, 1, static_cast<std::size_t>(colw - list[k].len), stdout);
        }
        putchar_unlocked('\n');
    }
}

// The header line of search i: the mask, or the option and its text.
void put_header(const request *rq, int i)
{
    if (i > 0)
        std::putchar('\n');
    if (rq->letters[i])
        std::printf("-%c %s:\n", rq->letters[i], rq->qs[i].arg);
    else
        std::printf("%s:\n", rq->qs[i].arg);
}

// Answer the searches from the open word file. Returns the exit status.
int answer(run_args *a)
{
    request *rq = a->rq;
    qvs_query *qs = rq->qs;
    const int nq = rq->nq;
    qvs_words *w = a->w;
    long found = 0;
    // Every group a search needs is checked before the first word is
    // printed, so that a damaged file gives its message and no words.
    for (int i = 0; i < nq; i++)
        for (int len = qs[i].minlen; len <= qs[i].maxlen; len++) {
            long n;
            if (!qvs_group(w, len, &n))
                return fail(qvs_msg);
        }
    // So is a regular expression that backtracks without end on long
    // words, as most such do: it is tried on a word of each length first,
    // the longest first, where it fails at once. A word it fails on ends
    // the search wherever it comes, so this changes only when.
    for (int i = 0; i < nq; i++)
        for (int len = qs[i].maxlen; len >= qs[i].minlen; len--) {
            long n;
            const char *g = qvs_group(w, len, &n);
            if (qvs_probe(&qs[i], g, n, len) < 0)
                return fail(qvs_msg);
        }
    for (int i = 0; i < nq; i++) {
        qvs_query *q = &qs[i];
        long count = 0;
        if (rq->headers)
            put_header(rq, i);
        for (int len = q->minlen; len <= q->maxlen; len++) {
            long n;
            const char *g = qvs_group(w, len, &n);
            if (!g)
                return fail(qvs_msg);
            fit_block blk = {FIT_NO_BLOCK, 0};
            for (long r = 0; (r = next_fit(q, g, n, r, len, &blk)) < n; r++) {
                if (r < 0)
                    return fail(qvs_msg);
                const char *word = g + r * (len + 1);
                if (rq->count_only) {
                    count++;
                } else if (a->width) {
                    if (count == a->cap) {
                        long cap = a->cap ? 2 * a->cap : 1024;
                        auto *list = static_cast<found_word *>(pl_malloc(sizeof(found_word) * static_cast<std::size_t>(cap)));
                        if (!list)
                            return fail("no memory for the words found");
                        if (count)
                            std::memcpy(list, a->list, sizeof(found_word) * static_cast<std::size_t>(count));
                        pl_free(a->list);
                        a->list = list;
                        a->cap = cap;
                    }
                    a->list[count++] = {word, len};
                } else {
                    count++;
                    put_line(a->lines, word, len);
                }
            }
        }
        // Under headers the lines go to stdio with them, in their order;
        // else they wait for the next search's, or for the end.
        if (rq->headers)
            lines_to_stdio(a->lines);
        if (rq->count_only)
            std::printf("%ld\n", count);
        else if (a->width)
            put_columns(a->list, count, a->width);
        found += count;
    }
    if (qvs_unchanged(w) < 0)
        return fail(qvs_msg);
    put_lines(a->lines);
    if (std::fflush(stdout) != 0 || std::ferror(stdout) || a->lines->failed)
        return fail("cannot write the words to standard output");
    return found ? 0 : 1;
}

// Open the word file and answer the searches. Returns the exit status.
int open_and_answer(void *arg)
{
    auto *a = static_cast<run_args *>(arg);
    if (qvs_open(a->path, a->w) < 0)
        return fail(qvs_msg);
    if (qvs_opened)
        qvs_opened(a->w);
    return answer(a);
}

// Search the word file for what the command line asked. Returns the exit
// status.
int search(request *rq)
{
    for (int i = 0; i < rq->nq; i++)
        qvs_lengths(&rq->qs[i], rq->lo, rq->hi);
    // A person at a terminal gets the words in columns, and a header over
    // each search's when there are several; a pipe or a file gets them one
    // a line, as scripts read them.
    const bool tty = isatty(STDOUT_FILENO);
    if (tty && rq->nq > 1 && !rq->count_only)
        rq->headers = 1;
    char buf[4096];
    const char *path = rq->wpath ? rq->wpath : qvs_default_words(buf, sizeof buf);
    if (!path)
        return fail("no word file: there is none in ./words, $QVF_HOME/words or ~/.qvf/words;"
                    " make one with qvfl, or name one with -w");
    qvs_words w;
    std::memset(&w, 0, sizeof w);
    w.fd = -1;
    static word_lines lines;
    lines.used = 0;
    lines.failed = false;
    run_args a = {rq, path, &w, tty && !rq->one_a_line && !rq->count_only ? terminal_width() : 0, nullptr, 0, &lines};
    int status = -1;
    if (qvs_guard(&w, open_and_answer, &a, &status) < 0)
        status = fail(qvs_msg);
    // The words found before a search failed or the file was cut are
    // printed as they would have been, after the message.
    put_lines(&lines);
    qvs_close(&w);
    pl_free(a.list);
    return status;
}

} // namespace

void (*qvs_opened)(qvs_words *w) = nullptr;

int qvs_wanted(int argc, char **argv)
{
    for (int i = 1; i < argc; i++)
        if (!fullscreen_arg(argv[i]))
            return 1;
    return 0;
}

int qvs_main(int argc, char **argv)
{
    static char stdout_buf[1 << 16];
    std::setvbuf(stdout, stdout_buf, _IOFBF, sizeof stdout_buf);

    // Every search is compiled before the word file is opened, so that a
    // bad one ends the run before anything is printed.
    request rq;
    std::memset(&rq, 0, sizeof rq);
    rq.lo = WF_SHORTEST;
    rq.hi = QVS_MAXWORD;
    rq.qs = static_cast<qvs_query *>(pl_malloc(sizeof(qvs_query) * static_cast<std::size_t>(argc)));
    rq.letters = static_cast<char *>(pl_malloc(static_cast<std::size_t>(argc)));
    int status = -1;
    if (!rq.qs || !rq.letters)
        status = fail("no memory for the searches");
    else
        status = read_args(argc, argv, &rq);

    if (status < 0 && rq.help) {
        put_usage();
        status = std::fflush(stdout) == 0 ? 0 : 8;
    } else if (status < 0 && rq.version) {
        std::printf("qvf %s, the crossword finder (built %s, %s)\n", QV_VERSION, timestamp[1], timestamp[2]);
        status = std::fflush(stdout) == 0 ? 0 : 8;
    } else if (status < 0 && (rq.means.clue || rq.means.define)) {
        // The meanings need no word file but for --list-only.
        rq.means.count_only = rq.count_only;
        for (int i = 0; i < rq.nq; i++)
            qvs_lengths(&rq.qs[i], rq.lo, rq.hi);
        char buf[4096];
        status = qvm_answer(&rq.means, rq.qs, rq.nq, rq.lo, rq.hi,
                            rq.wpath ? rq.wpath : qvs_default_words(buf, sizeof buf));
    } else if (status < 0 && rq.nq == 0) {
        status = fail("no search given: a mask, -a, -s or -e (qvf --help tells more)");
    } else if (status < 0 && rq.count_only && rq.headers) {
        status = fail("-c and -H do not go together: -c prints only a number for each search");
    }
    if (status < 0)
        status = search(&rq);
    for (int i = 0; i < rq.nq; i++)
        qvs_free(&rq.qs[i]);
    pl_free(rq.qs);
    pl_free(rq.letters);
    return status;
}
