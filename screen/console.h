// console.h -- the 80 x 25 text screen: cells, the current window, the cursor.
//
// The finder draws everything through these calls, as it drew into video
// memory on the PC. The screen lives in memory here (con_screen); nothing in
// this module knows about a terminal. A renderer (term.h) may attach itself
// through con_attach and is then asked to show the screen before every wait
// for a key and told when the program leaves the screen; without one the
// console is headless, which is how the unit tests run it.
//
// Screen layout: 25 rows of 80 cells, row by row from the top left, each
// cell two bytes, the character (code page 437) and its attribute:
//
//   bit  7    blink
//   bits 6-4  background colour (0 black ... 7 light grey, PC order)
//   bit  3    intensity of the foreground
//   bits 2-0  foreground colour
//
// Coordinates are 1-based, column first. The current window is given in
// absolute screen coordinates; the cursor and all text output are relative
// to it.
#pragma once

constexpr int CON_COLS = 80;
constexpr int CON_ROWS = 25;

// The cells, con_screen[((row - 1) * CON_COLS + (col - 1)) * 2] the character
// and the byte after it the attribute. Written only through the calls below.
extern unsigned char con_screen[CON_ROWS * CON_COLS * 2];

// 1 (the default): output goes to video memory directly; 0: through the
// BIOS. Here it chooses the renderer's full rendering or its compatibility
// rendering (ASCII frames and shade, no colour); the cells are the same.
extern int directvideo;

// Make columns left..right and rows top..bottom the current window, cursor
// at its top left. A rectangle that is not on the screen (or is upside
// down) changes nothing.
void con_window(int left, int top, int right, int bottom);

// Fill the current window with blanks in the current attribute; the cursor
// goes to its top left.
void con_clrscr();

// The attribute of the text written from now on.
void con_textattr(int attr);

// Write at the cursor with the current attribute. "\r" goes back to column
// 1, "\n" one row down, scrolling the window's interior up at its bottom
// row; backspace moves one column left unless at column 1; "\a" is not
// shown. Every other code is a character. Text wraps at the window's right
// edge. con_cprintf returns the number of characters formatted.
void con_putch(int c);
void con_cputs(const char *s);
int con_cprintf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// Cursor, window-relative. A position outside the window is ignored.
void con_gotoxy(int x, int y);
int con_wherex();
int con_wherey();

// Copy the cells of a rectangle (absolute coordinates) to buf, row by row,
// two bytes a cell, or put such a buffer back on the screen. Return 1, or 0
// (nothing copied) when the rectangle is not on the screen.
int con_gettext(int left, int top, int right, int bottom, void *buf);
int con_puttext(int left, int top, int right, int bottom, const void *buf);

// Show the screen on the attached renderer, if any, now. Called by the
// keyboard before it waits for a key.
void con_present();

// The program is leaving the screen: the renderer gives the terminal back,
// so that what is printed afterwards lands in the user's ordinary screen.
// Safe to call more than once, and without a renderer.
void con_end();

// The user asked to suspend the program (Ctrl-Z): the renderer gives the
// terminal back, the program stops until it is continued, and the next
// con_present draws the whole screen again. Nothing without a renderer.
void con_suspend();

// A renderer's entry points (nullptr detaches; a null suspend is none).
struct con_renderer {
    void (*present)();
    void (*end)();
    void (*suspend)();
};
void con_attach(const con_renderer *r);

// The cursor in absolute screen coordinates, for the renderer.
int con_cursor_col();
int con_cursor_row();

// Reset to the state at program start: blank cells in attribute 7, the
// whole screen as window, cursor at 1,1, attribute 7. For tests.
void con_reset();

// Character and attribute of one cell (absolute coordinates), for tests and
// the renderer.
inline unsigned char con_char(int col, int row)
{
    return con_screen[((row - 1) * CON_COLS + (col - 1)) * 2];
}
inline unsigned char con_attr(int col, int row)
{
    return con_screen[((row - 1) * CON_COLS + (col - 1)) * 2 + 1];
}
