// words.cpp -- the seeded word generator.
#include "words.h"

#include <cstring>
#include <unordered_set>

const char *const upper_letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";

std::vector<std::string> seeded_words(std::size_t count, unsigned seed, const WordMix &mix)
{
    // A linear congruential generator and its upper half: small, and the
    // same on every host, so that a seed means one list everywhere.
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return seed >> 16;
    };
    const unsigned span = static_cast<unsigned>(mix.longest - mix.shortest + 1);
    const unsigned nletters = static_cast<unsigned>(std::strlen(mix.letters));
    std::vector<std::string> out;
    std::unordered_set<std::string> seen;
    // A mix with fewer words than asked for ends with what it has.
    for (long misses = 0; out.size() < count && misses < 100000;) {
        std::string w(static_cast<std::size_t>(mix.shortest) + next() % span, ' ');
        for (char &c : w)
            c = mix.letters[next() % nletters];
        if (seen.insert(w).second) {
            out.push_back(w);
            misses = 0;
        } else {
            misses++;
        }
    }
    return out;
}

std::string word_text(const std::vector<std::string> &words, int per_line)
{
    std::string text;
    for (std::size_t i = 0; i < words.size(); i++) {
        text += words[i];
        text += (i + 1) % static_cast<std::size_t>(per_line) == 0 || i + 1 == words.size() ? '\n' : ' ';
    }
    return text;
}
