// keyboard_test.cpp -- terminal bytes to PC key codes.
#include "keyboard.h"

#include "console.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <pthread.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

std::vector<int> decode_all(const std::string &bytes, bool final)
{
    std::vector<int> keys;
    std::size_t at = 0;
    while (at < bytes.size()) {
        unsigned char out[4];
        int nout = 0;
        int used = kb_decode(reinterpret_cast<const unsigned char *>(bytes.data()) + at,
                             static_cast<int>(bytes.size() - at), final, out, &nout);
        if (used == 0) {
            keys.push_back(-1); // needs more
            break;
        }
        keys.insert(keys.end(), out, out + nout);
        at += static_cast<std::size_t>(used);
    }
    return keys;
}

TEST(KeyDecode, Table)
{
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
    for (const char *s : {"\x1b", "\x1b[", "\x1bO", "\x1b[1;", "\x1b[[", "\xe2\x96"})
        EXPECT_EQ(decode_all(s, false), std::vector<int>{-1}) << testing::PrintToString(std::string(s));
    EXPECT_EQ(decode_all("\x1b", true), std::vector<int>{27});
    EXPECT_EQ(decode_all("\x1b[", true), (std::vector<int>{27, '['}));
}

class Keyboard : public ::testing::Test {
protected:
    void SetUp() override { kb_flush(); }
    void TearDown() override
    {
        kb_flush();
        kb_screen_hidden(0);
        unsetenv("ESCDELAY");
        kb_set_fd(0);
    }
};

// A pipe as the keyboard's input, closed with the fixture.
struct KeyPipe {
    int p[2] = {-1, -1};
    KeyPipe()
    {
        if (pipe(p) == 0)
            kb_set_fd(p[0]);
    }
    ~KeyPipe()
    {
        close(p[0]);
        close(p[1]);
    }
    void put(const std::string &s) const
    {
        ASSERT_EQ(write(p[1], s.data(), s.size()), static_cast<ssize_t>(s.size()));
    }
};

void on_usr1(int) {}

int elapsed_ms(std::chrono::steady_clock::time_point since)
{
    return static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since).count());
}

TEST_F(Keyboard, ReadsFedBytesAndLoneEscAfterDelay)
{
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    kb_set_fd(p[0]);
    EXPECT_EQ(kb_kbhit(), 0);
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
    ASSERT_EQ(write(p[1], paste.data(), paste.size()), static_cast<ssize_t>(paste.size()));
    close(p[1]); // what was lost would read as Alt-X
    std::string got;
    for (std::size_t i = 0; i < 302; i++)
        got += static_cast<char>(kb_getch());
    EXPECT_EQ(got, paste.substr(0, 300) + std::string("\0\x23", 2));
    close(p[0]);
}

// ESC, then "h" after a gap: Alt-H when the gap is within the ESC delay,
// else ESC and h. The delay is ESCDELAY, or 100 ms when it is unset or
// not a number of milliseconds. A signal in the wait does not end it.
TEST_F(Keyboard, EscDelayDecidesBetweenAltLetterAndEsc)
{
    struct sigaction sa = {}, old;
    sa.sa_handler = on_usr1;
    sigemptyset(&sa.sa_mask);
    ASSERT_EQ(sigaction(SIGUSR1, &sa, &old), 0);
    const struct {
        const char *escdelay; // nullptr: unset
        int gap_ms;           // -1: ESC and h in one write
        bool signal;          // a signal arrives in the middle of the wait
        std::vector<int> keys;
    } cases[] = {
        {"400", 150, false, {0, 35}},
        {"400", 150, true, {0, 35}},
        {"40", 300, false, {27, 'h'}},
        {nullptr, -1, false, {0, 35}},
        {nullptr, 400, false, {27, 'h'}},
        {"0", -1, false, {0, 35}}, // what has come together still counts
        {"soon", 400, false, {27, 'h'}},
        {"-5", 400, false, {27, 'h'}},
    };
    pthread_t reader = pthread_self();
    for (const auto &c : cases) {
        if (c.escdelay)
            setenv("ESCDELAY", c.escdelay, 1);
        else
            unsetenv("ESCDELAY");
        kb_flush();
        KeyPipe in;
        std::thread typist;
        if (c.gap_ms < 0) {
            in.put("\x1bh");
        } else {
            in.put("\x1b");
            typist = std::thread([&] {
                if (c.signal) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(c.gap_ms / 2));
                    pthread_kill(reader, SIGUSR1);
                    std::this_thread::sleep_for(std::chrono::milliseconds(c.gap_ms / 2));
                } else {
                    std::this_thread::sleep_for(std::chrono::milliseconds(c.gap_ms));
                }
                in.put("h");
            });
        }
        std::vector<int> got;
        for (std::size_t i = 0; i < c.keys.size(); i++)
            got.push_back(kb_getch());
        if (typist.joinable())
            typist.join();
        EXPECT_EQ(got, c.keys) << "ESCDELAY=" << (c.escdelay ? c.escdelay : "(unset)") << " gap " << c.gap_ms
                               << (c.signal ? " with a signal" : "");
    }
    sigaction(SIGUSR1, &old, nullptr);
}

TEST_F(Keyboard, LoneEscWaitsTheWholeDelay)
{
    const struct {
        const char *escdelay;
        int at_least_ms;
    } cases[] = {{"300", 300}, {nullptr, 100}};
    for (const auto &c : cases) {
        if (c.escdelay)
            setenv("ESCDELAY", c.escdelay, 1);
        else
            unsetenv("ESCDELAY");
        KeyPipe in;
        in.put("\x1b");
        auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(kb_getch(), 27);
        int took = elapsed_ms(start);
        EXPECT_GE(took, c.at_least_ms) << (c.escdelay ? c.escdelay : "(unset)");
        EXPECT_LT(took, c.at_least_ms + 2000) << (c.escdelay ? c.escdelay : "(unset)");
    }
}

// While the screen is hidden only ESC and Ctrl-C get through; Alt-X (ESC
// x) is dropped like any other key, and a break still ends the program.
TEST_F(Keyboard, HiddenScreenTakesOnlyEscAndCtrlC)
{
    setenv("ESCDELAY", "20", 1);
    KeyPipe in;
    kb_screen_hidden(1);
    in.put("ab\r\x1bh\x1bx\x1b[5~\x7f\x03z\x1b");
    EXPECT_EQ(kb_getch(), 0);
    EXPECT_EQ(kb_getch(), 45); // Ctrl-C
    EXPECT_EQ(kb_getch(), 27); // the lone ESC at the end
    EXPECT_EQ(kb_kbhit(), 0);
    kb_interrupt();
    EXPECT_EQ(kb_getch(), 0);
    EXPECT_EQ(kb_getch(), 45);
    kb_screen_hidden(0);
    in.put("c\x1bh");
    EXPECT_EQ(kb_getch(), 'c');
    EXPECT_EQ(kb_getch(), 0);
    EXPECT_EQ(kb_getch(), 35);
}

// Ctrl-Z is no key but a request to suspend, made to the renderer where
// the keyboard decodes it, a hidden screen included; the keys around it
// come as typed.
int suspends = 0;
void count_suspend()
{
    suspends++;
}

TEST_F(Keyboard, CtrlZSuspendsAndGivesNoKey)
{
    const con_renderer counting = {nullptr, nullptr, count_suspend};
    con_attach(&counting);
    suspends = 0;
    KeyPipe in;
    in.put("a\x1a" "b");
    EXPECT_EQ(kb_getch(), 'a');
    EXPECT_EQ(kb_getch(), 'b');
    EXPECT_EQ(suspends, 1);
    kb_screen_hidden(1);
    in.put("\x1a\x1b");
    EXPECT_EQ(kb_getch(), 27);
    EXPECT_EQ(suspends, 2);
    kb_screen_hidden(0);
    con_attach(nullptr);
}

} // namespace
