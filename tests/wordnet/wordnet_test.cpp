// wordnet_test.cpp -- the meanings database's reader on a small database
// written here: lookups, synsets, base forms, and files that are damaged.
#include "wordnet.h"

#include "tmpdir.h"
#include "wnfixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include <string>
#include <vector>

namespace {

// The text is taken by its length, with no NUL expected after it.
std::string word(const wn_word &w)
{
    return std::string(w.text, static_cast<std::size_t>(w.len));
}

// A database written to its own directory and opened on construction, with lookups turned into
// vectors that EXPECT_EQ can compare. Tests check rc before they use it, since the constructor
// does not fail by itself.
struct Db : WnOpened {
    using WnOpened::WnOpened;
    // The senses' offsets of a lemma, or {-1} when the lookup failed.
    std::vector<long> senses(int pos, const std::string &lemma)
    {
        wn_entry e;
        int r = wn_lookup(&db, pos, lemma.data(), lemma.size(), &e);
        if (r < 0)
            return {-1};
        std::vector<long> v;
        // The test of r comes first, so e is not read when the lemma was not found; the result is
        // then empty, unlike the {-1} of an error.
        for (int i = 0; r > 0 && i < e.nsenses; i++)
            v.push_back(e.offsets[i]);
        return v;
    }
    std::vector<std::string> bases(int pos, const std::string &w)
    {
        // Room for eight bases, the same number as passed to wn_base; the two must change
        // together.
        char out[8][WN_MAXLEMMA];
        int n = wn_base(&db, pos, w.data(), w.size(), out, 8);
        // No expected list holds this text, so damage cannot pass for a word without base forms.
        if (n < 0)
            return {"<damaged>"};
        return std::vector<std::string>(out, out + n);
    }
};

TEST(WordnetRead, LooksUpLemmasInSenseOrderAndParsesTheirSynsets)
{
    auto syn = wn_small();
    // syn is kept, because the offsets expected below are computed from the same list the files
    // were made from.
    Db d(wn_files(syn, wn_small_exc()));
    ASSERT_EQ(d.rc, 1) << wn_msg;
    EXPECT_EQ(d.senses(WN_NOUN, "crane"),
              (std::vector<long>{wn_offset(syn, "crane_bird"), wn_offset(syn, "crane_machine")}));
    // The second word of its synset, written Nile_River in the data file and found under its
    // lower-case key.
    EXPECT_EQ(d.senses(WN_NOUN, "nile_river"), std::vector<long>{wn_offset(syn, "nile")});
    // The first lemma after the header, the last of the file, and those
    // that sort between lemmas or beyond either end.
    EXPECT_EQ(d.senses(WN_NOUN, "arno"), std::vector<long>{wn_offset(syn, "arno")});
    EXPECT_EQ(d.senses(WN_NOUN, "watercourse"), std::vector<long>{wn_offset(syn, "stream")});
    // These include a beginning of arno and a longer form of it, which a comparison over the
    // shorter length alone would take for a match, and the first characters of the header.
    for (const char *absent : {"", "a", "arn", "arnoo", "zzz", "river_", "  1"})
        EXPECT_TRUE(d.senses(WN_NOUN, absent).empty()) << absent;
    // The second word of an adverb synset, so that this index is searched too.
    EXPECT_EQ(d.senses(WN_ADV, "fast"), std::vector<long>{wn_offset(syn, "swiftly")});

    // One object serves all the reads below, so the checks on a synset must stay between its own
    // read and the next.
    static wn_synset s;
    ASSERT_EQ(wn_read(&d.db, WN_NOUN, static_cast<std::int32_t>(wn_offset(syn, "river")), &s), 1) << wn_msg;
    EXPECT_EQ(s.type, 'n');
    ASSERT_EQ(s.nwords, 1);
    EXPECT_EQ(word(s.words[0]), "river");
    ASSERT_EQ(s.nptrs, 4);
    EXPECT_EQ(s.ptrs[0].rel, WN_HYPERNYM);
    EXPECT_EQ(s.ptrs[0].offset, wn_offset(syn, "stream"));
    // The pointers keep the order of the line: @ to stream, ~i to nile, ~i to arno, + to riverine.
    EXPECT_EQ(s.ptrs[1].rel, WN_INSTANCE);
    EXPECT_EQ(s.ptrs[3].rel, WN_DERIVED);
    // The line has "+", an offset, "a" and "0101" here: the letter gives the part of speech, the
    // two pairs of digits the word numbers in source and target.
    EXPECT_EQ(s.ptrs[3].pos, WN_ADJ);
    EXPECT_EQ(s.ptrs[3].src, 1);
    EXPECT_EQ(s.ptrs[3].tgt, 1);
    // The data line ends in two blanks after the gloss, which are not part of it.
    EXPECT_EQ(std::string(s.gloss, static_cast<std::size_t>(s.glosslen)), "a large natural stream of water");

    // An adjective's marker is no part of its word; a satellite is an
    // adjective; a verb's frames come before its gloss.
    ASSERT_EQ(wn_read(&d.db, WN_ADJ, static_cast<std::int32_t>(wn_offset(syn, "watery")), &s), 1) << wn_msg;
    EXPECT_EQ(word(s.words[0]), "watery");
    ASSERT_EQ(wn_read(&d.db, WN_ADJ, static_cast<std::int32_t>(wn_offset(syn, "damp")), &s), 1) << wn_msg;
    EXPECT_EQ(s.type, 's');
    EXPECT_EQ(s.ptrs[0].rel, WN_SIMILAR);
    ASSERT_EQ(wn_read(&d.db, WN_VERB, static_cast<std::int32_t>(wn_offset(syn, "run")), &s), 1) << wn_msg;
    // The line has " 01 + 02 00" before the bar; none of it may show up in the gloss.
    EXPECT_EQ(std::string(s.gloss, static_cast<std::size_t>(s.glosslen)), "move along, of liquids");
}

TEST(WordnetMorph, FindsBaseFormsTheIndexHolds)
{
    Db d(wn_files(wn_small(), wn_small_exc()));
    ASSERT_EQ(d.rc, 1) << wn_msg;
    // An empty list expects a result of 0, not an error. The forms not marked as listed get their
    // base by an ending taken off: flowed gives flow, damper gives damp.
    struct {
        int pos;
        const char *word;
        std::vector<std::string> bases;
    } cases[] = {
        {WN_NOUN, "rivers", {"river"}},
        {WN_NOUN, "river", {"river"}},
        {WN_NOUN, "geese", {"goose"}},           // the exception list
        {WN_NOUN, "mice", {}},                   // listed, but not in the index
        {WN_NOUN, "brookses", {}},               // one ending at a time
        {WN_NOUN, "ice_creams", {"ice_cream"}},  // a phrase by its last letters
        {WN_VERB, "ran", {"run"}},
        {WN_VERB, "running", {}},                // "runn" is no verb: no doubling rule
        {WN_VERB, "runs", {"run"}},
        {WN_VERB, "flowed", {"flow"}},
        {WN_ADJ, "wetter", {"wet"}},
        {WN_ADJ, "damper", {"damp"}},
        {WN_ADV, "fasts", {}},                   // adverbs have no endings
    };
    for (const auto &c : cases)
        EXPECT_EQ(d.bases(c.pos, c.word), c.bases) << c.word;
}

TEST(WordnetOpen, MissingFilesAreNamed)
{
    WnFiles files = wn_files(wn_small(), wn_small_exc());
    // One file of each kind: an index, a data file and an exception list.
    for (const char *gone : {"index.noun", "data.adv", "verb.exc"}) {
        // A fresh copy each time, so just one file is missing.
        WnFiles f = files;
        f.erase(gone);
        Db d(f);
        // With rc at -1 the destructor does not call wn_close, so a failed open has nothing to
        // close here.
        EXPECT_EQ(d.rc, -1) << gone;
        EXPECT_EQ(wn_fault, WN_MISSING);
        EXPECT_NE(std::string(wn_msg).find(gone), std::string::npos) << wn_msg;
        EXPECT_NE(std::string(wn_msg).find("wordnet-base"), std::string::npos) << wn_msg;
    }
}

// Damage: each case changes one file and looks up, reads or finds base
// forms; the result is an error with its reason, not an answer.
TEST(WordnetDamage, BadFilesAreErrorsNeverReadsOutside)
{
    auto syn = wn_small();
    const WnFiles good = wn_files(syn, wn_small_exc());
    // Taken from the undamaged list: river is the first noun, so its line starts right after the
    // header.
    const long river = wn_offset(syn, "river");
    struct Case {
        const char *what;
        std::string file;
        // Gets the good text of the file and returns the text to write in its place.
        std::function<std::string(std::string)> change;
        std::function<int(Db &)> use; // the call's result
        const char *reason;
    };
    auto lookup = [](const char *lemma) {
        // Captured by value, since the inner function runs long after lookup() has returned; the
        // lemmas passed are literals, so the pointer stays good.
        return [lemma](Db &d) {
            wn_entry e;
            return wn_lookup(&d.db, WN_NOUN, lemma, std::strlen(lemma), &e);
        };
    };
    auto read_at = [](long off) {
        // off is a parameter of the outer function, so it too must be copied, not referred to.
        return [off](Db &d) {
            static wn_synset s;
            return wn_read(&d.db, WN_NOUN, static_cast<std::int32_t>(off), &s);
        };
    };
    // The lines after the header, last first.
    auto reversed = [](std::string s) {
        // Arno is the first noun lemma, so its line starts the body. A new noun that sorts before
        // it would be left in place with the header, and this search would have to change.
        std::size_t body = s.find("\narno ") + 1;
        std::vector<std::string> lines;
        for (std::size_t at = body; at < s.size();) {
            // Relies on every line being ended, as wn_files writes them: without a newline find
            // gives npos, and adding 1 takes the loop back to the start of the text.
            std::size_t nl = s.find('\n', at) + 1;
            lines.insert(lines.begin(), s.substr(at, nl - at));
            at = nl;
        }
        // Keeps the header where it was, so only the order of the lemmas is changed.
        s.resize(body);
        for (const auto &l : lines)
            s += l;
        return s;
    };
    // The index cases are used through lookup, those of data.noun through read_at, the exception
    // list through wn_base. Where change returns its text as it came, the file is good and the
    // offset asked for is what is wrong.
    std::vector<Case> cases = {
        {"lines in reverse order", "index.noun", reversed, lookup("nile"), "not in order"},
        {"sense count beyond the offsets", "index.noun",
         [](std::string s) { return s.replace(s.find("\nriver n 1"), 10, "\nriver n 3"); }, lookup("river"), "parse"},
        {"an offset of 7 digits", "index.noun",
         [&](std::string s) {
             char off[32];
             // The form wn_files gives an offset in the index: a blank and eight digits, nine
             // characters. The search for it starts at river's own line.
             std::snprintf(off, sizeof off, " %08ld", river);
             return s.replace(s.find(off, s.find("\nriver n")), 9, std::string(off + 1, 7) + " ");
         },
         lookup("river"), "offset"},
        {"an index without line ends", "index.noun",
         [](std::string s) {
             // Blanks take the place of the newlines, so the size stays the same and the whole
             // file is a single line without an end.
             for (char &c : s)
                 if (c == '\n')
                     c = ' ';
             return s;
         },
         lookup("stream"), nullptr /* not found, or out of order: never a hang */},
        {"an offset inside a line", "data.noun", [](std::string s) { return s; }, read_at(river + 3), "not the start"},
        {"an offset past the end", "data.noun", [](std::string s) { return s; }, read_at(1 << 30), "not the start"},
        {"an offset into the header", "data.noun", [](std::string s) { return s; }, read_at(0), "not the start"},
        {"a line that is not its offset's", "data.noun",
         [&](std::string s) { return s.replace(static_cast<std::size_t>(river), 8, "00000001"); },
         read_at(river), "its offset"},
        {"more words than the line has", "data.noun",
         [&](std::string s) { return s.replace(static_cast<std::size_t>(river) + 12, 2, "ff"); }, read_at(river),
         "parse"},
        {"a line cut before its gloss", "data.noun",
         [&](std::string s) { return s.substr(0, s.find(" |", static_cast<std::size_t>(river))); }, read_at(river),
         "parse"},
        {"a pointer count beyond its pointers", "data.noun",
         [&](std::string s) { return s.replace(s.find(" 004 ", static_cast<std::size_t>(river)), 5, " 099 "); },
         read_at(river), "parse"},
        {"an exception list out of order", "noun.exc",
         [](std::string) { return std::string("oxen ox\nmice mouse\nlice louse\ngeese goose\n"); },
         [](Db &d) {
             char out[8][WN_MAXLEMMA];
             // The count of bases is reduced to -1 or 1, so that the loop below can compare this
             // case like the others. The 5 is the length of geese.
             return wn_base(&d.db, WN_NOUN, "geese", 5, out, 8) < 0 ? -1 : 1;
         },
         "not in order"},
    };
    for (const auto &c : cases) {
        // Each case starts from the good files, so damage does not add up.
        WnFiles f = good;
        f[c.file] = c.change(f[c.file]);
        Db d(f);
        // Opening still has to succeed: the damage is to be noticed when the data is used.
        ASSERT_EQ(d.rc, 1) << c.what << ": " << wn_msg;
        // Both are globals that keep their values between calls; cleared here, they cannot satisfy
        // the checks with what an earlier case left.
        wn_fault = 0;
        wn_msg[0] = '\0';
        int r = c.use(d);
        if (!c.reason) {
            // Either not found (0) or an error (below 0) will do, but not an answer; there is no
            // fixed reason to look for, so the message checks are skipped.
            EXPECT_LE(r, 0) << c.what;
            continue;
        }
        // Exactly -1, so neither 0 for not found nor a result from the damaged data passes.
        EXPECT_EQ(r, -1) << c.what;
        EXPECT_EQ(wn_fault, WN_DAMAGED) << c.what;
        EXPECT_NE(std::string(wn_msg).find(c.reason), std::string::npos) << c.what << ": " << wn_msg;
        // The message must name the changed file as well as the reason; for the wrong offsets that
        // is the file read.
        EXPECT_NE(std::string(wn_msg).find(c.file), std::string::npos) << c.what << ": " << wn_msg;
    }
}

} // namespace
