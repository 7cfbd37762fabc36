// qvfl.cpp -- the loader's main module: command line, the word database,
// the add loop, control break, and the end of a run.
//
// Reads a plain text file in batches of words, and looks every word of two
// letters or more of a batch up in the index "widx", in key order, adding
// the new ones and committing as it goes (commit_every, commit_seconds);
// then, unless "-i" was given, rebuilds the word file (bldterms.cpp). A
// run that makes the database and whose input overflows one batch sorts
// the whole input first, through runs in a file (runs.h), and adds it in
// one pass. Every failure ends through quit with exit status 8, after the
// record store's message line.
#include "cbt.h"
#include "files.h"
#include "heap.h"
#include "isam.h"
#include "fileops.h"
#include "progress.h"
#include "qvfl.h"
#include "runs.h"
#include "version.h"
#include "wordcmp.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <strings.h>

char filename[64];
void *words = nullptr;
void *ixh = nullptr;
void *lenixh = nullptr;
std::FILE *infile = nullptr;
pl_ctlbrk oldctlb;
volatile std::sig_atomic_t iflag = 0;
long commit_every = 250000;
int commit_seconds = 5;
int pool_buffers = 2048;
long batch_bytes = 5 * 512 * 1024;

namespace {

const char *const usage[] = {
    "Tavora file loader",
    "Adds words to crossword file",
    "",
    "Specify filename containing new words to add",
    "",
    "usage:   QVFL filename.ext  [-i] [-ffilename] ",
    "",
    "-i: update isam file only, do not rebuild wordfile",
    "-f: specify altername filename, default is qvterms",
};

// What --help adds to the usage: the options that came later.
const char *const more_usage[] = {
    "",
    "         QVFL -c [-ffilename]",
    "",
    "-c: check the database, change nothing",
    "-h, --help: this text;  --version: the version",
    "",
    "A word list named -c, -h, --help or --version is given as ./-c, ./-h, ...",
};

char f_word[] = "word", f_length[] = "length";


// Whether the word file `name` would be one of the database's own files:
// its data (.DB), index (.IDX) or journal (.JNL) file. The store makes
// those names by putting its extension in place of the name's last one,
// so a name whose last extension is one of them is such a file (DOS names
// are found again whatever their case).
bool own_file(const char *name)
{
    const char *last = name;
    for (const char *p = name; *p; p++)
        if (*p == '\\' || *p == '/' || *p == ':')
            last = p + 1;
    const char *dot = std::strrchr(last, '.');
    return dot && (strcasecmp(dot, ".DB") == 0 || strcasecmp(dot, ".IDX") == 0 || strcasecmp(dot, ".JNL") == 0);
}

// Whether the name's last component is none, "." or "..": a name that
// ends in a separator or names a directory, which no word file can have.
bool names_directory(const char *name)
{
    const char *last = name;
    for (const char *p = name; *p; p++)
        if (*p == '\\' || *p == '/' || *p == ':')
            last = p + 1;
    return std::strcmp(last, "") == 0 || std::strcmp(last, ".") == 0 || std::strcmp(last, "..") == 0;
}

// Whether `seconds` have passed since the last time this said so (or since
// its first call). The coarse clock costs next to nothing per word.
bool due(int seconds)
{
    static struct timespec last = {0, 0};
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
    if (last.tv_sec == 0 && last.tv_nsec == 0)
        last = now;
    if (now.tv_sec - last.tv_sec < seconds)
        return false;
    last = now;
    return true;
}

// The words of one batch, in one block from pl_malloc: the words, each
// with its NUL, from the block's start up, and the offset of each word
// from its end down, so that short words leave room for more of them and
// long ones for fewer, and nothing else is allocated per word. Below the
// offsets lies as much room again, which only the sort uses.
struct Batch {
    char *base = nullptr;
    std::size_t size = 0;
    std::size_t used = 0; // bytes of words
    std::size_t count = 0; // words, whose offsets end the block

    std::uint32_t *offsets() const
    {
        return reinterpret_cast<std::uint32_t *>(base + size) - count;
    }
    // Room for the words' offsets twice: the sort merges through the
    // second (sort_batch).
    bool fits(std::size_t n) const
    {
        return used + n + 1 + 2 * (count + 1) * sizeof(std::uint32_t) <= size;
    }
    void put(const char *word, std::size_t n)
    {
        std::memcpy(base + used, word, n + 1);
        count++;
        offsets()[0] = static_cast<std::uint32_t>(used);
        used += n + 1;
    }
};

Batch batch;

// New words added since the run began: a commit after every commit_every
// of them (or commit_seconds of work), wherever in a batch that falls.
long added = 0;

// The n words at off, in order, each once: their number.
std::size_t once(std::uint32_t *off, std::size_t n)
{
    const char *base = batch.base;
    std::size_t m = 0;
    for (std::size_t i = 0; i < n; i++)
        if (m == 0 || std::strcmp(base + off[i], base + off[m - 1]) != 0)
            off[m++] = off[i];
    return m;
}

// The batch's words in key order: the order of widx's keys (the index
// number, then the word and its NUL, compared byte by byte with letters
// folded; the words are upper case letters only, so that is strcmp's
// order), each once, at off[0 .. n) where off is the batch's offsets;
// returns n. A repeat of a word just before it in order is left out as it
// is met: a sorted list (the usual word list) repeats a word in each of
// its forms ("euphuist's" after "euphuistically" gives EUPHUIST again),
// and each of those would begin a run out of order; the repeats that
// remain meet in the merge or the sort and go in one pass at the end.
// What remains of such a list is a few long runs in order: its own order
// puts a letter's words in capitals before its words with capitals, and
// those before its words in small letters, so that folded they are runs
// that overlap. The runs are merged, two and two, through the room the
// batch keeps for it beside its offsets; a batch in any other order (more
// than a run for every 32 words) is sorted whole.
std::size_t sort_batch()
{
    std::uint32_t *off = batch.offsets();
    const std::size_t count = batch.count;
    const char *base = batch.base;
    auto less = [base](std::uint32_t a, std::uint32_t b) { return word_less(base + a, base + b); };
    // The offsets lie the last word read first.
    std::reverse(off, off + count);
    const std::size_t most = count / 32;
    auto *from = static_cast<std::size_t *>(pl_malloc(sizeof(std::size_t) * (most + 2)));
    // from[r]: where run r begins, while there are no more than `most`.
    std::size_t n = 0, runs = 0;
    for (std::size_t i = 0; i < count; i++) {
        const std::uint32_t x = off[i];
        if (n > 0 && !less(off[n - 1], x)) {
            // Not above the last word kept: a repeat of it or of one of
            // the few before it is left out, anything else begins a run.
            std::size_t j = n;
            while (j > 0 && n - j < 8 && less(x, off[j - 1]))
                j--;
            if (j > 0 && !less(x, off[j - 1]) && !less(off[j - 1], x))
                continue;
            if (from && runs <= most)
                from[runs] = n;
            runs++;
        } else if (n == 0) {
            if (from)
                from[runs] = n;
            runs++;
        }
        off[n++] = x;
    }
    if (runs <= 1) {
        pl_free(from);
        return n;
    }
    if (!from || runs > most) {
        pl_free(from);
        std::sort(off, off + n, less);
        return once(off, n);
    }
    from[runs] = n;
    std::uint32_t *src = off, *dst = off - count;
    while (runs > 1) {
        std::size_t out = 0, r = 0;
        for (; r + 1 < runs; r += 2) {
            std::merge(src + from[r], src + from[r + 1], src + from[r + 1], src + from[r + 2], dst + from[r], less);
            from[out++] = from[r];
        }
        if (r < runs) {
            std::memcpy(dst + from[r], src + from[r], sizeof(std::uint32_t) * (n - from[r]));
            from[out++] = from[r];
        }
        from[out] = n;
        runs = out;
        std::swap(src, dst);
    }
    if (src != off)
        std::memcpy(off, src, sizeof(std::uint32_t) * n);
    pl_free(from);
    return once(off, n);
}

// The record handed to the store for a word: its fields, the word and its
// length character (the number of letters plus 32).
struct word_record {
    char word[25];
    char len[2] = {0, 0};
    char *rec[3] = {word, len, nullptr};

    word_record() = default;
    word_record(const word_record &) = delete; // rec points into it
    word_record &operator=(const word_record &) = delete;
    // Take w (2 to 24 letters); its length.
    std::size_t set(const char *w)
    {
        std::size_t n = std::strlen(w);
        std::memcpy(word, w, n + 1);
        len[0] = static_cast<char>(n + 32);
        return n;
    }
};

// Whether the database holds no word yet, this run having made it: the
// words of its first batch (or of its one sorted stream) need no look-up.
bool empty_db = false;

// Add the words that next() gives (in key order, each once, until it gives
// null), looked up first unless `known_new`, so that the look-ups and the
// changes walk the index from its start to its end once, whatever the
// order of the input. The commits fall where they did before batches,
// after so many new words or seconds: a commit holds the words before and
// the first new words of these in key order.
template <class Next> void add_words(Next next, bool known_new)
{
    word_record r;
    for (const char *w; (w = next()) != nullptr;) {
        r.set(w);
        if (!known_new) {
            int found = ifindkey(words, ixh, r.rec);
            if (found == -1)
                quit("Errror from ifindkey");
            if (found != 3)
                continue;
        }
        pl_progress("Adding %s to Isamfile", r.word);
        if (iaddrec(words, nullptr, r.rec) != 1)
            quit("Error with adding word");
        if ((++added % commit_every == 0 || due(commit_seconds)) && iflush_db(words) != 1)
            quit("Commit of the words added failed");
    }
}

// A database this run made, filled from the words next() gives (in key
// order, each once): each record goes in with its widx key, which is then
// above every key of the index file, so that it is added at the end of
// the last leaf without a search or a split; lenidx's keys wait in the
// sort file by length (runs_keep) and go in after all of them, in their
// index's order, each again above every key. Until the last of those the
// indexes disagree: the run commits once, when the database is whole.
void put_lenkey(const char *w, std::int32_t pos)
{
    word_record r;
    r.set(w);
    if (iaddkey(words, lenixh, r.rec, pos) != 1)
        quit("Error with adding word");
}

template <class Next> void fill_new(Next next)
{
    word_record r;
    for (const char *w; (w = next()) != nullptr;) {
        std::size_t n = r.set(w);
        pl_progress("Adding %s to Isamfile", r.word);
        std::int32_t pos;
        if (iaddrec_in(words, ixh, r.rec, &pos) != 1)
            quit("Error with adding word");
        runs_keep(r.word, n, pos);
        ++added;
    }
    for (std::size_t n = 2; n <= 24; n++)
        runs_kept(n, put_lenkey);
    if (ipaired_db(words) != 1)
        quit("Error with adding word");
}

// The look-up of a sorted batch: the words of off[0 .. n) that widx does
// not hold are moved to its front, in order; returns their number. Where
// the batch's words lie close together in the index (a sorted list, or a
// list loaded again), the index's keys are walked beside them, a leaf at a
// time, each compared once, instead of a descent for each word; where the
// walk would pass more than `far` keys between two words, the next word
// is found by a descent, which places the walk there.
struct lookup {
    const char *base;
    std::uint32_t *off;
    std::size_t n, i, fresh, passed;
};

constexpr std::size_t far = 48;

int look_key(void *ctx, const char *values, std::int16_t len)
{
    lookup *l = static_cast<lookup *>(ctx);
    const char *w = l->base + l->off[l->i];
    int c;
    while ((c = cbkeycmp(w, static_cast<std::int16_t>(std::strlen(w) + 1), values, len)) < 0) {
        l->off[l->fresh++] = l->off[l->i++];
        if (l->i == l->n)
            return 0;
        w = l->base + l->off[l->i];
        l->passed = 0;
    }
    if (c == 0) {
        if (++l->i == l->n)
            return 0;
        l->passed = 0;
        return 1;
    }
    return ++l->passed > far ? 0 : 1;
}

std::size_t unknown_words(std::uint32_t *off, std::size_t n)
{
    lookup l{batch.base, off, n, 0, 0, 0};
    word_record rec;
    while (l.i < n) {
        rec.set(l.base + off[l.i]);
        int r = ifindkey(words, ixh, rec.rec);
        if (r == -1)
            quit("Errror from ifindkey");
        if (r != 2)
            off[l.fresh++] = off[l.i];
        if (++l.i == n)
            break;
        l.passed = 0;
        r = iscankeys(words, ixh, look_key, &l);
        if (r == -1)
            quit("Errror from ifindkey");
        if (r == 1 || r == -3)
            // The index ended: the words after its last key are new.
            while (l.i < n)
                off[l.fresh++] = off[l.i++];
        // Stopped (0), or not on a key (-2): the next word's descent goes on.
    }
    return l.fresh;
}

void make_words();

// Add the batch's new words, sorted and each taken once. A run that makes
// the database makes it here, with its first batch.
void add_batch()
{
    // The sort file keeps the words of a database this run makes (fill_new),
    // and is made first: a run that cannot make it makes no database.
    if (!words) {
        runs_begin(filename);
        make_words();
        if (!empty_db)
            runs_end();
    }
    std::size_t n = sort_batch();
    std::uint32_t *off = batch.offsets();
    const char *base = batch.base;
    std::size_t i = 0;
    auto next = [&]() -> const char * { return i < n ? base + off[i++] : nullptr; };
    if (empty_db) {
        empty_db = false;
        fill_new(next);
        runs_end();
    } else {
        n = unknown_words(off, n);
        add_words(next, true);
    }
    batch.used = 0;
    batch.count = 0;
}

// Sorting the whole input: whether the run makes the database and its
// input overflowed the first batch (runs.h).
bool sorting = false;

// The batch sorted and written as a run.
void put_run()
{
    runs_put(batch.base, batch.offsets(), sort_batch(), batch.base, batch.size);
    batch.used = 0;
    batch.count = 0;
}

// The end of the input, or of what control break lets be read: the last
// batch added, or with the runs merged into the database made now.
void end_input()
{
    if (!sorting) {
        add_batch();
        return;
    }
    put_run();
    runs_merge(batch.base, batch.size);
    make_words();
    if (empty_db)
        fill_new(runs_next);
    else
        add_words(runs_next, false);
    empty_db = false;
    runs_end();
    sorting = false;
}

// The handle of an index of the word database; an index that a run
// creating the database did not get to make is made now.
void *word_index(const char *name, char **fields)
{
    void *h = ihandle(words, name);
    if (!h && isam_errno == ISAM_NOINDEX && imkindex(words, name, fields) == 1)
        h = ihandle(words, name);
    if (!h)
        quit("Could not open word index handle");
    return h;
}

// The database open: the records handed to the store have just these two
// fields (a data file that says otherwise would have the store read past
// them), a word file that a run killed during its rebuild left half
// written goes, and the indexes' handles are taken.
void open_words()
{
    char **fields = igetfldnames(words);
    if (!fields || !fields[0] || std::strcmp(fields[0], f_word) != 0 || !fields[1] ||
        std::strcmp(fields[1], f_length) != 0 || fields[2])
        quit("Not a word database: its fields are not word and length");
    char stale[80];
    mk_tempname(filename, stale);
    pl_unlink(stale);
    char *widx[] = {f_word, nullptr};
    ixh = word_index("widx", widx);
    char *lenidx[] = {f_length, f_word, nullptr};
    lenixh = word_index("lenidx", lenidx);
}

void make_words()
{
    createdb();
    open_words();
}

// End without quit: nothing but the input may be open yet.
[[noreturn]] void leave(const char *msg)
{
    std::printf("%s\n", msg);
    std::fflush(stdout);
    pl_fcloseall();
    pl_restorectlbrk(&oldctlb);
    std::exit(8);
}

} // namespace

void build_stamp(const char *date, char *out)
{
    // The compiler writes "Jul  7 1991"; the banner has "Jul 07 1991".
    std::strcpy(out, date);
    if (out[4] == ' ')
        out[4] = '0';
}

void setflag(int)
{
    iflag = 1;
}

void cbreak()
{
    quit("\nQVF50  Control break hit");
}

[[noreturn]] void quit(const char *msg)
{
    pl_progress_done();
    std::printf("%s\n", msg);
    iprterr();
    std::fflush(stdout);
    if (words)
        iclose_db(words);
    words = nullptr;
    isamexit();
    pl_free(batch.base); // for a caller that runs the loader again in its process
    batch.base = nullptr;
    batch.used = batch.count = 0;
    runs_end();
    sorting = false;
    pl_fcloseall();
    // A rebuild that did not finish leaves the old word file, not a part.
    if (qvtemp[0])
        pl_unlink(qvtemp);
    qvtemp[0] = '\0';
    pl_restorectlbrk(&oldctlb);
    std::exit(8);
}

void *createdb()
{
    char *fields[] = {f_word, f_length, nullptr};
    words = icreate_new_db(filename, 512, fields);
    // Another loader made the database since this one found none: it is
    // loaded, not replaced (its indexes are there, or word_index makes them).
    if (!words && isam_errno == ISAM_EXISTS) {
        words = iopen_db(filename);
        if (!words)
            quit(isam_errno == ISAM_JOURNAL ? ijnlmsg() : "File creation failed");
        return words;
    }
    if (!words)
        quit("Create failed for crosword isam file");
    empty_db = true;
    char *widx[] = {f_word, nullptr};
    if (imkindex(words, "widx", widx) == -1)
        quit("Index for words create failed");
    char *lenidx[] = {f_length, f_word, nullptr};
    if (imkindex(words, "lenidx", lenidx) == -1)
        quit("Index for words create failed");
    return words;
}

void qvfl_main(int argc, char **argv)
{
    // Started with a standard handle closed, the run would give its number
    // to the first file it opens, and print into that file.
    if (pl_std_handles() != 0)
        std::exit(8);
    iflag = 0;
    empty_db = false;
    pl_setctlbrk(setflag, &oldctlb);
    // A reader of our output that goes away (a pipe into head) must not
    // end the run in the middle of a change: writes to it fail, and are
    // let fail.
    std::signal(SIGPIPE, SIG_IGN);
    std::strcpy(filename, "qvterms");

    // qvfl -h, --help, --version: say so and end, before the banner and
    // before anything is opened. Only as the first argument, as -c is.
    if (argc >= 2 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0)) {
        for (const char *line : usage)
            std::printf("%s\n", line);
        for (const char *line : more_usage)
            std::printf("%s\n", line);
        int status = std::fflush(stdout) == 0 ? 0 : 8;
        pl_restorectlbrk(&oldctlb);
        std::exit(status);
    }
    if (argc >= 2 && std::strcmp(argv[1], "--version") == 0) {
        char date[16];
        build_stamp(__DATE__, date);
        std::printf("qvfl %s, the crossword word list loader (built %s, %s)\n", QV_VERSION, date, __TIME__);
        int status = std::fflush(stdout) == 0 ? 0 : 8;
        pl_restorectlbrk(&oldctlb);
        std::exit(status);
    }

    std::printf("Press CNTL-BREAK to exit\n\n");
    char date[16];
    build_stamp(__DATE__, date);
    std::printf("Module %s compiled on %s, %s\n", "QVFL", date, __TIME__);
    if (argc < 2) {
        for (const char *line : usage)
            std::printf("%s\n", line);
        std::fflush(stdout);
        pl_restorectlbrk(&oldctlb);
        std::exit(8);
    }

    // qvfl -c [-fNAME]: check the database, change nothing. Only as the
    // first argument: a word list named -c is given as ./-c.
    if (std::strcmp(argv[1], "-c") == 0) {
        for (int i = 2; i < argc; i++)
            if (std::strncmp(argv[i], "-f", 2) == 0) {
                if (std::strlen(argv[i] + 2) > 63)
                    leave("Database name after -f is longer than 63 characters");
                std::strcpy(filename, argv[i] + 2);
            }
        int status = qvcheck(filename);
        std::fflush(stdout);
        pl_restorectlbrk(&oldctlb);
        std::exit(status);
    }

    infile = pl_fopen(argv[1], "r");
    if (!infile)
        leave("Error opening input file");
    getword_reset();

    bool tree = true;
    for (int i = 2; i < argc; i++) {
        if (std::strcmp(argv[i], "-i") == 0) {
            tree = false;
        } else if (std::strncmp(argv[i], "-f", 2) == 0) {
            // The name must fit the 63 characters the database name may have.
            if (std::strlen(argv[i] + 2) > 63)
                leave("Database name after -f is longer than 63 characters");
            std::strcpy(filename, argv[i] + 2);
        }
    }

    // The pool is the one cache of the index file (pool_buffers, qvfl.h):
    // a batch in key order comes back to few blocks but the path it is on.
    // The word file is written as `filename` beside the database; a name
    // that makes it one of the database's own files, or no name at all,
    // is refused before anything is made.
    if (filename[0] == '\0')
        leave("Database name after -f is empty");
    if (own_file(filename))
        leave("Database name after -f would make the word file one of the database's own files");
    if (names_directory(filename))
        leave("Database name after -f names a directory");
    // Only a word file is replaced: a run that would write over another
    // file of that name changes nothing at all.
    if (tree)
        if (const char *why = wordfile_refused(filename))
            leave(why);

    // The batch's block is taken before anything is opened: without it the
    // run changes nothing.
    // The longest word fits twice, and a merge reads four runs at least
    // (runs.cpp).
    batch.size = static_cast<std::size_t>(std::max(batch_bytes, 128L)) & ~std::size_t{3};
    batch.base = static_cast<char *>(pl_malloc(batch.size + WORD_SLACK));
    batch.used = batch.count = 0; // a run before, ended by quit, may have left words counted
    if (!batch.base)
        quit("Not enough memory for a batch of words");
    if (isaminit(pool_buffers, 512) == -1)
        quit("Isaminit failed");
    words = iopen_db(filename);
    if (!words) {
        // A journal that cannot be applied stays; the run changes nothing.
        if (isam_errno == ISAM_JOURNAL)
            quit(ijnlmsg());
        if (isam_errno != ISAM_NOFILE)
            quit("File creation failed");
        // There is none: it is made once the input is known to fit one
        // batch, or, when it does not, once the whole of it is sorted
        // (end_input), so that a run killed while it sorts leaves nothing.
        // Until then nothing of the store's has failed.
        isam_errno = ISAM_OK;
    } else if (isam_errno == ISAM_IOERR) {
        // Its index file is there but cannot be written.
        quit("Could not open word index handle");
    } else {
        if (irecovered(words))
            std::printf("The database was put back as its last complete run left it\n");
        open_words();
    }

    char word[25];
    std::printf("Reading input and building isam file...\n\n");
    std::fflush(stdout);

    // A batch ends when its block is full, at control break (the words read
    // so far go in, and the close commits them) and at the end of the
    // input. A run that is killed or fails loses at most what was added
    // since its last commit and the batch it was reading. Input that comes
    // slowly (a pipe, a terminal) does not wait in the batch: when the
    // input has nothing more yet, the words read go in at once, and are
    // committed by the same rules. A run that makes the database and
    // overflows its first batch sorts the whole input instead (runs.h):
    // its words go in, in key order, at the end of the input or at control
    // break.
    while (getword(word) != -1) {
        if (iflag) {
            end_input();
            cbreak();
        }
        std::size_t n = std::strlen(word);
        if (n < 2)
            continue;
        if (!batch.fits(n)) {
            if (!words && !sorting) {
                runs_begin(filename);
                sorting = true;
            }
            if (sorting)
                put_run();
            else
                add_batch();
        }
        batch.put(word, n);
        if (!sorting && !getword_ready())
            add_batch();
    }
    // The end of the input, or a read that failed: only the first is the
    // end. After a failed read the batch is not added: the run ends at its
    // last commit.
    if (std::ferror(infile))
        quit("Error reading input file");
    end_input();
    pl_progress_done();
    if (iflush_db(words) != 1)
        quit("Commit of the words added failed");
    pl_free(batch.base);
    batch.base = nullptr;

    std::fclose(infile);
    infile = nullptr;
    if (tree) {
        std::printf("\nBuilding cross word file...\n\n");
        std::fflush(stdout);
        bldqvterms();
    }
    if (iclose_db(words) == -1) {
        words = nullptr;
        quit("Close failed");
    }
    words = nullptr;
    if (isamexit() != 1)
        quit("Isamexit failed");
    std::printf("\n\n");
    std::fflush(stdout);
    pl_restorectlbrk(&oldctlb);
    std::exit(0);
}
