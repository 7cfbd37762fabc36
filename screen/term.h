// term.h -- shows the console on the user's terminal.
//
// The program's main module calls term_start once. From then on the
// console's screen is drawn on the terminal whenever the keyboard is about
// to wait, and the terminal is handed back (cooked mode, the user's own
// screen, the cursor) when the program ends, however it ends. The program's
// own code keeps drawing into the console only.
#pragma once

// Take over the terminal on standard input and output: raw mode, the
// alternate screen, signal handlers for break, termination and resize, an
// exit hook; the plain rendering (directvideo 0) when term_plain says so
// for $TERM. Returns 1, or 0 (nothing changed, the console stays headless)
// when standard input or output is not a terminal.
int term_start();

// 1 when the terminal named `term` gets the plain rendering: no name, the
// name "dumb", or a terminal whose compiled terminfo entry has fewer than
// 8 colours or no line-drawing characters (acsc). 0 otherwise, and also
// when no entry can be found or read, so that an unknown terminal keeps
// the full rendering.
int term_plain(const char *term);

// Give the terminal back as it was. Safe to call twice and from a signal
// handler.
void term_restore();
