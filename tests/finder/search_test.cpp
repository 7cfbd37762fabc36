// search_test.cpp -- the shell searches' pieces: compiling a search, fitting
// words to it, and the checks of the word file.
#include "bytes.h"
#include "qvsearch.h"

#include "heap.h"
#include "proc.h"
#include "tmpdir.h"
#include "wflayout.h"
#include "wordfile.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// A compiled search that frees itself. It keeps the text, which the
// search's messages quote.
struct Search {
    Search(int kind, const std::string &typed) : text(typed)
    {
        char *folded = qvs_fold(text.c_str(), kind == QVS_REGEX);
        rc = qvs_compile(kind, folded, text.c_str(), &q);
        pl_free(folded);
    }
    ~Search() { qvs_free(&q); }
    bool fits(const std::string &word) { return qvs_fits(&q, word.c_str(), static_cast<int>(word.size())) == 1; }

    std::string text;
    qvs_query q;
    // 1 when the pattern was compiled, -1 when it was refused and qvs_msg says why.
    int rc;
};

struct FitCase {
    int kind;
    const char *pattern;
    const char *word;
    bool fits;
};

TEST(Search, FitsTable)
{
    const FitCase cases[] = {
        // Masks: letters in any case, the four wildcards, classes, @ and #.
        {QVS_MASK, "CAT", "CAT", true},
        {QVS_MASK, "cAt", "CAT", true},
        {QVS_MASK, "CAT", "COT", false},
        {QVS_MASK, "C*T", "CUT", true},
        {QVS_MASK, "C?T", "CUT", true},
        {QVS_MASK, "C.T", "CUT", true},
        {QVS_MASK, "C_T", "CUT", true},
        {QVS_MASK, "C*T", "CUTS", false},
        {QVS_MASK, "C*T*", "CUT", false},
        {QVS_MASK, "[BC]AT", "BAT", true},
        {QVS_MASK, "[BC]AT", "HAT", false},
        {QVS_MASK, "[a-f]AT", "FAT", true},
        {QVS_MASK, "[A-F]AT", "GAT", false},
        {QVS_MASK, "[B-CX-Z]AT", "ZAT", true},
        {QVS_MASK, "[B-CX-Z]AT", "DAT", false},
        {QVS_MASK, "[^BC]AT", "HAT", true},
        {QVS_MASK, "[^BC]AT", "CAT", false},
        {QVS_MASK, "[!BC]AT", "CAT", false},
        {QVS_MASK, "[!BC]AT", "MAT", true},
        {QVS_MASK, "[A]", "A", true},
        {QVS_MASK, "C@T", "CUT", true},
        {QVS_MASK, "C@T", "CYT", false},
        {QVS_MASK, "C#T", "CYT", true},
        {QVS_MASK, "C#T", "CAT", false},
        {QVS_MASK, "@#@#@", "ABABA", true},
        {QVS_MASK, "************************", "ABCDEFGHIJKLMNOPQRSTUVWX", true},
        // Runs: % is any run of letters, none too.
        {QVS_MASK, "CAT%", "CAT", true},
        {QVS_MASK, "CAT%", "CATTLE", true},
        {QVS_MASK, "CAT%", "SCAT", false},
        {QVS_MASK, "%ING", "ING", true},
        {QVS_MASK, "%ING", "SINGING", true},
        {QVS_MASK, "%ING", "INGOT", false},
        {QVS_MASK, "%%ING%%", "HINGES", true},
        {QVS_MASK, "C%T", "CT", true},
        {QVS_MASK, "C%T", "CONDUIT", true},
        {QVS_MASK, "C%T", "CONDUITS", false},
        {QVS_MASK, "C*%T", "CT", false},
        {QVS_MASK, "%", "QI", true},
        // Stretches between runs in order, each at its first place: the
        // second AB must come after the first, not overlap it.
        {QVS_MASK, "%AB%AB%", "XABABX", true},
        {QVS_MASK, "%ABA%ABA%", "ABABA", false},
        {QVS_MASK, "%ABA%ABA%", "ABAABA", true},
        {QVS_MASK, "%[XZ]@%#", "AZOOT", true},
        {QVS_MASK, "%[XZ]@%#", "AZOO", false},
        {QVS_MASK, "A%A", "A", false},
        {QVS_MASK, "A%A", "AA", true},
        // Anagrams: exactly the tiles; blanks stand for any letter.
        {QVS_ANAGRAM, "LISTEN", "SILENT", true},
        {QVS_ANAGRAM, "listen", "TINSEL", true},
        {QVS_ANAGRAM, "LISTEN", "LISTENS", false},
        {QVS_ANAGRAM, "LISTEN", "LIST", false},
        {QVS_ANAGRAM, "LISTEN", "SILENS", false},
        {QVS_ANAGRAM, "LISTE*", "SILENT", true},
        {QVS_ANAGRAM, "LISTE?", "STEALS", false},
        {QVS_ANAGRAM, "AA**", "BAAS", true},
        {QVS_ANAGRAM, "AA**", "ABBS", false},
        {QVS_ANAGRAM, "._", "ZZ", true},
        // Spelled from: each tile at most once, any length from 2 up.
        {QVS_SPELL, "TEAS", "EAT", true},
        {QVS_SPELL, "TEAS", "SEAT", true},
        {QVS_SPELL, "TEAS", "TEASE", false},
        {QVS_SPELL, "TEAS", "TEE", false},
        {QVS_SPELL, "TEA*", "TEE", true},
        {QVS_SPELL, "TEA*", "TEEM", false},
        {QVS_SPELL, "**", "QZ", true},
        // Regular expressions: the whole word, ignoring case.
        {QVS_REGEX, "xo.*", "XOR", true},
        {QVS_REGEX, "XO", "XOR", false},
        {QVS_REGEX, "A|B", "AB", false},
        {QVS_REGEX, "A|AB", "AB", true},
        {QVS_REGEX, "(.)(.)\\2\\1", "ABBA", true},
        {QVS_REGEX, "(.)(.)\\2\\1", "ABAB", false},
        {QVS_REGEX, "([a-z])\\1.*", "AARDVARK", true},
        {QVS_REGEX, "[[:alpha:]]{3}", "CAT", true},
        {QVS_REGEX, "\\w+ing", "SINGING", true},
        // The letters a plain pattern begins and ends with turn words away
        // before the engine sees them; quantified letters are not among them.
        {QVS_REGEX, ".*ING", "SING", true},
        {QVS_REGEX, ".*ING", "INGS", false},
        {QVS_REGEX, "ING", "ING", true},
        {QVS_REGEX, "XO?R", "XR", true},
        {QVS_REGEX, "AB*C", "AC", true},
        {QVS_REGEX, "ABC{0}D", "ABD", true},
        {QVS_REGEX, "ING+", "INGGG", true},
        {QVS_REGEX, "(X|Y)ING", "YING", true},
        {QVS_REGEX, "X|YING", "X", true},
        {QVS_REGEX, "[st]ing", "TING", true},
        {QVS_REGEX, "ab.*yz", "ABYZ", true},
        {QVS_REGEX, "ab.*yz", "ABY", false},
    };
    for (const FitCase &c : cases) {
        Search s(c.kind, c.pattern);
        ASSERT_EQ(s.rc, 1) << c.pattern << ": " << qvs_msg;
        EXPECT_EQ(s.fits(c.word), c.fits) << c.pattern << " on " << c.word;
    }
}

TEST(Search, LengthsEachKindCanFit)
{
    struct {
        int kind;
        const char *pattern;
        int minlen, maxlen;
    } cases[] = {
        {QVS_MASK, "C[AO]T", 3, 3},
        {QVS_MASK, "CAT%", 3, 24},
        {QVS_MASK, "%", 2, 24},
        {QVS_MASK, "%[AB]%C%", 2, 24},
        {QVS_ANAGRAM, "LISTEN", 6, 6},
        {QVS_SPELL, "LISTEN", 2, 6},
        {QVS_SPELL, "ABCDEFGHIJKLMNOPQRSTUVWXYZ", 2, 24},
        {QVS_REGEX, "XO.*", 2, 24},
        {QVS_REGEX, "ABCDE.*", 5, 24},
    };
    for (const auto &c : cases) {
        Search s(c.kind, c.pattern);
        ASSERT_EQ(s.rc, 1) << c.pattern;
        EXPECT_EQ(s.q.minlen, c.minlen) << c.pattern;
        EXPECT_EQ(s.q.maxlen, c.maxlen) << c.pattern;
    }
    Search s(QVS_SPELL, "LISTEN");
    qvs_lengths(&s.q, 4, 30);
    EXPECT_EQ(s.q.minlen, 4);
    EXPECT_EQ(s.q.maxlen, 6);
    qvs_lengths(&s.q, 7, 9);
    EXPECT_GT(s.q.minlen, s.q.maxlen); // nothing left to search
}

TEST(Search, BadPatternsNameTheirFault)
{
    struct {
        int kind;
        const char *pattern;
        const char *says;
    } cases[] = {
        {QVS_MASK, "", "empty"},
        {QVS_MASK, "C$T", "'$'"},
        {QVS_MASK, "[A%]", "'%' in a class"},
        {QVS_MASK, "%*************************%", "longer than 24"},
        {QVS_MASK, "C9T", "'9'"},
        {QVS_MASK, "C\xe2\x82\xacT", "no letter"}, // the euro sign
        {QVS_MASK, "[A\xce\xb1]", "no letter in a class"}, // Greek alpha
        {QVS_MASK, "[AB", "without its ]"},
        {QVS_MASK, "[]", "empty class"},
        {QVS_MASK, "[^]", "empty class"},
        {QVS_MASK, "[F-A]", "F-A"},
        {QVS_MASK, "[A-9]", "no range"},
        {QVS_MASK, "[A*]", "'*' in a class"},
        {QVS_MASK, "*************************", "longer than 24"},
        {QVS_ANAGRAM, "", "none"},
        {QVS_ANAGRAM, "AB1", "'1'"},
        {QVS_ANAGRAM, "ABCDEFGHIJKLMNOPQRSTUVWXY", "more than 24"},
        {QVS_SPELL, "A-B", "'-'"},
        {QVS_ANAGRAM, "\xe2\x84\xa2", "no letter"}, // the trade mark sign
        {QVS_REGEX, "(AB", "missing closing parenthesis"},
        {QVS_REGEX, "A{3,1}", "offset"},
    };
    for (const auto &c : cases) {
        Search s(c.kind, c.pattern);
        EXPECT_EQ(s.rc, -1) << c.pattern;
        EXPECT_NE(std::string(qvs_msg).find(c.says), std::string::npos) << c.pattern << ": " << qvs_msg;
        EXPECT_NE(std::string(qvs_msg).find(c.pattern), std::string::npos) << qvs_msg;
    }
}

// A pattern of any length keeps the reason of its failure whole: the
// pattern is shortened in its middle, between two characters.
TEST(Search, LongPatternsKeepTheReasonWhole)
{
    std::string accents;
    for (int i = 0; i < 1000; i++)
        accents += "\xc3\xa9"; // é, folded to E
    struct {
        int kind;
        std::string pattern;
        const char *reason;
    } cases[] = {
        {QVS_REGEX, std::string(2000, 'A') + "(", "': missing closing parenthesis at offset 2001"},
        {QVS_REGEX, accents + "(", "': missing closing parenthesis at offset 1001"},
        {QVS_MASK, std::string(3000, '*'), "': longer than 24 letters, the longest word there is"},
        {QVS_SPELL, std::string(3000, '*') + "1", "' for -s: '1' is no letter or blank (* ? . _)"},
    };
    for (const auto &c : cases) {
        Search s(c.kind, c.pattern);
        EXPECT_EQ(s.rc, -1);
        std::string m = qvs_msg;
        std::string reason = c.reason;
        ASSERT_GT(m.size(), reason.size()) << m;
        EXPECT_EQ(m.substr(m.size() - reason.size()), reason) << m;
        const std::string head = "'" + c.pattern.substr(0, 100);
        std::string tail = c.pattern.substr(c.pattern.size() - 100);
        tail += '\'';
        EXPECT_NE(m.find(head), std::string::npos) << m;
        EXPECT_NE(m.find(tail), std::string::npos) << m;
        EXPECT_NE(m.find("..."), std::string::npos) << m;
        // Every é whole: no lead byte without its continuation, or the
        // other way round.
        for (std::size_t i = 0; i < m.size(); i++) {
            if (m[i] == '\xc3') {
                EXPECT_EQ(m[i + 1], '\xa9') << i;
            }
            if (m[i] == '\xa9') {
                EXPECT_EQ(m[i - 1], '\xc3') << i;
            }
        }
    }
}

// Patterns that backtrack without end are stopped on a word of 24 letters
// at the match limit, by the machine code and by the engine's own matcher
// alike; the latter also stops at the depth limit, which only a pattern of
// some 40 nested groups reaches. The heaviest sensible patterns fit inside
// both.
TEST(Search, RegexCostOnAWordIsBounded)
{
    const std::string word = "QABCDEFGHIJKLMNOPQRSTUVW";
    auto nested = [](int n) { return std::string(static_cast<std::size_t>(n), '(') + "." +
                                     std::string(static_cast<std::size_t>(n), ')') + "*[0-9]"; };
    struct {
        std::string pattern;
        int jit, own; // qvs_fits with machine code, and without
        const char *why; // of the failure without
    } cases[] = {
        {"(.|.|.)*[0-9]", -1, -1, "match limit"},
        {"(.|.)*Q", -1, -1, "match limit"},
        {"(.+)+[0-9]", -1, -1, "match limit"},
        {"(.?){24}.{24}", -1, -1, "match limit"},
        {nested(50), 0, -1, "depth limit"},
        {nested(30), 0, 0, ""},
        {"(.*)(.*)(.*)(.*)(.*)\\5\\4\\3\\2\\1", 0, 0, ""},
        {".*(.).*(.).*(.).*(.).*\\4\\3\\2\\1.*", 0, 0, ""},
        {"(.*)(.*)(.*)\\3\\2\\1.*", 1, 1, ""},
    };
    for (const auto &c : cases) {
        Search s(QVS_REGEX, c.pattern);
        ASSERT_EQ(s.rc, 1) << qvs_msg;
        if (s.q.jit) { // the host may refuse machine code
            EXPECT_EQ(qvs_fits(&s.q, word.c_str(), 24), c.jit) << c.pattern << ": " << qvs_msg;
        }
        s.q.jit = 0;
        EXPECT_EQ(qvs_fits(&s.q, word.c_str(), 24), c.own) << c.pattern << ": " << qvs_msg;
        if (c.own < 0) {
            EXPECT_NE(std::string(qvs_msg).find("the regular expression '" + c.pattern + "' backtracks too much; "
                                                "it was stopped on the word " + word),
                      std::string::npos)
                << qvs_msg;
            EXPECT_NE(std::string(qvs_msg).find(c.why), std::string::npos) << qvs_msg;
        }
    }
}

// A search that keeps the engine busy longer than its time limit is
// stopped, with the limit in the message.
TEST(Search, RegexSearchIsBoundedInTime)
{
    // About 24,000 steps on each word, 0.1 ms or more: 100,000 words would
    // take 10 seconds or more.
    Search s(QVS_REGEX, "(.*)(.*)(.*)(.*)\\4\\3\\2\\1");
    ASSERT_EQ(s.rc, 1) << qvs_msg;
    EXPECT_EQ(s.q.time_limit, QVS_TIME_LIMIT);
    s.q.time_limit = 50'000'000; // 50 ms
    std::string group;
    for (int i = 0; i < 100000; i++)
        group += std::string("ABCDEFGHIJKLMNOPQRSTUVWX") + '\0';
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(qvs_next(&s.q, group.data(), 100000, 0, 24), -1);
    double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(took, 3.0);
    EXPECT_STREQ(qvs_msg, "the regular expression '(.*)(.*)(.*)(.*)\\4\\3\\2\\1' was stopped after 0.05 seconds of "
                          "searching; give a simpler one");
}

// A group written over after its check can hold any byte: every kind of
// search stays within its bounds on it (the sanitizer build tells) and
// gives no error.
TEST(Search, SearchesStayInBoundsOnAnyBytes)
{
    std::string group;
    for (int b = 0; b < 256; b++)
        group += {static_cast<char>(b), static_cast<char>(b ^ 0x55), static_cast<char>(255 - b), '\0'};
    const struct {
        int kind;
        const char *pattern;
    } cases[] = {{QVS_MASK, "C[A-F]#"}, {QVS_MASK, "*@*"}, {QVS_ANAGRAM, "A*Z"}, {QVS_SPELL, "QUIZ**"},
                 {QVS_REGEX, "(.)\\1."}, {QVS_REGEX, "C.*"}};
    for (const auto &c : cases) {
        Search s(c.kind, c.pattern);
        ASSERT_EQ(s.rc, 1) << qvs_msg;
        for (long r = 0; (r = qvs_next(&s.q, group.data(), 256, r, 3)) < 256; r++)
            ASSERT_GE(r, 0) << c.pattern << ": " << qvs_msg;
    }
}

// A mask with runs tries the letter it looks at first on a block of
// records at once, eight records to a step: from any record on, the words
// it finds in a group are those that fit it one at a time.
TEST(Search, RunsInAGroupFindWhatFitsWordByWord)
{
    constexpr long n = 300;
    std::string group;
    std::vector<std::string> words;
    for (long r = 0; r < n; r++) {
        std::string w = {static_cast<char>('A' + r % 26), static_cast<char>('A' + r / 3 % 26),
                         static_cast<char>('A' + (r * 7 + r / 26) % 26)};
        words.push_back(w);
        group += w + '\0';
    }
    for (const char *mask : {"%G", "A%", "%A%G", "[A-M]%[N-Z]", "%[AEIOU]", "%[^A-Z]"}) {
        Search s(QVS_MASK, mask);
        ASSERT_EQ(s.rc, 1) << mask << ": " << qvs_msg;
        for (long from : {0L, 1L, 7L, 63L, 64L, 250L, 299L}) {
            std::vector<long> got, want;
            for (long r = from; (r = qvs_next(&s.q, group.data(), n, r, 3)) < n; r++)
                got.push_back(r);
            for (long r = from; r < n; r++)
                if (s.fits(words[static_cast<std::size_t>(r)]))
                    want.push_back(r);
            EXPECT_EQ(got, want) << mask << " from record " << from;
        }
    }
}

// Patterns fold as the loader's input does: case, and accented letters to
// their base letters; an expression keeps its ASCII as typed.
TEST(Search, FoldingAsTheLoaderFolds)
{
    // Expressions keep their ASCII because case carries meaning there: \d made upper case would
    // become \D, its opposite. An accented letter still turns into a capital, giving "cafE", which
    // does no harm as matching ignores case. Folding can also lengthen a pattern, as the sharp s
    // becomes SS.
    struct {
        const char *arg;
        int regex;
        const char *folded;
    } cases[] = {
        {"c*t[a-f]@#", 0, "C*T[A-F]@#"},
        {"caf\xc3\xa9", 0, "CAFE"},      // UTF-8
        {"caf\xe9", 0, "CAFE"},           // Windows-1252
        {"stra\xc3\x9f*", 0, "STRASS*"}, // a letter spelled out
        {"\\d[[:alpha:]]x", 1, "\\d[[:alpha:]]x"},
        {"caf\xc3\xa9.*", 1, "cafE.*"},
    };
    for (const auto &c : cases) {
        // qvs_fold returns memory that the caller owns and releases with pl_free.
        char *f = qvs_fold(c.arg, c.regex);
        EXPECT_STREQ(f, c.folded) << c.arg;
        pl_free(f);
    }
    Search s(QVS_MASK, "C\xc3\xa9T");
    ASSERT_EQ(s.rc, 1) << qvs_msg;
    EXPECT_TRUE(s.fits("CET"));
    Search r(QVS_REGEX, "caf\xc3\xa9");
    ASSERT_EQ(r.rc, 1) << qvs_msg;
    EXPECT_TRUE(r.fits("CAFE"));
}

// ---- The word file ----------------------------------------------------------------

class WordFile : public ::testing::Test {
protected:
    // Open bytes as a word file; 1 or -1 as qvs_open.
    int open(const std::string &bytes)
    {
        write_file(tmp.at("words"), bytes);
        // Kept in the fixture instead of a local, so that the pointer given to qvs_open stays
        // valid until the next call of open.
        path = tmp.at("words");
        return qvs_open(path.c_str(), &w);
    }
    std::vector<std::string> group(int len)
    {
        long n = -1;
        const char *g = qvs_group(&w, len, &n);
        std::vector<std::string> out;
        // A null pointer means the group was refused. The marker keeps that apart from an empty
        // list, which means that there are no words of this length.
        if (!g)
            return {"<error>"};
        // Words of one group have equal length and each is followed by a zero byte, so word i
        // starts at i * (len + 1); in a group of three letters the second word is at 4.
        for (long i = 0; i < n; i++)
            out.emplace_back(g + i * (len + 1), static_cast<std::size_t>(len));
        return out;
    }
    void SetUp() override
    {
        std::memset(&w, 0, sizeof w);
        // Zero is a valid descriptor, so clearing w is not enough: -1 marks it as closed for the
        // qvs_close in TearDown, even if a test never opens a file.
        w.fd = -1;
    }
    void TearDown() override { qvs_close(&w); }

    TempDir tmp;
    std::string path;
    qvs_words w;
};

TEST_F(WordFile, GroupsOfEveryLength)
{
    WordSet words = {"AT", "BE", "CAT", "ZEBRA", "ABCDEFGHIJKLMNOPQRSTUVWX"};
    ASSERT_EQ(open(word_file_bytes(words)), 1) << qvs_msg;
    EXPECT_EQ(group(2), (std::vector<std::string>{"AT", "BE"}));
    EXPECT_EQ(group(3), (std::vector<std::string>{"CAT"}));
    // A length without words gives an empty list and no error, and so do 1 and 25, which lie
    // outside the lengths a word can have.
    EXPECT_EQ(group(4), std::vector<std::string>{});
    EXPECT_EQ(group(5), (std::vector<std::string>{"ZEBRA"}));
    EXPECT_EQ(group(24), (std::vector<std::string>{"ABCDEFGHIJKLMNOPQRSTUVWX"}));
    EXPECT_EQ(group(1), std::vector<std::string>{});
    EXPECT_EQ(group(25), std::vector<std::string>{});
}

TEST_F(WordFile, ShortestGroupNeedNotBeTwoLetters)
{
    // CAT stands at offset 0, so the entry for length 3 is 0 like that of the unused length 2.
    // Which length the first group has must come from the first word itself.
    ASSERT_EQ(open(word_file_bytes({"CAT", "DOG", "HORSE"})), 1) << qvs_msg;
    EXPECT_EQ(group(2), std::vector<std::string>{});
    EXPECT_EQ(group(3), (std::vector<std::string>{"CAT", "DOG"}));
    EXPECT_EQ(group(5), (std::vector<std::string>{"HORSE"}));
}

TEST_F(WordFile, HundredZeroBytesHoldNoWords)
{
    // A table without any words before it is a valid, empty file, not a damaged one.
    ASSERT_EQ(open(std::string(100, '\0')), 1) << qvs_msg;
    for (int len = 2; len <= 24; len++)
        EXPECT_EQ(group(len), std::vector<std::string>{}) << len;
}

// Damage at named places of a good file of AT, BE, CAT, ZEBRA: the table
// starts at byte 16, entry k at 16 + 4k.
TEST_F(WordFile, DamagedFilesAreRefused)
{
    const std::string good = word_file_bytes({"AT", "BE", "CAT", "ZEBRA"});
    // Takes the file by value, so good stays intact and calls can be nested to change two entries.
    auto entry = [&](std::string f, int k, std::int32_t v) {
        put32(&f[f.size() - 100 + 4 * static_cast<std::size_t>(k)], v);
        return f;
    };
    // The words end at byte 16, so an entry of 16 already points at the table. Setting entry 5 to
    // 9 leaves three bytes for the group that starts at 6, while each of its words takes four.
    struct {
        const char *name;
        std::string bytes;
        const char *says;
    } cases[] = {
        {"99 bytes", std::string(99, '\0'), "shorter than its table"},
        {"entry 1 set", entry(good, 1, 3), "fewer than 2 letters"},
        {"entry past the words", entry(good, 5, 16), "do not grow inside"},
        {"entry negative", entry(good, 5, -6), "do not grow inside"},
        {"entries out of order", entry(entry(good, 3, 10), 5, 6), "do not grow inside"},
        {"group cut in a word", entry(good, 5, 9), "whole number of words"},
        {"entry for a length below the first word", entry(good, 2, 3), "first word's group"},
        {"first word of one letter", "A\0" + std::string(100, '\0'), "first word"},
        {"first word of 25 letters", std::string(25, 'A') + '\0' + std::string(100, '\0'), "first word"},
        {"table of a file without words", entry(std::string(100, '\0'), 3, 6), "past its words"},
    };
    // A refused file must leave no descriptor open. That is also why the loop can open the next
    // file into the same w without closing it first.
    for (const auto &c : cases) {
        EXPECT_EQ(open(c.bytes), -1) << c.name;
        EXPECT_NE(std::string(qvs_msg).find("damaged word file"), std::string::npos) << c.name << ": " << qvs_msg;
        EXPECT_NE(std::string(qvs_msg).find(c.says), std::string::npos) << c.name << ": " << qvs_msg;
        EXPECT_EQ(w.fd, -1) << c.name;
    }
}

// A bad byte inside a group is found when that group is first used, and
// the other groups stay usable.
TEST_F(WordFile, BadBytesInAGroupRefuseThatGroup)
{
    const std::string good = word_file_bytes({"AT", "BE", "CAT", "ZEBRA"});
    struct {
        // CAT lies at bytes 6 to 8 with its terminator at 9, and ZEBRA starts at 10. The cases are
        // a small letter, a zero inside a word, a letter in place of the terminator, a byte above
        // ASCII and a hyphen.
        std::size_t at;
        char byte;
    } cases[] = {{6, 'c'}, {7, '\0'}, {9, 'X'}, {10, '\xC9'}, {12, '-'}};
    for (const auto &c : cases) {
        std::string bad = good;
        bad[c.at] = c.byte;
        // Opening succeeds because the table is sound; the letters are looked at when group asks
        // for them.
        ASSERT_EQ(open(bad), 1) << c.at << ": " << qvs_msg;
        int len = c.at < 6 ? 2 : c.at < 10 ? 3 : 5;
        EXPECT_EQ(group(len), std::vector<std::string>{"<error>"}) << c.at;
        EXPECT_NE(std::string(qvs_msg).find("hold other bytes than A-Z"), std::string::npos) << qvs_msg;
        // Asked after the refusal, so this also shows that an error in one group does not spoil
        // the open file for another.
        EXPECT_EQ(group(2), (std::vector<std::string>{"AT", "BE"})) << c.at;
        qvs_close(&w);
    }
}

// The check of a group reads it many records at a time, and the records
// past the last such run one byte at a time: a byte wrong for its place is
// caught in either part, at any place of the record, and nothing else is.
TEST(GroupCheck, EveryPlaceOfEveryRecord)
{
    for (int len : {2, 5, 15, 24}) {
        const int step = len + 1;
        std::string g;
        for (int r = 0; r < 37; r++) // two runs of sixteen records, then five
            for (int i = 0; i <= len; i++)
                g += i == len ? '\0' : static_cast<char>('A' + (r + i) % 26);
        const auto *u = reinterpret_cast<const unsigned char *>(g.data());
        ASSERT_TRUE(wf_group_sound(u, static_cast<std::int64_t>(g.size()), len)) << len;
        for (std::size_t at = 0; at < g.size(); at++) {
            bool nul = static_cast<int>(at % step) == len;
            for (char bad : nul ? std::string("A Z\x01\xff", 5) : std::string("@[az\0\x80\xc1 ", 9)) {
                std::string b = g;
                b[at] = bad;
                EXPECT_FALSE(wf_group_sound(reinterpret_cast<const unsigned char *>(b.data()),
                                            static_cast<std::int64_t>(b.size()), len))
                    << len << " letters, byte " << at << " = " << int(static_cast<unsigned char>(bad));
            }
        }
    }
}

// Only a regular file is read; anything else is refused at once, without
// waiting for a writer or leaving a handle open.
TEST_F(WordFile, OnlyARegularFileIsRead)
{
    ASSERT_EQ(mkfifo(tmp.at("fifo").c_str(), 0600), 0);
    alarm(20); // an open that waits for the FIFO's writer ends the test
    const int fds = open_fd_count();
    struct {
        std::string path;
        const char *verb, *says;
    } cases[] = {
        {tmp.at("nothing"), "open", "No such file or directory"},
        {tmp.path(), "read", "it is a directory"},
        {tmp.at("fifo"), "read", "it is a FIFO, not a regular file"},
        {"/dev/null", "read", "it is a device, not a regular file"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(qvs_open(c.path.c_str(), &w), -1) << c.path;
        EXPECT_EQ(std::string(qvs_msg), std::string("cannot ") + c.verb + " the word file " + c.path + ": " + c.says);
        EXPECT_EQ(w.fd, -1) << c.path;
        EXPECT_EQ(open_fd_count(), fds) << c.path;
    }
    alarm(0);
    // A regular file is read as a file should be: blocking.
    ASSERT_EQ(open(word_file_bytes({"AT"})), 1) << qvs_msg;
    EXPECT_EQ(fcntl(w.fd, F_GETFL) & O_NONBLOCK, 0);
}

// A word file of several pages: 2,000 words of 5 letters, then as many of
// 6, so that a cut can take whole pages away from the mapping.
WordSet pages_of_words()
{
    WordSet words;
    for (int i = 0; i < 2000; i++) {
        std::string w5 = "AAAAA", w6 = "BBBBBB";
        for (int k = 0, v = i; k < 3; k++, v /= 26) {
            w5[4 - static_cast<std::size_t>(k)] = static_cast<char>('A' + v % 26);
            w6[5 - static_cast<std::size_t>(k)] = static_cast<char>('A' + v % 26);
        }
        words.insert(w5);
        words.insert(w6);
    }
    return words;
}

// What a guarded group read is given.
struct GroupRead {
    qvs_words *w;
    int len;
    long words; // what qvs_group said
};

int read_group(void *arg)
{
    auto *g = static_cast<GroupRead *>(arg);
    long n = -1;
    const char *bytes = qvs_group(g->w, g->len, &n);
    g->words = bytes ? n : -1;
    return 7;
}

void sentinel(int) {}

// The file cut by another program after it was mapped: reading a page past
// its new end is a bus error, which qvs_guard turns into an error with a
// message. Its own result passes through when nothing happens, and the
// handler that was installed before is put back either way.
TEST_F(WordFile, FileCutWhileMappedIsAnError)
{
    const std::string bytes = word_file_bytes(pages_of_words()); // 5s at 0 to 12,000, 6s to 26,000
    struct sigaction sa, now;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = sentinel;
    ASSERT_EQ(sigaction(SIGBUS, &sa, nullptr), 0);
    struct {
        off_t cut; // -1: none
        int len;
        int guard;  // what qvs_guard returns
        long words; // what the group read gave
    } cases[] = {{-1, 6, 1, 2000}, {0, 5, -1, -1}, {4096, 5, -1, -1}, {12288, 6, -1, -1}, {12288, 5, 1, 2000}};
    for (const auto &c : cases) {
        ASSERT_EQ(open(bytes), 1) << qvs_msg;
        if (c.cut >= 0) {
            ASSERT_EQ(truncate(path.c_str(), c.cut), 0);
        }
        GroupRead g = {&w, c.len, -2};
        int result = 0;
        EXPECT_EQ(qvs_guard(&w, read_group, &g, &result), c.guard) << c.cut;
        if (c.guard > 0) {
            EXPECT_EQ(result, 7);
            EXPECT_EQ(g.words, c.words) << c.cut;
        } else {
            EXPECT_EQ(std::string(qvs_msg), path + ": the word file became shorter while it was read (another "
                                                   "program is changing it)");
        }
        ASSERT_EQ(sigaction(SIGBUS, nullptr, &now), 0);
        EXPECT_EQ(now.sa_handler, sentinel) << c.cut;
        qvs_close(&w);
    }
    sa.sa_handler = SIG_DFL;
    sigaction(SIGBUS, &sa, nullptr);
}

// A bus error that is not on the guarded mapping is left as it was: here
// one sent to the process, which ends it.
TEST_F(WordFile, OtherBusErrorsAreNotCaught)
{
    ASSERT_EQ(open(word_file_bytes({"AT"})), 1) << qvs_msg;
    EXPECT_EXIT(
        {
            int result;
            qvs_guard(&w, [](void *) { return raise(SIGBUS); }, nullptr, &result);
            std::exit(0);
        },
        ::testing::KilledBySignal(SIGBUS), "");
}

// The program on a file that another program cuts, or writes over in place
// (as cp does), after it was opened: an error with status 8, found before
// any word is printed when the file was cut, and once the words are
// written when it was written over.
TEST_F(WordFile, ProgramOnAFileChangedUnderIt)
{
    struct {
        const char *name;
        void (*change)(qvs_words *w);
        const char *out, *err;
    } cases[] = {
        {"cut", [](qvs_words *words) { truncate(words->path, 0); }, "",
         ": the word file became shorter while it was read (another program is changing it)\n"},
        {"written over",
         [](qvs_words *words) {
             // Nothing of the file is mapped in yet: the search sees COT.
             int fd = ::open(words->path, O_WRONLY);
             (void)!pwrite(fd, "COT", 3, 6);
             close(fd);
         },
         "COT\n", ": the word file changed while it was read (another program is changing it)\n"},
    };
    for (const auto &c : cases) {
        write_file(tmp.at("words"), word_file_bytes({"AT", "BE", "CAT", "ZEBRA"}));
        // Its time a second back, so that the change's time differs.
        struct timespec past[2] = {{time(nullptr) - 1, 0}, {time(nullptr) - 1, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, tmp.at("words").c_str(), past, 0), 0);
        ProcResult r = run_child([&] {
            qvs_opened = c.change;
            std::string file = tmp.at("words");
            const char *argv[] = {"qvf", "-w", file.c_str(), "-l", "3", "-e", ".*", nullptr};
            int status = qvs_main(7, const_cast<char **>(argv));
            std::fflush(stdout); // what the program's exit does, after the message went out
            _exit(status);
        });
        EXPECT_EQ(r.status, 8) << c.name;
        EXPECT_EQ(r.out, "qvf: " + tmp.at("words") + c.err + c.out) << c.name;
    }
}

// Which command lines are the full-screen finder's.
TEST(Search, FullScreenCommandLines)
{
    // Only -ndv and -p with a name attached, in either case, leave the command line to the
    // full-screen finder. Another argument beside them is enough to make it a shell search, and so
    // is -ndvx, since -ndv has to match as a whole.
    struct {
        std::vector<const char *> args;
        int shell;
    } cases[] = {
        {{}, 0},
        {{"-ndv"}, 0},
        {{"-NdV"}, 0},
        {{"-pout.prn"}, 0},
        {{"-ndv", "-Pprn"}, 0},
        {{"C*T"}, 1},
        {{"-ndv", "C*T"}, 1},
        {{"-a", "LISTEN"}, 1},
        {{"-h"}, 1},
        {{"--version"}, 1},
        {{"-c"}, 1},
        {{"-ndvx"}, 1},
    };
    for (const auto &c : cases) {
        // The program name comes first as in a real command line. No null pointer ends this array,
        // so qvs_wanted has to go by the count; the casts are there only for its parameter type,
        // and the literals must not be written to.
        std::vector<char *> argv = {const_cast<char *>("qvf")};
        for (const char *a : c.args)
            argv.push_back(const_cast<char *>(a));
        EXPECT_EQ(qvs_wanted(static_cast<int>(argv.size()), argv.data()), c.shell)
            << (c.args.empty() ? "(none)" : c.args[0]);
    }
}

} // namespace
