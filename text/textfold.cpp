// textfold.cpp -- fold a line of text to upper-case ASCII letters.
//
// Called by the loader's word reader for every line that is not plain ASCII
// and by the finder for its search patterns. Decodes the line (UTF-8 or
// Windows-1252), then folds each character: the table of spelled-out
// letters first, then utf8proc's canonical decomposition with the marks
// stripped. What each character becomes: see textfold.h.
#include "textfold.h"

#include <cstdint>
#include <utf8proc.h>

namespace {

// The byte every character that is no letter and no ASCII becomes.
constexpr char OTHER = static_cast<char>(0x80);

// Windows-1252 bytes 0x80 to 0x9F; 0 where the code page has no character.
// From 0xA0 on it is Latin-1, byte and code point alike.
const std::uint16_t cp1252_high[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, // 80
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,      // 88
    0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, // 90
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178, // 98
};

// The letters that keep their mark inside the letter, or are ligatures:
// no decomposition takes them to ASCII, so they are spelled out here.
// Sorted by code point.
struct spelled {
    std::uint32_t cp;
    char text[3];
};
const spelled spelled_out[] = {
    {0x00C6, "AE"}, {0x00D0, "D"},  {0x00D8, "O"},  {0x00DE, "TH"}, // Æ Ð Ø Þ
    {0x00DF, "SS"}, {0x00E6, "AE"}, {0x00F0, "D"},  {0x00F8, "O"},  // ß æ ð ø
    {0x00FE, "TH"}, {0x0110, "D"},  {0x0111, "D"},  {0x0126, "H"},  // þ Đ đ Ħ
    {0x0127, "H"},  {0x0131, "I"},  {0x0132, "IJ"}, {0x0133, "IJ"}, // ħ ı Ĳ ĳ
    {0x013F, "L"},  {0x0140, "L"},  {0x0141, "L"},  {0x0142, "L"},  // Ŀ ŀ Ł ł
    {0x0149, "N"},  {0x0152, "OE"}, {0x0153, "OE"}, {0x0166, "T"},  // ŉ Œ œ Ŧ
    {0x0167, "T"},  {0x017F, "S"},  {0x0192, "F"},  {0x1E9E, "SS"}, // ŧ ſ ƒ ẞ
};

char upper(unsigned c)
{
    return static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
}

bool letter(std::int32_t c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool cont(unsigned char c)
{
    return (c & 0xC0) == 0x80;
}

// The length of the well-formed UTF-8 sequence at p (p < e, *p >= 0x80),
// with its code point in *cp; 0 when no well-formed sequence starts there.
// The second byte's range depends on the first, which excludes overlong
// forms, surrogates and code points above U+10FFFF.
int utf8_seq(const unsigned char *p, const unsigned char *e, std::uint32_t *cp)
{
    unsigned c = p[0];
    int len;
    unsigned lo = 0x80, hi = 0xBF; // the second byte's range
    if (c >= 0xC2 && c <= 0xDF)
        len = 2;
    else if (c >= 0xE0 && c <= 0xEF)
        len = 3, lo = c == 0xE0 ? 0xA0 : 0x80, hi = c == 0xED ? 0x9F : 0xBF;
    else if (c >= 0xF0 && c <= 0xF4)
        len = 4, lo = c == 0xF0 ? 0x90 : 0x80, hi = c == 0xF4 ? 0x8F : 0xBF;
    else
        return 0;
    if (e - p < len || p[1] < lo || p[1] > hi)
        return 0;
    std::uint32_t v = c & (0x7F >> len);
    for (int i = 1; i < len; i++) {
        if (!cont(p[i]))
            return 0;
        v = v << 6 | (p[i] & 0x3F);
    }
    *cp = v;
    return len;
}

bool valid_utf8(const unsigned char *p, const unsigned char *e)
{
    std::uint32_t cp;
    while (p < e) {
        if (*p < 0x80) {
            p++;
            continue;
        }
        int len = utf8_seq(p, e, &cp);
        if (len == 0)
            return false;
        p += len;
    }
    return true;
}

// The spelled-out form of the letter cp, or nullptr when it has none.
const char *spelled_form(std::uint32_t cp)
{
    std::size_t lo = 0, hi = sizeof spelled_out / sizeof spelled_out[0];
    while (lo < hi) {
        std::size_t mid = (lo + hi) / 2;
        if (spelled_out[mid].cp < cp)
            lo = mid + 1;
        else if (spelled_out[mid].cp > cp)
            hi = mid;
        else
            return spelled_out[mid].text;
    }
    return nullptr;
}

// Write what the code point cp (not ASCII) becomes at o; returns the end.
char *fold_char(std::uint32_t cp, char *o)
{
    // A precomposed letter decomposes to its base and marks, the marks are
    // stripped; a mark alone decomposes to nothing. The longest canonical
    // decomposition has 4 code points (U+1F82 and the like). A letter with
    // no decomposition comes back as itself; the base may be one of the
    // spelled-out letters (O with stroke and acute is O with stroke).
    utf8proc_int32_t d[8];
    int boundclass = 0;
    utf8proc_ssize_t n = utf8proc_decompose_char(
        static_cast<utf8proc_int32_t>(cp), d, 8,
        static_cast<utf8proc_option_t>(UTF8PROC_DECOMPOSE | UTF8PROC_STRIPMARK), &boundclass);
    if (n == 1 && !letter(d[0]))
        if (const char *t = spelled_form(static_cast<std::uint32_t>(d[0]))) {
            while (*t)
                *o++ = *t++;
            return o;
        }
    if (n == 0)
        return o;
    if (n == 1 && letter(d[0]))
        *o++ = upper(static_cast<unsigned>(d[0]));
    else
        *o++ = OTHER;
    return o;
}

std::size_t fold(const char *in, std::size_t n, char *out, bool ascii_upper)
{
    const unsigned char *p = reinterpret_cast<const unsigned char *>(in), *e = p + n;
    char *o = out;
    bool utf8 = valid_utf8(p, e);
    while (p < e) {
        unsigned c = *p;
        if (c < 0x80) {
            *o++ = ascii_upper ? upper(c) : static_cast<char>(c);
            p++;
            continue;
        }
        std::uint32_t cp;
        if (utf8) {
            p += utf8_seq(p, e, &cp);
        } else {
            cp = c < 0xA0 ? cp1252_high[c - 0x80] : c;
            p++;
            if (cp == 0) {
                *o++ = OTHER; // not a character at all
                continue;
            }
        }
        o = fold_char(cp, o);
    }
    return static_cast<std::size_t>(o - out);
}

} // namespace

std::size_t textfold(const char *in, std::size_t n, char *out)
{
    return fold(in, n, out, true);
}

std::size_t textfold_beyond_ascii(const char *in, std::size_t n, char *out)
{
    return fold(in, n, out, false);
}
