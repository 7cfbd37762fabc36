// progress.h -- a progress line rewritten in place on the terminal.
//
// A long run shows what it is doing on one line that is overwritten, never
// scrolled. On a terminal the line is redrawn at most about 20 times a
// second (carriage return, text, erase to the end of the line); whatever
// else the program prints goes on after it. When standard output is not a
// terminal there is no progress line at all, so redirected output holds
// only the program's messages.
#pragma once

#include <cstdio>

// Show text (a printf format) as the progress line. The text may not be
// drawn at once; the last one given is kept.
void pl_progress(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// Draw the last text given if it has not been drawn yet, so that the line
// ends showing it; call before printing anything else.
void pl_progress_done();

// Send the line to out instead of standard output, and decide yourself
// whether out counts as a terminal (tests use a file). Forgets any pending
// text.
void pl_progress_setup(std::FILE *out, int terminal);
