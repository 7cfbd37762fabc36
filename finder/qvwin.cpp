// qvwin.cpp -- the finder's windows, status line, page prompt and hot keys.
//
// Called by the main loop and the search (qvfind.cpp). Windows are framed
// rectangles with a drop shadow that save the cells under them when they
// open and put them back when they close; each is composed in memory and
// put on the console in one copy. The console's cell layout: see
// screen/console.h.
//
// A window over the rectangle (l, t, r, b), one character a cell:
//
// column   l                r-1r
//          ╔══════════════════╗.   row t        (r, t) keeps the screen
//          ║ interior         ║s   rows t+1 .. b-2
//          ╚══════════════════╝s   row b-1
//          .ssssssssssssssssssss   row b        (l, b) keeps the screen
//
// s: shadow, the old character with its attribute swapped by revattr.
#include "qvf.h"
#include "version.h"
#include "qvmeanwin.h"

#include "console.h"
#include "heap.h"
#include "keyboard.h"
#include "printer.h"

#include <cstring>

wnb wn[10];
int wnum;

namespace {

constexpr unsigned char SHADE = 0xB0;   // light shade, the background pattern
constexpr unsigned char BG_ATTR = 0x70; // black on light grey

// Scan codes of the hot keys.
constexpr int ALT_H = 35;
constexpr int ALT_F = 33;
constexpr int ALT_P = 25;
constexpr int ALT_X = 45;
constexpr int ALT_M = 50;

void setcell(char *buf, int wide, int col, int row, unsigned char c, unsigned char a)
{
    char *p = buf + (row * wide + col) * 2;
    p[0] = static_cast<char>(c);
    p[1] = static_cast<char>(a);
}

void shadowcell(char *buf, int wide, int col, int row)
{
    revattr(buf + (row * wide + col) * 2 + 1);
}

} // namespace

// ---- The window layer ---------------------------------------------------------------

void ckwnum(int n)
{
    if (n < 0 || n > 9)
        quit("QV15 Window number invalid");
}

// Swap foreground and background; blink and intensity are dropped.
void revattr(char *attr)
{
    int o = static_cast<unsigned char>(*attr) & 0x7F;
    *attr = static_cast<char>(((o & 0x07) << 4) | ((o & 0x70) >> 4));
}

void wnopen(int n, int left, int top, int right, int bottom, char c, char a)
{
    ckwnum(n);
    wnb &w = wn[n];
    w.left = left;
    w.top = top;
    w.right = right;
    w.bottom = bottom;
    w.attr = static_cast<unsigned char>(a);
    int wide = right - left + 1;
    int high = bottom - top + 1;
    std::size_t size = static_cast<std::size_t>(wide * high * 2 + 5);

    char *save = static_cast<char *>(pl_malloc(size));
    if (!save)
        quit("QV13 malloc failed in wnopen");
    if (!con_gettext(left, top, right, bottom, save))
        quit("QV14 gettext failed in wnopen");
    w.save = save;
    char *wnbox = static_cast<char *>(pl_malloc(size));
    if (!wnbox)
        quit("QV16 malloc failed in wnopen for wnbox");
    std::memcpy(wnbox, save, size);

    unsigned char fa = static_cast<unsigned char>(a);
    unsigned char fc = static_cast<unsigned char>(c);
    // Columns and rows below are offsets into the rectangle.
    setcell(wnbox, wide, 0, 0, 0xC9, fa);
    for (int x = 1; x <= wide - 3; x++)
        setcell(wnbox, wide, x, 0, 0xCD, fa);
    setcell(wnbox, wide, wide - 2, 0, 0xBB, fa);
    for (int y = 1; y <= high - 3; y++) {
        setcell(wnbox, wide, 0, y, 0xBA, fa);
        for (int x = 1; x <= wide - 3; x++)
            setcell(wnbox, wide, x, y, fc, fa);
        setcell(wnbox, wide, wide - 2, y, 0xBA, fa);
        shadowcell(wnbox, wide, wide - 1, y);
    }
    setcell(wnbox, wide, 0, high - 2, 0xC8, fa);
    for (int x = 1; x <= wide - 3; x++)
        setcell(wnbox, wide, x, high - 2, 0xCD, fa);
    setcell(wnbox, wide, wide - 2, high - 2, 0xBC, fa);
    shadowcell(wnbox, wide, wide - 1, high - 2);
    for (int x = 1; x <= wide - 1; x++)
        shadowcell(wnbox, wide, x, high - 1);

    if (!con_puttext(left, top, right, bottom, wnbox))
        quit("QV17 puttext failed in wnopen");
    pl_free(wnbox);
    con_textattr(fa);
    con_window(left + 1, top + 1, right - 2, bottom - 2);
    wnum = n;
}

void wnsel(int n)
{
    ckwnum(n);
    const wnb &w = wn[n];
    con_window(w.left + 1, w.top + 1, w.right - 2, w.bottom - 2);
    con_textattr(w.attr);
    wnum = n;
}

void wnclose(int n)
{
    ckwnum(n);
    wnb &w = wn[n];
    con_puttext(w.left, w.top, w.right, w.bottom, w.save);
    pl_free(w.save);
    w.save = nullptr;
}

void wnfill(int left, int top, int right, int bottom, char c, char a)
{
    int cells = (right - left + 1) * (bottom - top + 1);
    char *buf = static_cast<char *>(pl_malloc(static_cast<std::size_t>(cells * 2 + 5)));
    if (!buf)
        quit("QV12 Memory not available for wnfill");
    for (int i = 0; i < cells; i++) {
        buf[i * 2] = c;
        buf[i * 2 + 1] = a;
    }
    con_puttext(left, top, right, bottom, buf);
    pl_free(buf);
}

void clearstatus()
{
    wnfill(1, 25, CON_COLS, 25, static_cast<char>(SHADE), static_cast<char>(BG_ATTR));
    if (qvm_clue[0])
        qvm_status();
}

// A message on row 25, padded with blanks or cut at column 80.
void emsg(const char *msg)
{
    char *line = static_cast<char *>(pl_malloc(CON_COLS * 2));
    if (!line)
        quit("QV18 malloc failed in emsg");
    std::size_t len = std::strlen(msg);
    for (std::size_t i = 0; i < CON_COLS; i++) {
        line[i * 2] = i < len ? msg[i] : ' ';
        line[i * 2 + 1] = 7;
    }
    con_puttext(1, 25, CON_COLS, 25, line);
    pl_free(line);
}

// ---- The page prompt --------------------------------------------------------------

int cntline(int *nl)
{
    if (*nl <= 16) {
        ++*nl;
        return 0;
    }
    con_cputs("Press any key for more\r\n");
    for (;;) {
        while (!kb_kbhit())
            kb_idle(100);
        *nl = 1;
        int c = kb_getch();
        if (c != 0) {
            clearstatus();
            return c == 27 ? 27 : 0;
        }
        switch (kb_getch()) {
        case ALT_H:
            help();
            break;
        case ALT_X:
            finish();
        case ALT_F:
            emsg("QV40 You may not change files during a search");
            break;
        case ALT_P:
            switchprint();
            if (swtch.printflag)
                prn_printf("\nPrint started during search\n");
            break;
        default:
            break;
        }
    }
}

// ---- The screen frame and the hot keys ----------------------------------------------

void screeninit()
{
    con_clrscr();
    wnfill(1, 1, CON_COLS, CON_ROWS, static_cast<char>(SHADE), static_cast<char>(BG_ATTR));
    help();
    con_window(1, 1, CON_COLS, CON_ROWS);
    con_gotoxy(1, 1);
    static const struct {
        const char *text;
        int attr;
    } bar[] = {
        {"   ALT_H:", 15}, {" Help ", 7},  {"     ESC:", 15}, {" Exit  ", 7},         {"   ALT_F:", 15},
        {" File  ", 7},    {"  ALT_P:", 15}, {" Print On/Off", 7}, {"            ", 7},
    };
    for (const auto &part : bar) {
        con_textattr(part.attr);
        con_cputs(part.text);
    }
    wnopen(0, 8, 3, 37, 7, ' ', 7);
    wnopen(1, 42, 3, 70, 24, ' ', 7);
}

void hotkeys()
{
    switch (kb_getch()) {
    case ALT_H: help(); break;
    case ALT_P: switchprint(); break;
    case ALT_F: changefile(); break;
    case ALT_M: askclue(); break;
    case ALT_X: finish();
    default: break;
    }
}

void help()
{
    int was = wnum;
    int x = con_wherex(), y = con_wherey();
    wnopen(2, 2, 2, 75, 23, ' ', 7);
    con_gotoxy(5, 1);
    con_cputs("Tavora  Version ");
    con_cputs(QV_VERSION);
    con_gotoxy(1, 3);
    con_cputs("Enter a word mask to find a word.  ");
    con_cputs("A word mask uses \"*\" for wildcard \r\ncharacter.  ");
    con_cputs("To find all three letter words that have ");
    con_cputs("the letter \r\n\"a\" in the middle, enter:   *a*");
    con_gotoxy(1, 6);
    con_cputs("Also ? . _ are any letter, [ABC] one of these, [^ABC] none of them,");
    con_gotoxy(1, 7);
    con_cputs("@ a vowel, # a consonant, % any run of letters:  cat%  finds CATTLE.");
    con_gotoxy(1, 9);
    con_cputs("Hot keys:");
    con_gotoxy(10, 11);
    con_cputs("Alt-X            Stops the program");
    con_gotoxy(10, 12);
    con_cputs("Alt-H            Displays this help screen");
    con_gotoxy(10, 13);
    con_cputs("Alt-F            Changes to new cross word file");
    con_gotoxy(10, 14);
    con_cputs("Alt-P            Turns printer on or off");
    con_gotoxy(10, 15);
    con_cputs("ESC              Leaves the current window or program");
    con_gotoxy(10, 16);
    con_cputs("Alt-M            Keeps the words to a clue's meaning");
    con_gotoxy(1, 19);
    con_cputs("Press any key to continue...");
    if (kb_getch() == 0 && kb_getch() == ALT_X)
        finish();
    wnclose(2);
    wnsel(was);
    con_gotoxy(x, y);
}

void ask_line(const char *prompt, int (*take)(const char *text))
{
    int was = wnum;
    int x = con_wherex(), y = con_wherey();
    wnopen(3, 2, 15, 60, 19, ' ', 7);
    char buf[100];
    for (;;) {
        con_clrscr();
        con_cputs(prompt);
        con_gotoxy(1, 2);
        buf[0] = 50;
        bool given_up = conwordcold(buf) == 27;
        clearstatus();
        if (given_up || take(buf + 2))
            break;
    }
    wnclose(3);
    clearstatus(); // with what take changed in it
    wnsel(was);
    con_gotoxy(x, y);
}

void changefile()
{
    ask_line("Enter new filename:", [](const char *name) { return changewords(name) == 0 ? 1 : 0; });
}

void switchprint()
{
    swtch.printflag ^= 1;
    if (swtch.printflag)
        emsg("QV27 Print active, be sure your printer is on and ready");
    else
        clearstatus();
}
