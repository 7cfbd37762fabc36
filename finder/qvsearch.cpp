// qvsearch.cpp -- the shell searches: compile, read the word file, print.
//
// qvs_main (from main in qvf.cpp) reads the command line, compiles every
// search before anything is printed, opens the word file and answers the
// searches one after the other. The word file is mapped; each search
// looks only at the groups of the lengths it can fit, and a group is
// checked once, at its first use; a file cut under the mapping is caught
// (qvs_guard). Regular expressions go to PCRE2, compiled to machine code
// where the host allows, with limits on what each word and each search may
// cost. Word file layout: see wflayout.h.
#include "qvsearch.h"

#include "heap.h"
#include "qvf.h"
#include "textfold.h"
#include "wflayout.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <csetjmp>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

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
    "  -c            print only the number of words, a line for each search\n"
    "  -w FILE       the word file; by default ./words, else $QVF_HOME/words,\n"
    "                else ~/.qvf/words\n"
    "  -h, --help    this text\n"
    "  --version     the version\n"
    "\n"
    "Exit status: 0 when words were found, 1 when none, 8 on an error.\n";

bool is_letter(int c)
{
    return c >= 'A' && c <= 'Z';
}

bool is_blank(int c)
{
    return c == '*' || c == '?' || c == '.' || c == '_';
}

// The message from fmt with the strings a and b, in that order. a is what
// was typed (a pattern, a path) and may be of any length: when the message
// would not fit, a is shortened in its middle, cut between characters, so
// that everything after it stays whole.
void msg(const char *fmt, const char *a, const char *b = "")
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

// ---- Compiling -----------------------------------------------------------------

// A letter class after its "[": letters and ranges up to "]". Sets *set and
// returns the position after the "]", or nullptr with the reason in qvs_msg.
const char *mask_class(const char *p, const char *arg, std::uint32_t *set)
{
    bool neg = *p == '^' || *p == '!';
    if (neg)
        p++;
    std::uint32_t s = 0;
    bool any = false;
    for (; *p != ']'; p++) {
        if (*p == '\0') {
            msg("bad mask '%s': a class [ without its ]", arg);
            return nullptr;
        }
        if (!is_letter(*p)) {
            char c[2] = {*p, '\0'};
            msg(static_cast<unsigned char>(*p) >= 0x80 ? "bad mask '%s': a character that is no letter in a class"
                                                       : "bad mask '%s': '%s' in a class, where only letters and ranges go",
                arg, c);
            return nullptr;
        }
        int lo = *p, hi = *p;
        if (p[1] == '-' && p[2] != ']' && p[2] != '\0') {
            hi = p[2];
            if (!is_letter(hi) || hi < lo) {
                char r[4] = {p[0], '-', p[2], '\0'};
                msg("bad mask '%s': the range %s is no range of letters", arg, r);
                return nullptr;
            }
            p += 2;
        }
        for (int c = lo; c <= hi; c++)
            s |= 1u << (c - 'A');
        any = true;
    }
    if (!any) {
        msg("bad mask '%s': an empty class", arg);
        return nullptr;
    }
    *set = neg ? QVS_ALL & ~s : s;
    return p + 1;
}

int compile_mask(const char *p, const char *arg, qvs_query *q)
{
    int n = 0;
    while (*p) {
        if (n == QVS_MAXWORD) {
            msg("bad mask '%s': longer than 24 letters, the longest word there is", arg);
            return -1;
        }
        std::uint32_t s;
        int c = static_cast<unsigned char>(*p);
        if (is_letter(c)) {
            s = 1u << (c - 'A');
        } else if (is_blank(c)) {
            s = QVS_ALL;
        } else if (c == '@') {
            s = QVS_VOWELS;
        } else if (c == '#') {
            s = QVS_ALL & ~QVS_VOWELS;
        } else if (c == '[') {
            p = mask_class(p + 1, arg, &s);
            if (!p)
                return -1;
            q->set[n++] = s;
            continue;
        } else if (c >= 0x80) {
            msg("bad mask '%s': it holds a character that is no letter", arg);
            return -1;
        } else {
            char t[2] = {static_cast<char>(c), '\0'};
            msg("bad mask '%s': '%s' is no letter, wildcard (* ? . _), class ([...]), @ or #", arg, t);
            return -1;
        }
        q->set[n++] = s;
        p++;
    }
    if (n == 0) {
        msg("bad mask '%s': it is empty", arg);
        return -1;
    }
    // Only the positions that do not take any letter need a look.
    for (int i = 0; i < n; i++)
        if (q->set[i] != QVS_ALL)
            q->fixed[q->nfixed++] = static_cast<unsigned char>(i);
    q->len = n;
    q->minlen = q->maxlen = n;
    return 1;
}

int compile_tiles(const char *p, const char *arg, qvs_query *q)
{
    const char *what = q->kind == QVS_ANAGRAM ? "-a" : "-s";
    int n = 0;
    for (; *p; p++, n++) {
        int c = static_cast<unsigned char>(*p);
        if (is_letter(c)) {
            if (q->tiles[c - 'A'] == 255) {
                msg("bad letters '%s' for %s: more than 255 of one letter", arg, what);
                return -1;
            }
            q->tiles[c - 'A']++;
        } else if (is_blank(c)) {
            q->blanks++;
        } else if (c >= 0x80) {
            msg("bad letters '%s' for %s: a character that is no letter", arg, what);
            return -1;
        } else {
            char why[64];
            std::snprintf(why, sizeof why, "%s: '%c' is no letter or blank (* ? . _)", what, c);
            msg("bad letters '%s' for %s", arg, why);
            return -1;
        }
    }
    if (n == 0) {
        msg("bad letters '%s' for %s: there are none", arg, what);
        return -1;
    }
    if (q->kind == QVS_ANAGRAM && n > QVS_MAXWORD) {
        msg("bad letters '%s' for -a: more than 24, the longest word there is", arg);
        return -1;
    }
    q->len = n;
    q->minlen = q->kind == QVS_ANAGRAM ? n : 2;
    q->maxlen = n < QVS_MAXWORD ? n : QVS_MAXWORD;
    return 1;
}

int upper(std::uint32_t c)
{
    return c >= 'a' && c <= 'z' ? static_cast<int>(c - 'a' + 'A') : static_cast<int>(c);
}

// The letters a pattern spells out at its start and at its end, which
// every word it fits begins and ends with: "XO.*" begins with XO, ".*ING"
// ends with ING. Told only of a plain pattern: one without alternatives,
// escapes, options, assertions or verbs ("|", "\\", "(?", "(*"), so that
// a run of letters at either end is a run of literal letters that every
// match holds there. A letter followed by a quantifier is no part of the
// run ("XO?..." begins with X only).
void literal_ends(const char *p, qvs_query *q)
{
    if (std::strpbrk(p, "|\\") || std::strstr(p, "(?") || std::strstr(p, "(*"))
        return;
    auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
    int n = static_cast<int>(std::strlen(p));
    int head = 0;
    while (head < n && head < QVS_MAXWORD && letter(p[head]))
        head++;
    if (head < n && std::strchr("?*+{", p[head]))
        head--;
    if (head == n) // all letters: one word, and the engine does as well
        return;
    int tail = 0;
    while (tail < n && tail < QVS_MAXWORD && letter(p[n - 1 - tail]))
        tail++;
    for (int i = 0; i < head; i++)
        q->prefix[i] = static_cast<char>(upper(static_cast<unsigned char>(p[i])));
    for (int i = 0; i < tail; i++)
        q->suffix[i] = static_cast<char>(upper(static_cast<unsigned char>(p[n - tail + i])));
    q->nprefix = head > 0 ? head : 0;
    q->nsuffix = tail;
}

// What the engine knows of every match, to turn most words away before it
// is called: the code unit a match must hold, and the ones it may begin
// with. The engine tells the latter only of a pattern that is not
// anchored, so a copy compiled without the anchors is asked: every match of
// the anchored pattern is one of the copy's, starting at the word's start.
// The words hold upper-case letters only, so a unit is looked for as its
// upper case; a pattern that needs a lower-case letter (its own "(?-i)")
// is then called on a few words more than it fits, never fewer.
void prefilter(const char *p, pcre2_code *re, qvs_query *q)
{
    std::memset(q->starts, 0xFF, sizeof q->starts);
    q->last = -1;
    std::uint32_t type = 0, unit = 0;
    if (pcre2_pattern_info(re, PCRE2_INFO_LASTCODETYPE, &type) == 0 && type == 1 &&
        pcre2_pattern_info(re, PCRE2_INFO_LASTCODEUNIT, &unit) == 0)
        q->last = upper(unit);
    int err;
    PCRE2_SIZE at;
    pcre2_code *loose =
        pcre2_compile(reinterpret_cast<PCRE2_SPTR>(p), PCRE2_ZERO_TERMINATED, PCRE2_CASELESS, &err, &at, nullptr);
    if (!loose)
        return;
    const std::uint8_t *map = nullptr;
    if (pcre2_pattern_info(loose, PCRE2_INFO_FIRSTCODETYPE, &type) == 0 && type == 1 &&
        pcre2_pattern_info(loose, PCRE2_INFO_FIRSTCODEUNIT, &unit) == 0) {
        int c = upper(unit);
        std::memset(q->starts, 0, sizeof q->starts);
        q->starts[c / 8] = static_cast<unsigned char>(1u << (c % 8));
    } else if (pcre2_pattern_info(loose, PCRE2_INFO_FIRSTBITMAP, &map) == 0 && map) {
        std::memcpy(q->starts, map, sizeof q->starts);
    }
    pcre2_code_free(loose);
    literal_ends(p, q);
}

int compile_regex(const char *p, const char *arg, qvs_query *q)
{
    int err;
    PCRE2_SIZE at;
    // Matched against the whole word: anchored at both ends by option, so
    // that the pattern's own alternatives and groups stay as written.
    pcre2_code *re = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(p), PCRE2_ZERO_TERMINATED,
                                   PCRE2_CASELESS | PCRE2_ANCHORED | PCRE2_ENDANCHORED, &err, &at, nullptr);
    if (!re) {
        PCRE2_UCHAR text[256];
        pcre2_get_error_message(err, text, sizeof text);
        char why[300];
        std::snprintf(why, sizeof why, "%s at offset %zu", reinterpret_cast<char *>(text),
                      static_cast<std::size_t>(at));
        msg("bad regular expression '%s': %s", arg, why);
        return -1;
    }
    pcre2_match_data *md = pcre2_match_data_create_from_pattern(re, nullptr);
    pcre2_match_context *mc = pcre2_match_context_create(nullptr);
    if (!md || !mc) {
        pcre2_match_data_free(md);
        pcre2_match_context_free(mc);
        pcre2_code_free(re);
        msg("no memory for the regular expression '%s'", arg);
        return -1;
    }
    pcre2_set_match_limit(mc, QVS_MATCH_LIMIT);
    pcre2_set_depth_limit(mc, QVS_DEPTH_LIMIT);
    q->jit = pcre2_jit_compile(re, PCRE2_JIT_COMPLETE) == 0 ? 1 : 0;
    std::uint32_t shortest = 0;
    pcre2_pattern_info(re, PCRE2_INFO_MINLENGTH, &shortest);
    prefilter(p, re, q);
    q->re = re;
    q->md = md;
    q->mc = mc;
    q->time_limit = QVS_TIME_LIMIT;
    q->minlen = shortest > 2 ? static_cast<int>(shortest) : 2;
    q->maxlen = QVS_MAXWORD;
    return 1;
}

} // namespace

char *qvs_fold(const char *arg, int regex)
{
    std::size_t n = std::strlen(arg);
    char *out = static_cast<char *>(pl_malloc(2 * n + 1)); // textfold's room: ß gives SS
    if (!out)
        return nullptr;
    std::size_t m = regex ? textfold_beyond_ascii(arg, n, out) : textfold(arg, n, out);
    out[m] = '\0';
    return out;
}

int qvs_compile(int kind, const char *folded, const char *arg, qvs_query *q)
{
    std::memset(q, 0, sizeof *q);
    q->kind = kind;
    q->arg = arg;
    switch (kind) {
    case QVS_MASK: return compile_mask(folded, arg, q);
    case QVS_ANAGRAM:
    case QVS_SPELL: return compile_tiles(folded, arg, q);
    default: return compile_regex(folded, arg, q);
    }
}

void qvs_free(qvs_query *q)
{
    pcre2_match_context_free(static_cast<pcre2_match_context *>(q->mc));
    pcre2_match_data_free(static_cast<pcre2_match_data *>(q->md));
    pcre2_code_free(static_cast<pcre2_code *>(q->re));
    q->mc = nullptr;
    q->md = nullptr;
    q->re = nullptr;
}

void qvs_lengths(qvs_query *q, int lo, int hi)
{
    if (lo > q->minlen)
        q->minlen = lo;
    if (hi < q->maxlen)
        q->maxlen = hi;
}

namespace {

// A letter's number, 0 for A to 25 for Z, for indexing and shifting. The
// words were checked when their group was first used, but a file written
// over in place since can hold any byte: it gives a number below 32 all
// the same, so that a search gives wrong words then, never reads or writes
// out of bounds.
inline int letter_no(char c)
{
    return (c - 'A') & 31;
}

// Each letter takes one of its own tiles while there are any left, then a
// blank. An anagram has exactly as many letters as tiles, so fitting then
// means every tile was used. tiles has 32 entries, the last 6 zero.
inline bool spells(const unsigned char *tiles, int blanks, const char *word, int len)
{
    unsigned char left[32];
    std::memcpy(left, tiles, sizeof left);
    for (int i = 0; i < len; i++) {
        int c = letter_no(word[i]);
        if (left[c])
            left[c]--;
        else if (blanks)
            blanks--;
        else
            return false;
    }
    return true;
}

// What the regex's prefilter lets through to the engine.
inline bool may_fit(const qvs_query *q, const char *word, int len)
{
    int c0 = static_cast<unsigned char>(word[0]);
    if (!(q->starts[c0 / 8] >> (c0 % 8) & 1))
        return false;
    if (q->nprefix > len || q->nsuffix > len)
        return false;
    for (int i = 0; i < q->nprefix; i++)
        if (word[i] != q->prefix[i])
            return false;
    const char *end = word + len - q->nsuffix;
    for (int i = 0; i < q->nsuffix; i++)
        if (end[i] != q->suffix[i])
            return false;
    if (q->last >= 0) {
        int i = 0;
        while (i < len && word[i] != q->last)
            i++;
        if (i == len)
            return false;
    }
    return true;
}

// The coarse clock, a few milliseconds fine, is all a limit of seconds
// needs, and costs a few nanoseconds where the fine one takes tens.
std::int64_t steady_ns()
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC_COARSE, &t);
    return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

// -1 when the search is out of time (the reason in qvs_msg), else 0; the
// first call starts its time. Out of line, as is failed below: the engine
// is called once for each word that gets past the prefilter.
[[gnu::noinline, gnu::cold]] int out_of_time(qvs_query *q)
{
    std::int64_t now = steady_ns();
    if (q->deadline == 0) {
        q->deadline = now + q->time_limit;
        return 0;
    }
    if (now <= q->deadline)
        return 0;
    char why[96];
    std::snprintf(why, sizeof why, "%g seconds", static_cast<double>(q->time_limit) / 1e9);
    msg("the regular expression '%s' was stopped after %s of searching; give a simpler one", q->arg, why);
    return -1;
}

// The engine's failure rc on the word, in qvs_msg. Returns -1.
[[gnu::noinline, gnu::cold]] int failed(const qvs_query *q, const char *word, int len, int rc)
{
    PCRE2_UCHAR text[256];
    pcre2_get_error_message(rc, text, sizeof text);
    char why[300];
    bool limit = rc == PCRE2_ERROR_MATCHLIMIT || rc == PCRE2_ERROR_DEPTHLIMIT || rc == PCRE2_ERROR_HEAPLIMIT ||
                 rc == PCRE2_ERROR_JIT_STACKLIMIT;
    std::snprintf(why, sizeof why, limit ? "backtracks too much; it was stopped on the word %.*s (%s)" : "on %.*s: %s",
                  len, word, reinterpret_cast<char *>(text));
    msg("the regular expression '%s' %s", q->arg, why);
    return -1;
}

// 1 when the engine matches the whole word, 0 when not, -1 when it failed
// (the reason in qvs_msg).
inline int engine(const qvs_query *q, const char *word, int len)
{
    auto re = static_cast<pcre2_code *>(q->re);
    auto md = static_cast<pcre2_match_data *>(q->md);
    auto mc = static_cast<pcre2_match_context *>(q->mc);
    auto subject = reinterpret_cast<PCRE2_SPTR>(word);
    int rc = q->jit ? pcre2_jit_match(re, subject, static_cast<PCRE2_SIZE>(len), 0, 0, md, mc)
                    : pcre2_match(re, subject, static_cast<PCRE2_SIZE>(len), 0, PCRE2_NO_JIT, md, mc);
    if (rc >= 0)
        return 1;
    if (rc == PCRE2_ERROR_NOMATCH)
        return 0;
    return failed(q, word, len, rc);
}

// qvs_next, inlined into the program's loop over the words (answer),
// which calls it again after each word that fits: as a call, with its
// setup each time, it took about a tenth of a search by ".*".
[[gnu::always_inline]] inline long next_fit(qvs_query *q, const char *group, long n, long r, int len)
{
    // One loop per kind: a search spends its time here, a nanosecond or
    // two a word, so the kind is looked at once per call, not once per
    // word, and what the loop reads of the search is copied to locals
    // first (the words are chars, which the compiler must assume could
    // change the search under it).
    const int step = len + 1;
    const char *word = group + r * step;
    switch (q->kind) {
    case QVS_MASK: {
        if (len != q->len)
            return n;
        const int nfixed = q->nfixed;
        if (nfixed == 0)
            return r;
        int pos[QVS_MAXWORD];
        std::uint32_t sets[QVS_MAXWORD];
        for (int k = 0; k < nfixed; k++) {
            pos[k] = q->fixed[k];
            sets[k] = q->set[pos[k]];
        }
        const int p0 = pos[0];
        const std::uint32_t s0 = sets[0];
        for (; r < n; r++, word += step) {
            if (!(s0 >> letter_no(word[p0]) & 1))
                continue;
            int k = 1;
            while (k < nfixed && (sets[k] >> letter_no(word[pos[k]]) & 1))
                k++;
            if (k == nfixed)
                return r;
        }
        return n;
    }
    case QVS_ANAGRAM:
    case QVS_SPELL: {
        if (q->kind == QVS_ANAGRAM ? len != q->len : len > q->len)
            return n;
        unsigned char tiles[32] = {};
        std::memcpy(tiles, q->tiles, sizeof q->tiles);
        const int blanks = q->blanks;
        for (; r < n; r++, word += step)
            if (spells(tiles, blanks, word, len))
                return r;
        return n;
    }
    default: {
        // The clock is read at the engine's first call and then at every
        // 64th (counted here, in a register): a call takes from a few tens
        // of nanoseconds to a few milliseconds at the match limit.
        unsigned calls = q->calls;
        long found = n;
        for (; r < n; r++, word += step) {
            if (!may_fit(q, word, len))
                continue;
            int rc = calls++ % 64 == 0 && out_of_time(q) < 0 ? -1 : engine(q, word, len);
            if (rc != 0) {
                found = rc > 0 ? r : -1;
                break;
            }
        }
        q->calls = calls;
        return found;
    }
    }
}

} // namespace

long qvs_next(qvs_query *q, const char *group, long n, long r, int len)
{
    return next_fit(q, group, n, r, len);
}

int qvs_fits(qvs_query *q, const char *word, int len)
{
    long r = qvs_next(q, word, 1, 0, len);
    return r < 0 ? -1 : r == 0 ? 1 : 0;
}

int qvs_probe(qvs_query *q, const char *group, long n, int len)
{
    if (q->kind != QVS_REGEX)
        return 0;
    for (long r = 0; r < n && r < QVS_PROBE_WORDS; r++)
        if (may_fit(q, group + r * (len + 1), len))
            return qvs_next(q, group, r + 1, r, len) < 0 ? -1 : 0;
    return 0;
}

// ---- The word file ---------------------------------------------------------------

namespace {

int damaged(qvs_words *w, const char *why)
{
    msg("%s: damaged word file: %s", w->path, why);
    qvs_close(w);
    return -1;
}

const char *not_regular(const struct stat &st)
{
    if (S_ISDIR(st.st_mode))
        return "it is a directory";
    if (S_ISFIFO(st.st_mode))
        return "it is a FIFO, not a regular file";
    if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode))
        return "it is a device, not a regular file";
    return "it is not a regular file";
}

std::int64_t mtime_ns(const struct stat &st)
{
    return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
}

void shorter(const qvs_words *w)
{
    msg("%s: the word file became shorter while it was read (another program is changing it)", w->path);
}

} // namespace

int qvs_open(const char *path, qvs_words *w)
{
    std::memset(w, 0, sizeof *w);
    w->path = path;
    // Opened without waiting: a FIFO would wait in open for a writer.
    w->fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (w->fd < 0) {
        msg("cannot open the word file %s: %s", path, std::strerror(errno));
        return -1;
    }
    struct stat st;
    bool got = fstat(w->fd, &st) == 0;
    bool regular = got && S_ISREG(st.st_mode);
    int flags = regular ? fcntl(w->fd, F_GETFL) : -1;
    if (!regular || flags < 0 || fcntl(w->fd, F_SETFL, flags & ~O_NONBLOCK) < 0) {
        msg("cannot read the word file %s: %s", path, got && !regular ? not_regular(st) : std::strerror(errno));
        qvs_close(w);
        return -1;
    }
    w->size = st.st_size;
    w->mtime = mtime_ns(st);
    // A file that cannot be a word file by its size alone is not mapped.
    if (const char *why = wf_size_fault(w->size))
        return damaged(w, why);
    // The file is mapped whole: a search looks only at the groups it needs,
    // and the pages it does not touch are never read. Reading the groups
    // into memory instead costs a fault and a page of zeros for each page
    // it fills: a search of a whole word file of 5 MB took 6.5 ms so, and
    // 2.3 ms mapped. Past the file's end a mapping has no pages: a file cut
    // since fstat is refused here, and one cut later by qvs_guard.
    void *map = mmap(nullptr, static_cast<std::size_t>(w->size), PROT_READ, MAP_PRIVATE, w->fd, 0);
    if (map == MAP_FAILED) {
        msg("cannot read the word file %s: %s", path, std::strerror(errno));
        qvs_close(w);
        return -1;
    }
    w->map = static_cast<const char *>(map);
    if (fstat(w->fd, &st) != 0 || st.st_size < w->size) {
        shorter(w);
        qvs_close(w);
        return -1;
    }
    const unsigned char *bytes = reinterpret_cast<const unsigned char *>(w->map);
    if (const char *why = wf_check(bytes + w->size - WF_TABLE_BYTES, w->size, bytes, &w->groups))
        return damaged(w, why);
    return 1;
}

const char *qvs_group(qvs_words *w, int len, long *n)
{
    static const char none[1] = {0};
    *n = 0;
    if (len < WF_SHORTEST || len > QVS_MAXWORD || w->groups.from[len] == w->groups.to[len])
        return none;
    std::int64_t bytes = w->groups.to[len] - w->groups.from[len];
    const char *g = w->map + w->groups.from[len];
    if (!w->checked[len]) {
#ifdef MADV_POPULATE_READ
        // The group's pages in one call rather than a fault per few pages;
        // where the host cannot, the faults do the same.
        std::uintptr_t page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
        std::uintptr_t at = reinterpret_cast<std::uintptr_t>(g) & ~(page - 1);
        madvise(reinterpret_cast<void *>(at), static_cast<std::size_t>(reinterpret_cast<std::uintptr_t>(g) + bytes - at),
                MADV_POPULATE_READ);
#endif
        if (!wf_group_sound(reinterpret_cast<const unsigned char *>(g), bytes, len)) {
            char why[64];
            std::snprintf(why, sizeof why, "its words of %d letters hold other bytes than A-Z", len);
            msg("%s: damaged word file: %s", w->path, why);
            return nullptr;
        }
        w->checked[len] = 1;
    }
    *n = static_cast<long>(bytes / (len + 1));
    return g;
}

int qvs_unchanged(qvs_words *w)
{
    struct stat st;
    if (fstat(w->fd, &st) == 0 && st.st_size == w->size && mtime_ns(st) == w->mtime)
        return 1;
    msg("%s: the word file changed while it was read (another program is changing it)", w->path);
    return -1;
}

void qvs_close(qvs_words *w)
{
    if (w->map)
        munmap(const_cast<char *>(w->map), static_cast<std::size_t>(w->size));
    w->map = nullptr;
    if (w->fd >= 0)
        close(w->fd);
    w->fd = -1;
}

// ---- A word file cut while it is mapped -------------------------------------------

namespace {

// The word file that qvs_guard watches, and where a bus error on its
// mapping goes back to.
struct {
    const qvs_words *w;
    sigjmp_buf *back;
} guarded;

void on_bus(int sig, siginfo_t *si, void *)
{
    const qvs_words *w = guarded.w;
    auto at = static_cast<const char *>(si->si_addr);
    if (si->si_code > 0 && guarded.back && w && w->map && at >= w->map && at < w->map + w->size)
        siglongjmp(*guarded.back, 1);
    // Any other bus error, or one sent by a program, is what it would have
    // been: it ends the program when the handler returns.
    signal(sig, SIG_DFL);
    raise(sig);
}

} // namespace

int qvs_guard(qvs_words *w, int (*fn)(void *), void *arg, int *result)
{
    struct sigaction sa, old;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_sigaction = on_bus;
    sa.sa_flags = SA_SIGINFO;
    sigemptyset(&sa.sa_mask);
    if (sigaction(SIGBUS, &sa, &old) != 0) {
        *result = fn(arg); // unguarded, as it would be anyway
        return 1;
    }
    sigjmp_buf back;
    if (sigsetjmp(back, 1) != 0) {
        guarded.w = nullptr;
        guarded.back = nullptr;
        sigaction(SIGBUS, &old, nullptr);
        shorter(w);
        return -1;
    }
    guarded.w = w;
    guarded.back = &back;
    *result = fn(arg);
    guarded.w = nullptr;
    guarded.back = nullptr;
    sigaction(SIGBUS, &old, nullptr);
    return 1;
}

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
            text = nullptr;
            for (int j = 1; a[j] && status < 0 && !text; j++) {
                char c = a[j];
                char opt[3] = {'-', c, '\0'};
                if (c == 'c') {
                    count_only = 1;
                } else if (c == 'h') {
                    help = 1;
                } else if (std::strchr("asewl", c)) {
                    const char *val = a[j + 1] ? a + j + 1 : i + 1 < argc ? argv[++i] : nullptr;
                    if (!val) {
                        msg("the option %s needs a value (qvf --help tells more)", opt);
                        status = fail(qvs_msg);
                    } else if (c == 'w') {
                        wpath = val;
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
