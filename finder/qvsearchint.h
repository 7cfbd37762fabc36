// qvsearchint.h -- what the files of the shell searches share among
// themselves: the message helper (qvsearch.cpp), and the loop over a
// group's words that qvs_next runs (qvpattern.cpp). The loop is here,
// inline, so that the program's own loop over the words (answer,
// qvsearch.cpp) runs it without a call for each word that fits.
#pragma once

#include "qvsearch.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <cstdint>
#include <cstring>

// ---- Messages (qvsearch.cpp) -------------------------------------------------------

// The message from fmt with the strings a and b, in that order. a is what
// was typed (a pattern, a path) and may be of any length: when the message
// would not fit, a is shortened in its middle, cut between characters, so
// that everything after it stays whole. fmt is a literal whose conversions
// are the two strings: the attribute checks each literal where msg is called.
[[gnu::format(printf, 1, 0)]] void msg(const char *fmt, const char *a, const char *b = "");

// ---- The match loops (qvpattern.cpp) -----------------------------------------------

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

// -1 when the search is out of time (the reason in qvs_msg), else 0; the
// first call starts its time. Out of line, as is failed below: the engine
// is called once for each word that gets past the prefilter.
[[gnu::noinline, gnu::cold]] int out_of_time(qvs_query *q);

// The engine's failure rc on the word, in qvs_msg. Returns -1.
[[gnu::noinline, gnu::cold]] int failed(const qvs_query *q, const char *word, int len, int rc);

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

// Whether a word of len letters fits a mask with runs (%): its head and
// tail in place, then each stretch between two runs at the first place
// after the one before it where it fits. Taking the first place is never
// wrong: a stretch placed further on leaves less room for those after it.
inline bool fits_runs(const qvs_query *q, const char *word, int len)
{
    const int m = q->len, head = q->head, tail = q->tail;
    if (len < m)
        return false;
    for (int i = 0; i < head; i++)
        if (!(q->set[i] >> letter_no(word[i]) & 1))
            return false;
    for (int i = 1; i <= tail; i++)
        if (!(q->set[m - i] >> letter_no(word[len - i]) & 1))
            return false;
    int at = head;                // the first letter the next stretch may take
    const int limit = len - tail; // and the letter after the last
    for (int e = head; e < m - tail;) {
        int f = e + 1;
        while (f < m - tail && !q->run_at[f])
            f++;
        const int seg = f - e;
        for (;; at++) {
            if (at + seg > limit)
                return false;
            int k = 0;
            while (k < seg && (q->set[e + k] >> letter_no(word[at + k]) & 1))
                k++;
            if (k == seg)
                break;
        }
        at += seg;
        e = f;
    }
    return true;
}

// The records of a block of a group whose letter that a mask with runs
// looks at first (its last, or its first) it allows, a bit each: bit i for
// record from + i. The letter is tested for the whole block without a
// branch, since about one word in twenty passes and a branch on each was
// mispredicted on each that did; the rest of the mask is then tried on
// the records whose bits are set. The caller keeps the block between the
// calls for one group, and sets from to FIT_NO_BLOCK before a group's
// first.
struct fit_block {
    long from;
    std::uint64_t bits;
};
constexpr long FIT_NO_BLOCK = -64; // holds no record

// The bits of a block: bit i set when lead allows the byte at
// c + i * step, for i below count (at most 64). A record's answer is a
// load from the table, 0 or 1; eight of them go into the bytes of one
// number, and one multiplication gathers the bytes' low bits, in order,
// into its top byte (each byte's term of the product lands there, the
// others below it or past its end, no two on one bit). Built a bit at a
// time, with a shift by a count that changes, this loop was half of a
// search by "%ING".
inline std::uint64_t lead_bits(const unsigned char *lead, const char *c, long count, int step)
{
    std::uint64_t bits = 0;
    long i = 0;
    for (; i + 8 <= count; i += 8, c += 8 * step) {
        std::uint64_t eight = 0;
        for (int k = 0; k < 8; k++)
            eight |= static_cast<std::uint64_t>(lead[static_cast<unsigned char>(c[k * step])]) << (8 * k);
        bits |= (eight * 0x0102040810204080) >> 56 << i;
    }
    for (; i < count; i++, c += step)
        bits |= static_cast<std::uint64_t>(lead[static_cast<unsigned char>(*c)]) << i;
    return bits;
}

// qvs_next, inlined into the program's loop over the words (answer),
// which calls it again after each word that fits: as a call, with its
// setup each time, it took about a tenth of a search by ".*".
[[gnu::always_inline]] inline long next_fit(qvs_query *q, const char *group, long n, long r, int len, fit_block *blk)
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
        if (q->runs) {
            if (len < q->len)
                return n;
            // Most words fail on the mask's last letter (or its first, when
            // it ends in a run), looked at here from a local before the
            // whole mask is tried.
            const int at = q->tail ? len - 1 : q->head ? 0 : -1;
            const std::uint32_t first = at < 0 ? QVS_ALL : q->set[q->tail ? q->len - 1 : 0];
            if (first != QVS_ALL) {
                while (r < n) {
                    if (r < blk->from || r >= blk->from + 64) {
                        blk->from = r;
                        blk->bits = lead_bits(q->lead, group + r * step + at, n - r < 64 ? n - r : 64, step);
                    }
                    for (std::uint64_t b = blk->bits >> (r - blk->from); b; b &= b - 1) {
                        const long k = r + __builtin_ctzll(b);
                        if (fits_runs(q, group + k * step, len))
                            return k;
                    }
                    r = blk->from + 64;
                }
                return n;
            }
            for (; r < n; r++, word += step)
                if (fits_runs(q, word, len))
                    return r;
            return n;
        }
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
