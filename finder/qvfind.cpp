// qvfind.cpp -- the finder's start, its prompt-and-search loop and its ends.
//
// qvf_main is called by main (qvf.cpp). It draws the screen frame
// (qvwin.cpp), opens the word file and then reads masks with conword and
// lists the words that fit with getwords, for ever; finish and quit end the
// program. The word file is read through a stdio stream opened with
// pl_fopen (openwords). Word file layout: see wflayout.h.
#include "qvf.h"
#include "qvmeanwin.h"

#include "console.h"
#include "files.h"
#include "heap.h"
#include "keyboard.h"
#include "printer.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>

char filename[100];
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

bool mask_char(int c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '*';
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

// Read a mask: letters and "*", echoed as typed; the hot keys work here.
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
        } else if (mask_char(c)) {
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
    if (std::fseek(qvterms, -static_cast<long>(WF_TABLE_BYTES), SEEK_END) != 0)
        return 1;
    unsigned char raw[WF_TABLE_BYTES];
    std::size_t got = std::fread(raw, 4, WF_ENTRIES, qvterms);
    wf_get_table(raw, ptrs, static_cast<int>(got));
    return got < WF_ENTRIES ? 2 : 0;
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

// List the words of the mask's length that fit it, a page at a time, and
// copy them to the printer while printing is on.
void getwords(char *mask)
{
    char record[30];
    clearstatus();
    wnsel(1);
    con_clrscr();
    int len = static_cast<int>(std::strlen(mask));
    if (len > MAX_WORD) {
        emsg("QV21 Length of word too long");
        return;
    }
    struct {
        unsigned wordnotfound : 1;
    } bits;
    bits.wordnotfound = 1;
    int nl = 0;
    if (!qvterms || std::fseek(qvterms, ptrs[len], SEEK_SET) != 0)
        quit("QV22 seek for word failed, file not open or invalid");
    if (qvm_clue[0]) { // a clue keeps the listing to its words
        qvm_getwords(mask, len);
        return;
    }
    // An empty record is no word: it is the first byte of the table, or a
    // file whose table was read as words. It ends the scan like any record
    // of another length, so that an empty mask never lists it.
    while (getword(record) == 0) {
        int rlen = static_cast<int>(std::strlen(record));
        if (rlen != len || rlen == 0)
            break;
        if (qvtermcmp(mask, record) != 0)
            continue;
        bits.wordnotfound = 0;
        if (cntline(&nl) != 0) {
            con_clrscr();
            return;
        }
        con_cputs(record);
        con_cputs("\r\n");
        if (swtch.printflag && prn_printf("%s\n", record) == -1) {
            emsg("qv26 Printer error");
            return;
        }
    }
    if (bits.wordnotfound)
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
    std::strcpy(filename, "words");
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
        char *mask = buf + E_TEXT;
        for (char *p = mask; *p; p++)
            if (*p >= 'a' && *p <= 'z')
                *p = static_cast<char>(*p - 'a' + 'A');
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
