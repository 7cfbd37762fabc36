// keyboard_test.cpp -- terminal bytes to PC key codes.
#include "keyboard.h"

#include <gtest/gtest.h>

#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Calls kb_decode from the front of the bytes, moving on by what each call used, and joins the
// codes it gave. A -1 at the end means the decoder asked for more input, with the rest left
// undecoded.
std::vector<int> decode_all(const std::string &bytes, bool final)
{
    std::vector<int> keys;
    std::size_t at = 0;
    while (at < bytes.size()) {
        // kb_decode is not told the size of out, so it may write at most four codes a call.
        unsigned char out[4];
        int nout = 0;
        int used = kb_decode(reinterpret_cast<const unsigned char *>(bytes.data()) + at,
                             static_cast<int>(bytes.size() - at), final, out, &nout);
        // Without leaving here the loop would never end, since at would stay where it is.
        if (used == 0) {
            keys.push_back(-1); // needs more
            break;
        }
        // nout can be 0 though bytes were used: the euro sign in the table gives an empty list.
        keys.insert(keys.end(), out, out + nout);
        at += static_cast<std::size_t>(used);
    }
    return keys;
}

// Keys with no character of their own come as two codes, 0 and then a scan code: ESC [ A gives 0,
// 72.
TEST(KeyDecode, Table)
{
    // The NUL row needs its explicit length, and "\x1b" "f" is split because f would be read as
    // another hex digit.
    const struct {
        std::string in;
        std::vector<int> keys;
    } cases[] = {
        {"a*Z9", {'a', '*', 'Z', '9'}},
        {"\r", {13}},
        {"\n", {13}},
        {"\x7f", {8}},
        {"\b", {8}},
        {"\x03", {0, 45}}, // Ctrl-C ends the program as Alt-X does
        {std::string("\0", 1), {0, 3}},
        {"\x1bh", {0, 35}},
        {"\x1bH", {0, 35}},
        {"\x1b" "f", {0, 33}},
        {"\x1bp", {0, 25}},
        {"\x1bx", {0, 45}},
        {"\x1bq\x1bm\x1b" "a", {0, 16, 0, 50, 0, 30}},
        {"\x1b[A\x1b[B\x1b[C\x1b[D", {0, 72, 0, 80, 0, 77, 0, 75}},
        {"\x1bOA\x1bOD", {0, 72, 0, 75}},
        {"\x1b[H\x1b[F\x1bOH\x1bOF\x1b[1~\x1b[4~", {0, 71, 0, 79, 0, 71, 0, 79, 0, 71, 0, 79}},
        {"\x1b[5~\x1b[6~\x1b[2~\x1b[3~", {0, 73, 0, 81, 0, 82, 0, 83}},
        {"\x1bOP\x1bOQ\x1bOR\x1bOS", {0, 59, 0, 60, 0, 61, 0, 62}},
        {"\x1b[15~\x1b[17~\x1b[18~\x1b[19~\x1b[20~\x1b[21~", {0, 63, 0, 64, 0, 65, 0, 66, 0, 67, 0, 68}},
        {"\x1b[[A\x1b[[E", {0, 59, 0, 63}},
        {"\x1b[1;5A", {0, 72}},       // modifiers are dropped
        {"\x1b[200~x", {'x'}},        // a sequence with no key here means nothing
        {"\x1b\x1b", {27, 27}},
        {"\x1b-", {27, '-'}},
        {"\xc3\xa9", {0x82}},         // e acute, typed as UTF-8
        {"\xe2\x96\x91", {0xB0}},
        {"\xe2\x82\xac", {}},         // no PC code: nothing
    };
    for (const auto &c : cases)
        EXPECT_EQ(decode_all(c.in, true), c.keys) << "input " << testing::PrintToString(c.in);
}

TEST(KeyDecode, UnfinishedSequencesWaitUnlessFinal)
{
    // The lone -1 shows that no key comes out ahead of the wait.
    for (const char *s : {"\x1b", "\x1b[", "\x1bO", "\x1b[1;", "\x1b[[", "\xe2\x96"})
        EXPECT_EQ(decode_all(s, false), std::vector<int>{-1}) << testing::PrintToString(std::string(s));
    EXPECT_EQ(decode_all("\x1b", true), std::vector<int>{27});
    // With final set, the unfinished sequence falls back to its bytes as plain keys.
    EXPECT_EQ(decode_all("\x1b[", true), (std::vector<int>{27, '['}));
}

// The keyboard keeps its input between calls, so each test starts and ends with a flush and hands
// back descriptor 0.
class Keyboard : public ::testing::Test {
protected:
    void SetUp() override { kb_flush(); }
    void TearDown() override
    {
        kb_flush();
        kb_set_fd(0);
    }
};

TEST_F(Keyboard, ReadsFedBytesAndLoneEscAfterDelay)
{
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    kb_set_fd(p[0]);
    EXPECT_EQ(kb_kbhit(), 0);
    // The last ESC has nothing after it and the pipe is open but empty, so only the delay can
    // settle it.
    kb_feed("\x1bha\x1b", 4);
    EXPECT_EQ(kb_kbhit(), 1);
    EXPECT_EQ(kb_getch(), 0);
    EXPECT_EQ(kb_getch(), 35);
    EXPECT_EQ(kb_getch(), 'a');
    EXPECT_EQ(kb_getch(), 27); // nothing followed within the delay
    EXPECT_EQ(kb_kbhit(), 0);
    ASSERT_EQ(write(p[1], "\x1b[5~", 4), 4);
    EXPECT_EQ(kb_kbhit(), 1);
    EXPECT_EQ(kb_getch(), 0);
    EXPECT_EQ(kb_getch(), 73);
    kb_interrupt();
    EXPECT_EQ(kb_getch(), 0);
    EXPECT_EQ(kb_getch(), 45);
    // Reading the pair twice shows that end of input repeats and is not reported just once.
    close(p[1]); // the terminal goes away: Alt-X from then on
    EXPECT_EQ(kb_getch(), 0);
    EXPECT_EQ(kb_getch(), 45);
    EXPECT_EQ(kb_getch(), 0);
    EXPECT_EQ(kb_getch(), 45);
    close(p[0]);
}

TEST_F(Keyboard, LongPasteArrivesWholeAndInOrder)
{
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    kb_set_fd(p[0]);
    std::string paste;
    for (int i = 0; i < 300; i++)
        paste += static_cast<char>('a' + i % 26);
    paste += "\x1bh";
    // 302 bytes are below 512, the smallest PIPE_BUF POSIX allows, so they go in whole before
    // anyone reads.
    ASSERT_EQ(write(p[1], paste.data(), paste.size()), static_cast<ssize_t>(paste.size()));
    close(p[1]); // what was lost would read as Alt-X
    std::string got;
    // 300 letters plus the pair 0, 35 for ESC h make 302 codes; 0x23 below is 35.
    for (std::size_t i = 0; i < 302; i++)
        got += static_cast<char>(kb_getch());
    EXPECT_EQ(got, paste.substr(0, 300) + std::string("\0\x23", 2));
    close(p[0]);
}

} // namespace
