// getword.cpp -- cut the input into words of ASCII letters.
//
// Everything that is not a letter A-Z or a-z separates words: digits,
// apostrophes, hyphens, bytes above 127, line ends. A run longer than 24
// letters is cut: its 25th letter is dropped and the rest makes the next word.
#include "qvfl.h"

#include <cstdio>

int goodchar(int c)
{
    return c < 128 && ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) ? 1 : 0;
}

namespace {

char upper(int c)
{
    return static_cast<char>(c >= 'a' ? c - 'a' + 'A' : c);
}

} // namespace

int getword(char *word)
{
    int c;
    while ((c = getc_unlocked(infile)) != EOF && !goodchar(c))
        ;
    if (c == EOF)
        return -1;
    int n = 0;
    word[n++] = upper(c);
    while ((c = getc_unlocked(infile)) != EOF && goodchar(c)) {
        if (n == 24)
            break; // the 25th letter goes
        word[n++] = upper(c);
    }
    word[n] = '\0';
    return 0;
}
