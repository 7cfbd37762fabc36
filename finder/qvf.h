// qvf.h -- the finder's globals and routines, shared by its modules.
//
// The finder is the main loop with its entry routines and the search
// (qvfind.cpp), and the window layer with the screen frame, help, file
// change and printer switch (qvwin.cpp); qvf.cpp holds main. Everything is
// drawn through the console, keys come from the keyboard, listings go to
// the printer stream (screen/console.h, keyboard.h, printer.h).
//
// The word file, written by the loader and read here, has its layout
// drawn in wflayout.h.
#pragma once

#include "wflayout.h"

#include <cstdint>
#include <cstdio>

// ---- Main loop and search (qvfind.cpp) ----------------------------------------

struct sw1 {
    unsigned printflag : 1; // listings are copied to the printer
};

extern char filename[4096];     // name of the word file in use
extern std::FILE *qvterms;      // the open word file, or nullptr
extern std::int32_t ptrs[WF_ENTRIES]; // its offset table
extern sw1 swtch;
extern const char *eyecatch;    // usage text printed by finish
extern const char *timestamp[3]; // module name, build date, build time

// Start, then search for ever. Never returns.
[[noreturn]] void qvf_main(int argc, char **argv);

void conword(char *buf);
int conwordcold(char *buf);
void getwords(char *mask);
int getword(char *record);
int qvtermcmp(const char *mask, const char *word);
// Hand fn(ctx, word, length) each word of len letters of the word file that
// fits the mask (byte for byte when q is nullptr: a mask of letters and
// "*"; else as the compiled mask q says), in the file's order, until fn
// returns nonzero, which is returned; 0 when the group ended, -1 when it
// cannot be sought (the caller ends with QV22).
struct qvs_query;
int each_fit(const char *mask, qvs_query *q, int len, int (*fn)(void *ctx, const char *word, int rlen), void *ctx);
// Put a word of a listing on the screen (and the printer while printing
// is on), counting the lines shown in *nl; 1 when the listing was ended
// (ESC at the page prompt, a printer error), else 0.
int show_word(const char *word, int *nl);
void openfile();

// Open a word file by name for reading, as pl_fopen with "rb" does, but
// without waiting for it and only when it is a regular file: the open of
// a FIFO would wait for a writer, with the keys unread. nullptr on failure.
std::FILE *openwords(const char *name);

[[noreturn]] void quit(const char *msg);
[[noreturn]] void finish();

// Load the offset table of the open word file into ptrs. Returns 0, 1 when
// the seek to the table failed, 2 when fewer than WF_ENTRIES entries were
// read (the entries read are stored, the rest of ptrs is left as it was).
int loadptrs();

// Change to the word file `name`: it is opened and its table checked as
// the shell searches check it (wflayout.h) while the file in use stays
// open. Returns 0 once the new file is in use; -1 with the message on the
// status line when it cannot be opened or is no sound word file, and the
// file in use is kept.
int changewords(const char *name);

// ---- Windows, screen frame and hot keys (qvwin.cpp) -----------------------------

struct wnb {
    int left;   // leftmost column, frame and shadow included
    int top;    // top row
    int right;  // rightmost column, the shadow's
    int bottom; // bottom row, the shadow's
    int attr;   // attribute of frame, interior and text
    char *save; // the cells under the window, while it is open
};

extern wnb wn[10];
extern int wnum;

void wnopen(int n, int left, int top, int right, int bottom, char c, char a);
void wnsel(int n);
void wnclose(int n);
void wnfill(int left, int top, int right, int bottom, char c, char a);
void ckwnum(int n);
void revattr(char *attr);
void emsg(const char *msg);
int cntline(int *nl);
void screeninit();
void hotkeys();
void help();
void changefile();
// Ask for a line of up to 50 characters in the entry window (that of the
// file name and of the clue) under prompt, until take is done with it
// (returns nonzero) or ESC gives the entry up. The status line is cleared
// before each line is taken and at the end; afterwards the window
// selected and the cursor are as they were.
void ask_line(const char *prompt, int (*take)(const char *text));
void switchprint();

// The status line's background pattern, which takes a message away.
void clearstatus();

// Put every global of the finder back as at program start. For tests.
void qvf_reset();
