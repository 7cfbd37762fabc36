// wordfile.cpp -- the word file as the tests compute it.
#include "wordfile.h"
#include "proc.h"
#include "wflayout.h"

#include <algorithm>
#include <cctype>
#include <cstdint>

namespace {

// Plain ranges instead of isalpha, so the locale plays no part and each byte from 0x80 up ends a
// word.
bool letter(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

} // namespace

std::vector<std::string> loader_word_list(const std::string &text)
{
    std::vector<std::string> out;
    std::string cur;
    // Ends the current run. One of the wrong length is dropped whole, not cut: "don't" gives DON
    // and loses the T, and a run of 25 letters gives nothing.
    auto flush = [&] {
        if (cur.size() >= 2 && cur.size() <= 24)
            out.push_back(cur);
        cur.clear();
    };
    for (unsigned char c : text) {
        if (letter(c))
            cur += static_cast<char>(c >= 'a' ? c - 'a' + 'A' : c);
        else
            flush();
    }
    // The text may end in a letter, with no separator to end the last word.
    flush();
    return out;
}

WordSet loader_words(const std::string &text)
{
    // The set's order drops repeats and sorts: "river the cat the" gives CAT, THE, RIVER.
    std::vector<std::string> list = loader_word_list(text);
    return WordSet(list.begin(), list.end());
}

namespace {

// The letters with no canonical decomposition to ASCII are written out
// here, as a dictionary would spell them; the rest is Python's NFD.
const char *const fold_py = R"(
import re, sys, unicodedata
spelled = {'\u00df': 'SS', '\u1e9e': 'SS', '\u00c6': 'AE', '\u00e6': 'AE',
           '\u0152': 'OE', '\u0153': 'OE', '\u0132': 'IJ', '\u0133': 'IJ',
           '\u00de': 'TH', '\u00fe': 'TH', '\u00d8': 'O', '\u00f8': 'O',
           '\u0110': 'D', '\u0111': 'D', '\u00d0': 'D', '\u00f0': 'D',
           '\u0141': 'L', '\u0142': 'L', '\u013f': 'L', '\u0140': 'L',
           '\u0126': 'H', '\u0127': 'H', '\u0166': 'T', '\u0167': 'T',
           '\u0131': 'I', '\u017f': 'S', '\u0149': 'N', '\u0192': 'F'}
words = set()
for raw in open(sys.argv[1], 'rb').read().split(b'\n'):
    try:
        line = raw.decode('utf-8')
    except UnicodeDecodeError:
        line = raw.decode('cp1252', errors='replace')
    line = ''.join(c for c in unicodedata.normalize('NFD', line)
                   if not unicodedata.category(c).startswith('M'))
    line = ''.join(spelled.get(c, c) for c in line)
    for run in re.findall('[A-Za-z]+', line):
        words.add(run.upper())
sys.stdout.write(''.join(w + '\n' for w in words if 2 <= len(w) <= 24))
)";

} // namespace

WordSet folded_words(const std::string &path, bool *ok)
{
    WordSet out;
    // With -c the script is an argument itself, so path arrives as sys.argv[1].
    ProcResult r = run_in(".", {"/usr/bin/python3", "-c", fold_py, path});
    *ok = r.status == 0;
    if (!*ok)
        return out;
    // The script prints its set in no fixed order, and WordSet sorts it. Each word is ended by a
    // newline, so nothing is left after the last one.
    std::size_t at = 0, nl;
    while ((nl = r.out.find('\n', at)) != std::string::npos) {
        out.insert(r.out.substr(at, nl - at));
        at = nl + 1;
    }
    return out;
}

std::string word_file_bytes(const WordSet &words)
{
    return word_file_list(std::vector<std::string>(words.begin(), words.end()));
}

std::string word_file_list(std::vector<std::string> words)
{
    std::stable_sort(words.begin(), words.end(), ByLength());
    std::string out;
    // A length with no words keeps offset 0, the same value as the first word's. The size is used
    // as index unchecked, so no word may have WF_ENTRIES letters or more.
    std::int32_t ptrs[WF_ENTRIES] = {};
    std::size_t last = 0;
    for (const std::string &w : words) {
        // Sorted by length, the first word of a new size is the first of its length: for AT, CAT,
        // DOG entry 2 is 0 and entry 3 is 3, after AT and its NUL.
        if (w.size() != last)
            ptrs[w.size()] = static_cast<std::int32_t>(out.size());
        last = w.size();
        out += w;
        out += '\0';
    }
    unsigned char table[WF_TABLE_BYTES];
    wf_put_table(table, ptrs);
    out.append(reinterpret_cast<const char *>(table), sizeof table);
    return out;
}

std::vector<std::string> word_file_words(const std::string &bytes)
{
    std::vector<std::string> out;
    // Bytes too short to hold a table count as having no records.
    std::size_t end = bytes.size() >= WF_TABLE_BYTES ? bytes.size() - WF_TABLE_BYTES : 0, at = 0;
    while (at < end) {
        std::size_t nul = bytes.find('\0', at);
        // The table has zero bytes of its own, so a NUL found there must not end a record; an
        // unended last record is left out.
        if (nul == std::string::npos || nul >= end)
            break;
        out.push_back(bytes.substr(at, nul - at));
        at = nul + 1;
    }
    return out;
}

std::string lines(const std::vector<std::string> &words)
{
    std::string text;
    for (const std::string &w : words)
        text += w + "\n";
    return text;
}

std::regex mask_regex(const std::string &mask)
{
    std::string re;
    bool in_class = false;
    for (std::size_t i = 0; i < mask.size(); i++) {
        char c = static_cast<char>(std::toupper(static_cast<unsigned char>(mask[i])));
        if (in_class) {
            // A ! negates only right after the bracket: [!ab] becomes [^AB]. Being in a class
            // means a [ came before, so i - 1 is in range.
            re += c == '!' && mask[i - 1] == '[' ? '^' : c;
            // The first ] closes the class, even directly after the opening bracket.
            in_class = c != ']';
        } else if (c == '[') {
            re += c;
            in_class = true;
        } else if (c == '*' || c == '?' || c == '.' || c == '_') {
            re += "[A-Z]";
        } else if (c == '%') {
            // The run may be empty: RIVER% fits RIVER as well as RIVERS.
            re += "[A-Z]*";
        } else if (c == '@') {
            re += "[AEIOU]";
        } else if (c == '#') {
            // The ranges leave out just A, E, I, O and U, so Y counts as a consonant.
            re += "[B-DF-HJ-NP-TV-Z]";
        } else {
            re += c;
        }
    }
    // The expression has no anchors, so a whole-word fit needs regex_match, not regex_search. A
    // class left open makes the constructor throw.
    return std::regex(re);
}
