// console.cpp -- the in-memory 80 x 25 screen, its current window and cursor.
//
// Called by the finder for all of its drawing; calls nothing but the
// attached renderer's present and end. Screen layout: see console.h.
#include "console.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

// Text goes into an array of character and attribute pairs, and nothing is shown until con_present
// calls the attached renderer. Writing runs from con_cprintf through con_cputs to con_putch, which
// places one cell at the cursor, wraps at the window's right edge and scrolls at its bottom. The
// window is kept in absolute screen coordinates and the cursor relative to it, both counted from
// 1. Block copies with con_gettext and con_puttext take absolute coordinates and ignore window and
// cursor.
unsigned char con_screen[CON_ROWS * CON_COLS * 2];
int directvideo = 1;

namespace {

// The current window (absolute, inclusive), the cursor relative to it, and
// the attribute of new text.
struct console_state {
    int left = 1, top = 1, right = CON_COLS, bottom = CON_ROWS;
    int x = 1, y = 1;
    int attr = 7;
    bool blank = false; // the cells have been set up once
};

console_state cs;
const con_renderer *renderer = nullptr;

// Takes absolute coordinates from 1 and does no range check. Column 3, row 2 gives (1 * 80 + 2) *
// 2 = byte 164, the character; its attribute follows at 165.
unsigned char *cell(int col, int row)
{
    return &con_screen[((row - 1) * CON_COLS + (col - 1)) * 2];
}

bool on_screen(int left, int top, int right, int bottom)
{
    return left >= 1 && top >= 1 && right <= CON_COLS && bottom <= CON_ROWS && left <= right &&
           top <= bottom;
}

// The cells start as a cleared PC screen: blanks in light grey on black.
void first_use()
{
    if (cs.blank)
        return;
    for (int i = 0; i < CON_ROWS * CON_COLS; i++) {
        con_screen[i * 2] = ' ';
        con_screen[i * 2 + 1] = 7;
    }
    cs.blank = true;
}

// Move the window's interior up one row and blank its bottom row.
void scroll_up()
{
    int w = cs.right - cs.left + 1;
    // Going from the top down, each row is copied up before the next step overwrites it. In a
    // window one row high the loop does nothing and only the blanking below takes effect.
    for (int row = cs.top; row < cs.bottom; row++)
        std::memmove(cell(cs.left, row), cell(cs.left, row + 1), static_cast<std::size_t>(w) * 2);
    for (int col = cs.left; col <= cs.right; col++) {
        cell(col, cs.bottom)[0] = ' ';
        cell(col, cs.bottom)[1] = static_cast<unsigned char>(cs.attr);
    }
}

// The column stays as it is, so a bare '\n' continues below the same column; text needs "\r\n" to
// start at the left edge.
void line_feed()
{
    if (cs.top + cs.y - 1 < cs.bottom)
        cs.y++;
    else
        scroll_up();
}

} // namespace

void con_reset()
{
    cs = console_state();
    first_use();
    for (int i = 0; i < CON_ROWS * CON_COLS; i++) {
        con_screen[i * 2] = ' ';
        con_screen[i * 2 + 1] = 7;
    }
}

void con_window(int left, int top, int right, int bottom)
{
    if (!on_screen(left, top, right, bottom))
        return;
    cs.left = left;
    cs.top = top;
    cs.right = right;
    cs.bottom = bottom;
    // Cursor positions are relative to the window, so an old one could lie outside the new bounds.
    cs.x = 1;
    cs.y = 1;
}

void con_clrscr()
{
    first_use();
    for (int row = cs.top; row <= cs.bottom; row++)
        for (int col = cs.left; col <= cs.right; col++) {
            cell(col, row)[0] = ' ';
            cell(col, row)[1] = static_cast<unsigned char>(cs.attr);
        }
    cs.x = 1;
    cs.y = 1;
}

void con_textattr(int attr)
{
    cs.attr = attr & 0xFF;
}

void con_putch(int c)
{
    first_use();
    c &= 0xFF;
    switch (c) {
    case '\r':
        cs.x = 1;
        return;
    case '\n':
        line_feed();
        return;
    case '\b':
        if (cs.x > 1)
            cs.x--;
        return;
    case '\a':
        return;
    default:
        break;
    }
    unsigned char *p = cell(cs.left + cs.x - 1, cs.top + cs.y - 1);
    p[0] = static_cast<unsigned char>(c);
    p[1] = static_cast<unsigned char>(cs.attr);
    if (cs.left + cs.x - 1 < cs.right) {
        cs.x++;
    } else {
        // Wrapping happens as soon as the last column is filled, so a character in the window's
        // bottom right cell scrolls it at once.
        cs.x = 1;
        line_feed();
    }
}

void con_cputs(const char *s)
{
    while (*s)
        con_putch(static_cast<unsigned char>(*s++));
}

int con_cprintf(const char *fmt, ...)
{
    char buf[512];
    va_list ap;
    va_start(ap, fmt);
    int n = std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    if (n < 0)
        return n;
    con_cputs(buf);
    // This is the full formatted length, though at most 511 characters were written.
    return n;
}

void con_gotoxy(int x, int y)
{
    if (x < 1 || y < 1 || cs.left + x - 1 > cs.right || cs.top + y - 1 > cs.bottom)
        return;
    cs.x = x;
    cs.y = y;
}

int con_wherex()
{
    return cs.x;
}

int con_wherey()
{
    return cs.y;
}

// The caller's buffer must hold two bytes per cell, rows packed without gaps: 10 columns by 3 rows
// take 60 bytes.
int con_gettext(int left, int top, int right, int bottom, void *buf)
{
    if (!on_screen(left, top, right, bottom))
        return 0;
    first_use();
    unsigned char *out = static_cast<unsigned char *>(buf);
    std::size_t w = static_cast<std::size_t>(right - left + 1) * 2;
    for (int row = top; row <= bottom; row++, out += w)
        std::memcpy(out, cell(left, row), w);
    return 1;
}

int con_puttext(int left, int top, int right, int bottom, const void *buf)
{
    if (!on_screen(left, top, right, bottom))
        return 0;
    first_use();
    const unsigned char *in = static_cast<const unsigned char *>(buf);
    std::size_t w = static_cast<std::size_t>(right - left + 1) * 2;
    for (int row = top; row <= bottom; row++, in += w)
        std::memcpy(cell(left, row), in, w);
    return 1;
}

int con_cursor_col()
{
    return cs.left + cs.x - 1;
}

int con_cursor_row()
{
    return cs.top + cs.y - 1;
}

void con_present()
{
    first_use();
    if (renderer && renderer->present)
        renderer->present();
}

void con_end()
{
    if (renderer && renderer->end)
        renderer->end();
}

void con_suspend()
{
    if (renderer && renderer->suspend)
        renderer->suspend();
}

void con_attach(const con_renderer *r)
{
    // Only the pointer is kept, so the renderer must outlive its use here; nullptr detaches it.
    renderer = r;
}
