// keyboard.h -- PC key codes from the terminal's bytes.
//
// The finder reads keys as the PC keyboard gave them: an ordinary key as
// its code, an extended key as 0 followed by its scan code (Alt-H is 0, 35).
// The keyboard reads the bytes the terminal sends on its input (standard
// input by default) and decodes them with kb_decode; before it waits for a
// key it has the console shown (con_present), so the screen is never behind
// the keys.
//
// Alt-letter arrives as ESC and the letter; the cursor and function keys as
// the usual escape sequences. An ESC with nothing after it is a key of its
// own once the ESC delay has passed: ESCDELAY in the environment, in
// milliseconds (0 to 10000), read when the input is set, else 100 ms.
// Ctrl-Z gives no key: it suspends the program (con_suspend) where it
// waits. Ctrl-C, a break (kb_interrupt) and the end of the input all read as
// Alt-X, 0 then 45: that is how the finder is told to end normally,
// wherever it waits for a key.
#pragma once

// PC scan codes of the keys the decoder knows besides Alt-letters.
enum kb_scan {
    KB_F1 = 59, // F1 to F10 are 59 to 68
    KB_HOME = 71,
    KB_UP = 72,
    KB_PGUP = 73,
    KB_LEFT = 75,
    KB_RIGHT = 77,
    KB_END = 79,
    KB_DOWN = 80,
    KB_PGDN = 81,
    KB_INS = 82,
    KB_DEL = 83,
    KB_ALT_X = 45,
};

// Read the next key code (0 to 255) without echo, waiting as long as it
// takes. Never fails: at the end of the input it gives Alt-X.
int kb_getch();

// 1 when a key can be read at once, else 0. Does not wait, apart from the
// ESC delay that tells a lone ESC from the start of a sequence.
int kb_kbhit();

// Block up to ms milliseconds or until input arrives, whichever is first.
// For loops that poll kb_kbhit without spinning.
void kb_idle(int ms);

// Decode the first key in n bytes of terminal input. Puts its codes (one,
// or two for an extended key, none for a sequence that means nothing here)
// into out, their count into *outn, and returns the number of bytes used.
// Returns 0 when the bytes may be the start of a longer sequence and more
// are needed; with `final` set (no more input is coming soon) it always
// uses at least one byte. n must be at least 1.
int kb_decode(const unsigned char *in, int n, bool final, unsigned char *out, int *outn);

// The input to read from: a file descriptor, or -1 for none (the end of
// the input at once). Standard input by default. Reads ESCDELAY again.
void kb_set_fd(int fd);

// Told by the renderer whether the user can see the screen (0) or not (1,
// the terminal is too small). While it is hidden, every key read is
// dropped but ESC and Ctrl-C, so that nothing typed blind acts on the
// unseen screen; a break and the end of the input count as ever.
void kb_screen_hidden(int hidden);

// Queue raw terminal bytes ahead of the input, as if they had been typed.
void kb_feed(const char *bytes, int n);

// Drop every byte and key not read yet.
void kb_flush();

// Make the next read give Alt-X. Safe to call from a signal handler.
void kb_interrupt();
