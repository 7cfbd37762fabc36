// fold_test.cpp -- the real qvfl on the large word lists, accented words and
// all: the word file against Python's own Unicode data, and the same lines
// in Windows-1252 giving the same file.
#include "proc.h"
#include "tmpdir.h"
#include "wordfile.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <string>

namespace fs = std::filesystem;

namespace {

// The text with every `every`-th line that is not ASCII re-encoded from
// UTF-8 into Windows-1252 (these lists hold only Latin-1 letters, where
// the code point is the byte); *changed counts the lines re-encoded.
std::string to_windows1252(const std::string &text, int every, int *changed)
{
    std::string out;
    int nonascii = 0;
    *changed = 0;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t nl = text.find('\n', at);
        std::size_t end = nl == std::string::npos ? text.size() : nl + 1;
        std::string line = text.substr(at, end - at), re;
        at = end;
        bool plain = true, latin1 = true;
        for (std::size_t i = 0; i < line.size(); i++) {
            unsigned char c = static_cast<unsigned char>(line[i]);
            if (c < 0x80) {
                re += static_cast<char>(c);
                continue;
            }
            plain = false;
            unsigned char d = i + 1 < line.size() ? static_cast<unsigned char>(line[i + 1]) : 0;
            // C2 A0 to C3 BF: U+00A0 to U+00FF, the same in Windows-1252.
            if ((c == 0xC2 && d >= 0xA0 && d <= 0xBF) || (c == 0xC3 && d >= 0x80 && d <= 0xBF)) {
                re += static_cast<char>((c & 0x03) << 6 | (d & 0x3F));
                i++;
            } else {
                latin1 = false;
            }
        }
        if (!plain && latin1 && nonascii++ % every == 0) {
            out += re;
            ++*changed;
        } else {
            out += line;
        }
    }
    return out;
}

struct List {
    const char *path;
    int every; // which non-ASCII lines go into Windows-1252
};

TEST(LoaderFold, TheLargeListsGiveTheirFoldedWords)
{
    for (List list : {List{"/usr/share/dict/american-english-insane", 1},
                      List{"/usr/share/dict/british-english-insane", 2}}) {
        if (!fs::exists(list.path)) {
            ADD_FAILURE() << list.path << " is not installed (wamerican-insane, wbritish-insane)";
            continue;
        }
        SCOPED_TRACE(list.path);
        bool ok = false;
        WordSet want = folded_words(list.path, &ok);
        ASSERT_TRUE(ok) << "python3 did not compute the words";
        // What the list is known to hold: the words whole, not their pieces.
        for (const char *w : {"CAFE", "NAIVE", "ANGSTROM", "RESUME", "ACCABLE", "ACTUALITE", "ADIOS"})
            EXPECT_EQ(want.count(w), 1u) << w;
        for (const char *w : {"NGSTR", "ACCABL", "ACHARN", "ACTUALIT", "ALFAQU"})
            EXPECT_EQ(want.count(w), 0u) << w;

        TempDir tmp;
        ProcResult r = run_in(tmp.path(), {QVFL_BIN, list.path, "-fw"});
        ASSERT_EQ(r.status, 0) << r.out;
        std::string bytes = read_file(tmp.at("w")), expect = word_file_bytes(want);
        EXPECT_EQ(bytes.size(), expect.size());
        EXPECT_TRUE(bytes == expect) << "the word file differs from the computed one";

        int changed = 0;
        write_file(tmp.at("in.txt"), to_windows1252(read_file(list.path), list.every, &changed));
        EXPECT_GT(changed, 500);
        r = run_in(tmp.path(), {QVFL_BIN, "in.txt", "-fv"});
        ASSERT_EQ(r.status, 0) << r.out;
        EXPECT_TRUE(read_file(tmp.at("v")) == bytes) << changed << " lines in Windows-1252 give other words";
    }
}

} // namespace
