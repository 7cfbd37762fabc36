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
#include "qvmeans.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

char qvs_msg[1024];
const char *qvs_version = "1.0";
const char *qvs_noterminal =
    "qvf: the full-screen finder needs a terminal on its standard input and output.\n"
    "To search from the shell, give a mask or a search: qvf 'C*T', qvf -a LISTEN,\n"
    "qvf -e 'XO.*' (qvf --help tells more).\n";

namespace {

const char USAGE[] =
    "usage: qvf [-ndv] [-p<path>]\n"
    "       qvf [-c] [-l N|MIN-MAX] [-w FILE] MASK...\n"
    "       qvf [-c] [-l N|MIN-MAX] [-w FILE] -a LETTERS | -s LETTERS | -e REGEX ...\n"
    "       qvf -m CLUE [-v] [--list-only] [-c] [-l N|MIN-MAX] [-w FILE] [SEARCH...]\n"
    "       qvf -d WORD\n"
    "\n"
    "Without a mask, -a, -s or -e the finder starts full-screen on the word\n"
    "file \"words\" in the current directory (a terminal of 80 x 24 or more):\n"
    "  -ndv          frames and shades in plain ASCII, no colour\n"
    "  -p<path>      the printer: the file or device listings are copied to\n"
    "                (default qvf.prn)\n"
    "\n"
    "With them it draws no screen and prints the words that fit, one a line,\n"
    "by length and then alphabetically; several searches are answered in turn:\n"
    "  MASK          as long as the word: a letter matches itself, * ? . _ any\n"
    "                letter, [ABC] one of these, [A-F] a range, [^ABC] or [!ABC]\n"
    "                any other letter, @ a vowel (AEIOU), # a consonant\n"
    "  -a LETTERS    anagrams: words of exactly these letters; * ? . _ are blanks\n"
    "  -s LETTERS    words of two letters or more spelled from these letters,\n"
    "                each used at most as often as given; blanks as for -a\n"
    "  -e REGEX      words that the extended regular expression matches whole,\n"
    "                ignoring case\n"
    "  -l N, -l MIN-MAX\n"
    "                only words of these lengths\n"
    "  -m, --means CLUE\n"
    "                only the words related to the clue in the meanings database,\n"
    "                closest first: its synonyms, then words one and two steps\n"
    "                away (kinds, instances, broader terms, members, parts, ...)\n"
    "  -v            with -m: how each word is related to the clue, and its gloss\n"
    "  --list-only   with -m: only the words of the word file\n"
    "  -d, --define WORD\n"
    "                the senses of a word, numbered, with their glosses\n"
    "  -c            print only the number of words, a line for each search\n"
    "  -w FILE       the word file; by default ./words, else $QVF_HOME/words,\n"
    "                else ~/.qvf/words\n"
    "  -h, --help    this text\n"
    "  --version     the version\n"
    "\n"
    "Exit status: 0 when words were found, 1 when none, 8 on an error.\n";

} // namespace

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

// ---- The program ------------------------------------------------------------------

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
    return *lo <= *hi ? 1 : -1;
}

bool exists(const char *path)
{
    struct stat st;
    return stat(path, &st) == 0;
}

// The word file a search uses when -w names none: "words" here, else in
// $QVF_HOME, else in ~/.qvf (where ./run keeps it). nullptr when there is
// none of them.
const char *default_words(char *buf, std::size_t size)
{
    if (exists("words"))
        return "words";
    const char *home = std::getenv("QVF_HOME");
    if (home && *home) {
        std::snprintf(buf, size, "%s/words", home);
        if (exists(buf))
            return buf;
    }
    home = std::getenv("HOME");
    if (home && *home) {
        std::snprintf(buf, size, "%s/.qvf/words", home);
        if (exists(buf))
            return buf;
    }
    return nullptr;
}

// Answer the searches from the open word file. Returns the exit status.
int answer(qvs_query *qs, int nq, qvs_words *w, int count_only)
{
    long found = 0;
    char line[QVS_MAXWORD + 2];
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
        for (int len = q->minlen; len <= q->maxlen; len++) {
            long n;
            const char *g = qvs_group(w, len, &n);
            if (!g)
                return fail(qvs_msg);
            for (long r = 0; (r = next_fit(q, g, n, r, len)) < n; r++) {
                if (r < 0)
                    return fail(qvs_msg);
                const char *word = g + r * (len + 1);
                count++;
                if (!count_only) {
                    std::memcpy(line, word, static_cast<std::size_t>(len));
                    line[len] = '\n';
                    fwrite_unlocked(line, 1, static_cast<std::size_t>(len + 1), stdout);
                }
            }
        }
        if (count_only)
            std::printf("%ld\n", count);
        found += count;
    }
    if (qvs_unchanged(w) < 0)
        return fail(qvs_msg);
    if (std::fflush(stdout) != 0 || std::ferror(stdout))
        return fail("cannot write the words to standard output");
    return found ? 0 : 1;
}

// What open_and_answer is given through qvs_guard.
struct run_args {
    qvs_query *qs;
    int nq;
    const char *path;
    qvs_words *w;
    int count_only;
};

// Open the word file and answer the searches. Returns the exit status.
int open_and_answer(void *arg)
{
    auto *a = static_cast<run_args *>(arg);
    if (qvs_open(a->path, a->w) < 0)
        return fail(qvs_msg);
    if (qvs_opened)
        qvs_opened(a->w);
    return answer(a->qs, a->nq, a->w, a->count_only);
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
    auto *qs = static_cast<qvs_query *>(pl_malloc(sizeof(qvs_query) * static_cast<std::size_t>(argc)));
    if (!qs)
        return fail("no memory for the searches");
    int nq = 0;
    int count_only = 0, help = 0, version = 0;
    int lo = 0, hi = QVS_MAXWORD;
    const char *wpath = nullptr;
    qvm_request means = {};
    int status = -1;
    bool options = true;
    for (int i = 1; i < argc && status < 0; i++) {
        const char *a = argv[i];
        int kind = QVS_MASK;
        const char *text = a;
        if (options && std::strcmp(a, "--") == 0) {
            options = false;
            continue;
        }
        if (options && a[0] == '-' && a[1] != '\0') {
            if (std::strcmp(a, "--help") == 0) {
                help = 1;
                continue;
            }
            if (std::strcmp(a, "--version") == 0) {
                version = 1;
                continue;
            }
            if (std::strcmp(a, "--list-only") == 0) {
                means.list_only = 1;
                continue;
            }
            if (std::strcmp(a, "--means") == 0 || std::strcmp(a, "--define") == 0) {
                if (i + 1 == argc) {
                    msg("the option %s needs a value (qvf --help tells more)", a);
                    status = fail(qvs_msg);
                } else {
                    (a[2] == 'm' ? means.clue : means.define) = argv[++i];
                }
                continue;
            }
            text = nullptr;
            for (int j = 1; a[j] && status < 0 && !text; j++) {
                char c = a[j];
                char opt[3] = {'-', c, '\0'};
                if (c == 'c') {
                    count_only = 1;
                } else if (c == 'v') {
                    means.verbose = 1;
                } else if (c == 'h') {
                    help = 1;
                } else if (std::strchr("asewlmd", c)) {
                    const char *val = a[j + 1] ? a + j + 1 : i + 1 < argc ? argv[++i] : nullptr;
                    if (!val) {
                        msg("the option %s needs a value (qvf --help tells more)", opt);
                        status = fail(qvs_msg);
                    } else if (c == 'w') {
                        wpath = val;
                    } else if (c == 'm' || c == 'd') {
                        (c == 'm' ? means.clue : means.define) = val;
                    } else if (c == 'l') {
                        if (parse_lengths(val, &lo, &hi) < 0) {
                            msg("bad lengths '%s' for -l: give N or MIN-MAX", val);
                            status = fail(qvs_msg);
                        }
                    } else {
                        kind = c == 'a' ? QVS_ANAGRAM : c == 's' ? QVS_SPELL : QVS_REGEX;
                        text = val;
                    }
                    break;
                } else if (fullscreen_arg(a)) {
                    msg("%s is an option of the full-screen finder; it takes no searches", a);
                    status = fail(qvs_msg);
                } else if (a[1] == '-') {
                    msg("unknown option %s (qvf --help tells more)", a);
                    status = fail(qvs_msg);
                } else {
                    msg("unknown option %s (qvf --help tells more)", opt);
                    status = fail(qvs_msg);
                }
            }
            if (!text)
                continue;
        }
        // The one place where a pattern argument is folded.
        char *folded = qvs_fold(text, kind == QVS_REGEX);
        if (!folded) {
            status = fail("no memory for the searches");
            break;
        }
        if (qvs_compile(kind, folded, text, &qs[nq]) < 0)
            status = fail(qvs_msg);
        else
            nq++;
        pl_free(folded);
    }

    if (status < 0 && help) {
        std::fputs(USAGE, stdout);
        status = std::fflush(stdout) == 0 ? 0 : 8;
    } else if (status < 0 && version) {
        std::printf("qvf %s, the crossword finder (built %s, %s)\n", qvs_version, timestamp[1], timestamp[2]);
        status = std::fflush(stdout) == 0 ? 0 : 8;
    } else if (status < 0 && (means.clue || means.define)) {
        // The meanings need no word file but for --list-only.
        means.count_only = count_only;
        for (int i = 0; i < nq; i++)
            qvs_lengths(&qs[i], lo, hi);
        char buf[4096];
        status = qvm_answer(&means, qs, nq, lo, hi, wpath ? wpath : default_words(buf, sizeof buf));
    } else if (status < 0 && nq == 0) {
        status = fail("no search given: a mask, -a, -s or -e (qvf --help tells more)");
    }
    if (status < 0) {
        for (int i = 0; i < nq; i++)
            qvs_lengths(&qs[i], lo, hi);
        char buf[4096];
        const char *path = wpath ? wpath : default_words(buf, sizeof buf);
        if (!path) {
            status = fail("no word file: there is none in ./words, $QVF_HOME/words or ~/.qvf/words;"
                          " make one with qvfl, or name one with -w");
        } else {
            qvs_words w;
            std::memset(&w, 0, sizeof w);
            w.fd = -1;
            run_args a = {qs, nq, path, &w, count_only};
            if (qvs_guard(&w, open_and_answer, &a, &status) < 0)
                status = fail(qvs_msg);
            qvs_close(&w);
        }
    }
    for (int i = 0; i < nq; i++)
        qvs_free(&qs[i]);
    pl_free(qs);
    return status;
}
