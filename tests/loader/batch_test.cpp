// batch_test.cpp -- the loader's batches: a word list in the order such
// lists come in, sorted by its runs, and the look-up of a batch by a walk
// of the index beside it.
#include "loadfix.h"
#include "qvfl.h"
#include "tmpdir.h"
#include "wordfile.h"

#include <algorithm>
#include <sys/stat.h>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// A list in the order of a dictionary sorted byte by byte: for each letter
// its words in capitals, then its names with a capital, each followed by
// its possessive (the word again once the apostrophe cuts it), and the
// words in small letters after all the names. Folded, that is a few long
// runs that overlap and a repeat after nearly every word.
std::string dictionary_text(const std::vector<std::string> &words)
{
    std::vector<std::string> caps, names, small;
    for (std::size_t i = 0; i < words.size(); i++) {
        const std::string &lower = words[i];
        std::string caps_word = lower, name = lower;
        for (char &c : caps_word)
            c = static_cast<char>(c & ~0x20);
        name[0] = caps_word[0];
        (i % 5 == 0 ? caps : i % 3 == 0 ? names : small).push_back(i % 5 == 0 ? caps_word : i % 3 == 0 ? name : lower);
    }
    // Byte order: capitals below small letters.
    std::vector<std::string> all = caps;
    all.insert(all.end(), names.begin(), names.end());
    std::sort(all.begin(), all.end());
    std::sort(small.begin(), small.end());
    all.insert(all.end(), small.begin(), small.end());
    std::string text;
    for (const std::string &w : all)
        text += w + "\n" + w + "'s\n";
    return text;
}

// Whatever the batch, into a new database (sorted through the sort file)
// and into one that holds some of the words already (batch by batch), the
// database holds the list's words once each and the word file is theirs.
TEST(Batches, AWordListInItsOwnOrderIsSortedByItsRuns)
{
    const std::vector<std::string> words = seeded_words(6000, 17);
    const std::string text = dictionary_text(words);
    const WordSet all = loader_words(text);
    std::vector<std::string> some;
    for (std::size_t i = 0; i < words.size(); i += 7)
        some.push_back(words[i]);
    for (long bytes : {4096L, 65536L, 1L << 24}) {
        SCOPED_TRACE("batches of " + std::to_string(bytes) + " bytes");
        for (bool existing : {false, true}) {
            SCOPED_TRACE(existing ? "into a database with words" : "into a new database");
            TempDir tmp;
            if (existing) {
                write_file(tmp.at("in.txt"), dictionary_text(some));
                ASSERT_EQ(load_batched(tmp.path(), bytes).status, 0);
            }
            write_file(tmp.at("in.txt"), text);
            ProcResult r = load_batched(tmp.path(), bytes);
            ASSERT_EQ(r.status, 0) << r.out;
            EXPECT_TRUE(read_file(tmp.at("w")) == word_file_bytes(all));
            DbState st = db_state(tmp.path());
            EXPECT_EQ(st.problem, "") << st.detail;
            EXPECT_TRUE(st.words == all) << st.words.size() << " words of " << all.size();
        }
    }
}

// A batch looked up against a database that holds words here and there:
// long stretches of the index between two of the batch's words (found by
// a descent), words next to each other, words before the first key and
// after the last. Each word the database holds is found (a word taken for
// new would be added twice), and each it lacks is added.
TEST(Batches, TheLookUpOfABatchFindsEveryWordTheDatabaseHolds)
{
    std::vector<std::string> words = seeded_words(4000, 29);
    for (std::string &w : words)
        for (char &c : w)
            c = static_cast<char>(c & ~0x20);
    std::sort(words.begin(), words.end());
    words.erase(std::unique(words.begin(), words.end()), words.end());
    const std::size_t n = words.size();
    auto text_of = [&](auto take) {
        std::string t;
        for (std::size_t i = 0; i < n; i++)
            if (take(i))
                t += words[i] + "\n";
        return t;
    };
    // The database: the middle of the list, with holes of every size.
    auto held = [&](std::size_t i) { return i >= 40 && i < n - 40 && (i % 97 < 60 || i % 11 == 0); };
    struct Case {
        const char *what;
        bool (*take)(std::size_t i, std::size_t n);
    };
    const Case cases[] = {
        {"every word", [](std::size_t, std::size_t) { return true; }},
        {"a word in 150", [](std::size_t i, std::size_t) { return i % 150 == 3; }},
        {"the ends only", [](std::size_t i, std::size_t m) { return i < 60 || i + 60 >= m; }},
        {"runs of 5 every 200", [](std::size_t i, std::size_t) { return i % 200 < 5; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir tmp;
        write_file(tmp.at("in.txt"), text_of(held));
        ASSERT_EQ(load_batched(tmp.path(), 1L << 20).status, 0);
        write_file(tmp.at("in.txt"), text_of([&](std::size_t i) { return c.take(i, n); }));
        ProcResult r = load_batched(tmp.path(), 1L << 20);
        ASSERT_EQ(r.status, 0) << r.out;
        WordSet want;
        for (std::size_t i = 0; i < n; i++)
            if (held(i) || c.take(i, n))
                want.insert(words[i]);
        DbState st = db_state(tmp.path());
        EXPECT_EQ(st.problem, "") << st.detail;
        EXPECT_TRUE(st.words == want) << st.words.size() << " words of " << want.size();
        EXPECT_TRUE(read_file(tmp.at("w")) == word_file_bytes(want));
    }
}

// A load that adds nothing rebuilds the word file it had: the file stays
// as it is (the same file, not synced again); a word file whose words were
// changed in place since is written anew.
TEST(Batches, ALoadThatAddsNothingKeepsTheWordFileItHad)
{
    const std::string text = dictionary_text(seeded_words(500, 5));
    const std::string want = word_file_bytes(loader_words(text));
    TempDir tmp;
    write_file(tmp.at("in.txt"), text);
    ASSERT_EQ(load_batched(tmp.path(), 1L << 20).status, 0);
    auto inode = [&] {
        struct stat st;
        return ::stat(tmp.at("w").c_str(), &st) == 0 ? st.st_ino : 0;
    };
    const auto first = inode();
    ASSERT_EQ(load_batched(tmp.path(), 1L << 20).status, 0);
    EXPECT_EQ(inode(), first);
    EXPECT_TRUE(read_file(tmp.at("w")) == want);

    std::string changed = want;
    changed[0] = changed[0] == 'A' ? 'B' : 'A';
    write_file(tmp.at("w"), changed);
    const auto before = inode();
    ProcResult r = load_batched(tmp.path(), 1L << 20);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(inode(), before);
    EXPECT_TRUE(read_file(tmp.at("w")) == want);
}

} // namespace
