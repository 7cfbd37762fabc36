// qvpattern.cpp -- the shell searches' patterns: a mask, the tiles of -a
// and -s, or a regular expression compiled into a qvs_query, and the words
// of a group tried against one.
//
// A mask becomes a letter set for each position, and tiles a count of each
// letter and of the blanks. Regular expressions go to PCRE2, compiled to
// machine code where the host allows, with limits on what each word and
// each search may cost, and a prefilter from what the engine knows of
// every match turns most words away before it is called. The loops over a
// group's words are in qvsearchint.h, inline.
#include "qvsearchint.h"

#include "heap.h"
#include "textfold.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

bool is_letter(int c)
{
    return c >= 'A' && c <= 'Z';
}

bool is_blank(int c)
{
    return c == '*' || c == '?' || c == '.' || c == '_';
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
    bool any = false; // anything at all, a run included
    while (*p) {
        any = true;
        if (*p == '%') {
            // A run of letters, none or more; two in a row are one.
            if (!q->run_at[n])
                q->runs++;
            q->run_at[n] = 1;
            p++;
            continue;
        }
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
    if (!any) {
        msg("bad mask '%s': it is empty", arg);
        return -1;
    }
    q->len = n;
    if (q->runs) {
        // A word fits from n letters up: the elements before the first run
        // at its start, those after the last at its end, and the ones
        // between runs in order in the middle.
        while (!q->run_at[q->head])
            q->head++;
        int last = n;
        while (!q->run_at[last])
            last--;
        q->tail = n - last;
        const std::uint32_t lead = q->tail ? q->set[n - 1] : q->head ? q->set[0] : QVS_ALL;
        for (int b = 0; b < 256; b++)
            q->lead[b] = lead >> letter_no(static_cast<char>(b)) & 1;
        q->minlen = n > WF_SHORTEST ? n : WF_SHORTEST;
        q->maxlen = QVS_MAXWORD;
        return 1;
    }
    // Only the positions that do not take any letter need a look.
    for (int i = 0; i < n; i++)
        if (q->set[i] != QVS_ALL)
            q->fixed[q->nfixed++] = static_cast<unsigned char>(i);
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

// ---- Trying the words ----------------------------------------------------------

namespace {

// The coarse clock, a few milliseconds fine, is all a limit of seconds
// needs, and costs a few nanoseconds where the fine one takes tens.
std::int64_t steady_ns()
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC_COARSE, &t);
    return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

} // namespace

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

long qvs_next(qvs_query *q, const char *group, long n, long r, int len)
{
    fit_block blk = {FIT_NO_BLOCK, 0};
    return next_fit(q, group, n, r, len, &blk);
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
