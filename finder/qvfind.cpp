// qvfind.cpp -- the finder's start, its prompt-and-search loop and its ends.
//
// qvf_main is called by main (qvf.cpp). It draws the screen frame
// (qvwin.cpp), opens the word file and then reads masks with conword and
// lists the words that fit with getwords, for ever; finish and quit end the
// program. The word file is read through a stdio stream opened with
// pl_fopen (openwords). Word file layout: see wflayout.h.
#include "qvf.h"
#include "qvsearch.h"
#include "qvmeanwin.h"

#include "console.h"
#include "cp437.h"
#include "files.h"
#include "heap.h"
#include "keyboard.h"
#include "printer.h"
#include "textfold.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>

char filename[4096];
std::FILE *qvterms = nullptr;
std::int32_t ptrs[WF_ENTRIES];
sw1 swtch;
const char *eyecatch = "command usage:\n"
                       "\n"
                       " QVF [-ndv]\n"
                       "\n"
                       "    -ndv :   if your video is not compatible ";
const char *timestamp[3] = {"QVF", "", ""};

namespace {

// The entry buffer: byte 0 the limit, byte 1 the count, the text from 2.
constexpr int E_LIMIT = 0;
constexpr int E_COUNT = 1;
constexpr int E_TEXT = 2;

constexpr int MASK_LIMIT = 28;
constexpr int MAX_WORD = WF_LONGEST; // the longest word the table has an entry for
constexpr int RECORD_MAX = WF_HEAD;  // the longest record, its NUL too

bool is_letter(int c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// What the PC character c is as text: folded as the loader folds its
// input (é is E, ß is SS). Returns the number of bytes put into out (at
// least 8 bytes); every byte is A-Z when c is a letter with an accent.
int fold_key(int c, char *out)
{
    char u[4];
    int n = cp437_utf8(static_cast<unsigned char>(c), u);
    return static_cast<int>(textfold(u, static_cast<std::size_t>(n), out));
}

// An accented letter, as the keyboard gives it: a PC character beyond
// ASCII that folds to letters only.
bool accented(int c)
{
    if (c < 0x80)
        return false;
    char f[8];
    int n = fold_key(c, f);
    for (int i = 0; i < n; i++)
        if (f[i] < 'A' || f[i] > 'Z')
            return false;
    return n > 0;
}

// Whether c may go into the mask typed so far (n characters of text):
// letters, accented ones too, anywhere; "* ? . _ @ # %" and "[" outside a
// class; inside one "]", "-", and "^" or "!" straight after its "[".
bool mask_char(int c, const char *text, int n)
{
    if (is_letter(c) || accented(c))
        return true;
    int open = n - 1;
    while (open >= 0 && text[open] != '[' && text[open] != ']')
        open--;
    if (open < 0 || text[open] == ']')
        return std::strchr("*?._@#%[", c) != nullptr;
    if (c == '^' || c == '!')
        return open == n - 1;
    return c == ']' || c == '-';
}

// A mask of letters and "*" only (or nothing): it is compared with the
// words byte for byte, as it always was.
bool plain_mask(const char *mask)
{
    for (const char *p = mask; *p; p++)
        if (!is_letter(static_cast<unsigned char>(*p)) && *p != '*')
            return false;
    return true;
}

// A record of len letters A-Z: only such a record can fit a mask that is
// compiled. A damaged file's record of other bytes fits none.
bool letters_only(const char *record, int len)
{
    for (int i = 0; i < len; i++)
        if (record[i] < 'A' || record[i] > 'Z')
            return false;
    return true;
}

// Read the table of the word file f into raw. Returns 0, 1 when the seek
// to the table failed, 2 when fewer than WF_ENTRIES entries were read (the
// number read in *got).
int readtable(std::FILE *f, unsigned char *raw, int *got)
{
    *got = 0;
    if (std::fseek(f, -static_cast<long>(WF_TABLE_BYTES), SEEK_END) != 0)
        return 1;
    *got = static_cast<int>(std::fread(raw, 4, WF_ENTRIES, f));
    return *got < WF_ENTRIES ? 2 : 0;
}

// The checks the shell searches make of a word file's table (wflayout.h),
// on the open file f whose table is raw: nullptr when it is sound, else
// the reason.
const char *checkwords(std::FILE *f, const unsigned char *raw)
{
    if (std::fseek(f, 0, SEEK_END) != 0)
        return "it cannot be read";
    long size = std::ftell(f);
    unsigned char head[WF_HEAD] = {};
    long want = size - WF_TABLE_BYTES < WF_HEAD ? size - WF_TABLE_BYTES : WF_HEAD;
    if (size < 0 || std::fseek(f, 0, SEEK_SET) != 0 ||
        (want > 0 && std::fread(head, 1, static_cast<std::size_t>(want), f) != static_cast<std::size_t>(want)))
        return "it cannot be read";
    wf_groups g;
    return wf_check(raw, size, head, &g);
}

void closewords()
{
    if (qvterms) {
        std::fclose(qvterms);
        qvterms = nullptr;
    }
}

// The file table a word file is opened through: the one installed, but
// for its open, which does not wait and takes only a regular file.
const pl_filetab *installed;
pl_filetab regular_only;

int open_regular(const char *hostpath, int flags, int mode)
{
    int fd = installed->open(hostpath, flags | O_NONBLOCK, mode);
    if (fd < 0)
        return -1;
    struct stat st;
    int fl = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? fcntl(fd, F_GETFL) : -1;
    if (fl < 0 || fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) < 0) {
        installed->close(fd);
        errno = EINVAL;
        return -1;
    }
    return fd;
}

} // namespace

std::FILE *openwords(const char *name)
{
    installed = pl_set_files(&regular_only);
    regular_only = *installed;
    regular_only.open = open_regular;
    std::FILE *f = pl_fopen(name, "rb");
    pl_set_files(installed);
    return f;
}

void qvf_reset()
{
    std::memset(filename, 0, sizeof filename);
    closewords();
    std::memset(ptrs, 0, sizeof ptrs);
    swtch.printflag = 0;
    prn_setpath(nullptr); // the default printer, opened again at first use
    for (wnb &w : wn) {
        pl_free(w.save);
        w = wnb();
    }
    wnum = 0;
    directvideo = 1;
    qvm_reset();
}

// ---- Entry ----------------------------------------------------------------------

// Read a mask: letters (accented ones too) and the mask's wildcards and
// classes, echoed as typed; the hot keys work here.
// ESC ends the program. Returns on Enter or when the limit is reached.
void conword(char *buf)
{
    int limit = static_cast<unsigned char>(buf[E_LIMIT]);
    buf[E_COUNT] = 0;
    for (;;) {
        int c = kb_getch();
        int n = static_cast<unsigned char>(buf[E_COUNT]);
        if (c == 13) {
            buf[E_TEXT + n] = '\0';
            return;
        }
        if (c == 0) {
            hotkeys();
        } else if (c == 8) {
            if (n > 0) {
                buf[E_COUNT] = static_cast<char>(n - 1);
                con_cputs("\b \b");
            }
        } else if (c == 27) {
            finish();
        } else if (mask_char(c, buf + E_TEXT, n)) {
            buf[E_TEXT + n] = static_cast<char>(c);
            buf[E_COUNT] = static_cast<char>(++n);
            con_putch(c);
            if (n >= limit - 2) {
                buf[E_TEXT + n] = '\0';
                return;
            }
        }
    }
}

// Read a file name: any code from 1 to 127 but Backspace, Enter and ESC.
// No hot keys but Alt-X, which ends the program. Returns 27 when ESC
// abandoned the entry, else 0.
int conwordcold(char *buf)
{
    int limit = static_cast<unsigned char>(buf[E_LIMIT]);
    buf[E_COUNT] = 0;
    for (;;) {
        int c = kb_getch();
        int n = static_cast<unsigned char>(buf[E_COUNT]);
        if (c == 13) {
            buf[E_TEXT + n] = '\0';
            return 0;
        }
        if (c == 0) {
            if (kb_getch() == KB_ALT_X)
                finish();
        } else if (c == 8) {
            if (n > 0) {
                buf[E_COUNT] = static_cast<char>(n - 1);
                con_cputs("\b \b");
            }
        } else if (c == 27) {
            return 27;
        } else if (c < 128) {
            buf[E_TEXT + n] = static_cast<char>(c);
            buf[E_COUNT] = static_cast<char>(++n);
            con_putch(c);
            if (n >= limit - 2) {
                buf[E_TEXT + n] = '\0';
                return 0;
            }
        }
    }
}

// ---- The word file ----------------------------------------------------------------

// Read one record into record (at least 26 bytes): up to a 0x00, which is
// kept, or 25 bytes. Returns -1 at the end of the file (the text read so
// far is terminated), else 0.
int getword(char *record)
{
    for (int i = 0; i < RECORD_MAX; i++) {
        int c = getc_unlocked(qvterms);
        if (c == EOF) {
            record[i] = '\0';
            return -1;
        }
        record[i] = static_cast<char>(c);
        if (c == 0)
            return 0;
    }
    record[RECORD_MAX] = '\0';
    return 0;
}

// 0 when word fits mask ("*" takes any character), else the first
// difference, mask character minus word character.
int qvtermcmp(const char *mask, const char *word)
{
    for (int i = 0; mask[i]; i++)
        if (mask[i] != '*' && mask[i] != word[i])
            return static_cast<signed char>(mask[i]) - static_cast<signed char>(word[i]);
    return 0;
}

int loadptrs()
{
    unsigned char raw[WF_TABLE_BYTES];
    int got;
    int r = readtable(qvterms, raw, &got);
    wf_get_table(raw, ptrs, got);
    return r;
}

int changewords(const char *name)
{
    std::FILE *f = openwords(name);
    if (!f) {
        emsg("QV02 Cannot open cross word file. Valid file must be open to continue.");
        return -1;
    }
    unsigned char raw[WF_TABLE_BYTES];
    int got;
    int r = readtable(f, raw, &got);
    const char *why = r == 0 ? checkwords(f, raw) : nullptr;
    if (r != 0 || why) {
        std::fclose(f);
        if (r == 1) {
            emsg("QV20 initail seek for cross word file failed");
        } else if (r == 2) {
            emsg("QV22 reading of cross word pointers failed");
        } else {
            char line[CON_COLS + 1];
            std::snprintf(line, sizeof line, "not a word file: %s", why);
            emsg(line);
        }
        return -1;
    }
    closewords();
    qvterms = f;
    wf_get_table(raw, ptrs, WF_ENTRIES);
    std::snprintf(filename, sizeof filename, "%s", name);
    return 0;
}

void openfile()
{
    qvterms = openwords(filename);
    if (!qvterms)
        quit("QV02 Cannot open words file. review install");
    switch (loadptrs()) {
    case 1: quit("QV20 initail seek for cross word file failed");
    case 2: quit("QV22 reading of cross word pointers failed");
    default: break;
    }
}

// ---- The search ---------------------------------------------------------------------

namespace {

} // namespace

int each_fit(const char *mask, qvs_query *q, int len, int (*fn)(void *ctx, const char *word, int rlen), void *ctx)
{
    char record[30];
    if (!qvterms || std::fseek(qvterms, ptrs[len], SEEK_SET) != 0)
        return -1;
    // An empty record is no word: it is the first byte of the table, or a
    // file whose table was read as words. It ends the scan like any record
    // of another length, so that an empty mask never lists it.
    while (getword(record) == 0) {
        int rlen = static_cast<int>(std::strlen(record));
        if (rlen != len || rlen == 0)
            break;
        bool fits = q ? letters_only(record, rlen) && qvs_fits(q, record, rlen) == 1 : qvtermcmp(mask, record) == 0;
        if (!fits)
            continue;
        if (int r = fn(ctx, record, rlen))
            return r;
    }
    return 0;
}

int show_word(const char *word, int *nl)
{
    if (cntline(nl) != 0) {
        con_clrscr();
        return 1;
    }
    con_cputs(word);
    con_cputs("\r\n");
    if (swtch.printflag && prn_printf("%s\n", word) == -1) {
        emsg("qv26 Printer error");
        return 1;
    }
    return 0;
}

namespace {

// A listing under way: the lines shown, and whether a word fitted.
struct listing {
    int nl = 0;
    bool found = false;
};

int list_word(void *ctx, const char *word, int)
{
    listing *l = static_cast<listing *>(ctx);
    l->found = true;
    return show_word(word, &l->nl);
}

} // namespace

// List the words that fit the mask, a page at a time, and copy them to
// the printer while printing is on. A mask of letters and "*" looks at the
// words of its own length; any other is compiled as the shell's masks are
// and looks at every length it can fit, shortest first.
void getwords(char *mask)
{
    clearstatus();
    wnsel(1);
    con_clrscr();
    qvs_query q;
    int lo, hi;
    bool plain = plain_mask(mask);
    if (plain) {
        lo = hi = static_cast<int>(std::strlen(mask));
        if (lo > MAX_WORD) {
            emsg("QV21 Length of word too long");
            return;
        }
    } else {
        if (qvs_compile(QVS_MASK, mask, mask, &q) < 0) {
            emsg(qvs_msg);
            return;
        }
        lo = q.minlen;
        hi = q.maxlen;
    }
    if (qvm_clue[0]) { // a clue keeps the listing to its words
        qvm_getwords(mask, plain ? nullptr : &q, lo, hi);
        return;
    }
    listing l;
    for (int len = lo; len <= hi; len++) {
        int r = each_fit(mask, plain ? nullptr : &q, len, list_word, &l);
        if (r < 0)
            quit("QV22 seek for word failed, file not open or invalid");
        if (r != 0)
            return;
    }
    if (!l.found)
        emsg("QV05 No matching word found");
}

// ---- Start and end -------------------------------------------------------------------

void qvf_main(int argc, char **argv)
{
    wnum = 0;
    swtch.printflag = 0;
    // "-p<path>" names the printer; taken before the first argument is
    // upper-cased, since a path keeps its case.
    for (int i = 1; i < argc; i++)
        if (argv[i][0] == '-' && (argv[i][1] == 'p' || argv[i][1] == 'P'))
            prn_setpath(argv[i] + 2);
    if (argc > 1) {
        for (char *p = argv[1]; *p; p++)
            if (*p >= 'a' && *p <= 'z')
                *p = static_cast<char>(*p - 'a' + 'A');
        if (std::strcmp(argv[1], "-NDV") == 0)
            directvideo = 0;
    }
    screeninit();
    // The word file the shell searches take too; "words" when there is
    // none, which gets its message.
    char found[sizeof filename];
    const char *words = qvs_default_words(found, sizeof found);
    std::snprintf(filename, sizeof filename, "%s", words ? words : "words");
    openfile();
    wnsel(0);

    char buf[100];
    for (;;) {
        wnsel(0);
        con_clrscr();
        con_textattr(7);
        con_cputs("Enter word mask:\r\n");
        con_gotoxy(1, 2);
        buf[E_LIMIT] = MASK_LIMIT;
        conword(buf);
        if (buf[E_COUNT] == 1) {
            emsg("QV50 One letter words are not allowed");
            continue;
        }
        con_clrscr();
        con_textattr(0x87);
        con_cputs("SEARCHING");
        // Folded as the loader folds its words: letters in upper case,
        // accented ones as their base letters.
        char mask[2 * MASK_LIMIT + 1];
        int m = 0;
        for (const char *p = buf + E_TEXT; *p; p++)
            m += fold_key(static_cast<unsigned char>(*p), mask + m);
        mask[m] = '\0';
        if (swtch.printflag)
            prn_printf("\nWords found with mask: %s\n", mask);
        getwords(mask);
    }
}

// End on an error: the message alone on a cleared screen, exit status 8.
void quit(const char *msg)
{
    con_window(1, 1, CON_COLS, CON_ROWS);
    con_clrscr();
    con_end();
    std::printf("%s\n", msg);
    closewords();
    prn_close();
    std::exit(8);
}

// End normally: windows closed, banner and usage text, exit status 0.
void finish()
{
    wnclose(0);
    wnclose(1);
    closewords();
    con_window(1, 1, CON_COLS, CON_ROWS);
    con_clrscr();
    con_end();
    std::printf("Module %s compiled on %s, %s\n", timestamp[0], timestamp[1], timestamp[2]);
    std::printf("%s\n", eyecatch);
    prn_close();
    std::exit(0);
}
