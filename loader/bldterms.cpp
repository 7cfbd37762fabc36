// bldterms.cpp -- write the word file from the word database.
//
// Called once at the end of a loading run. Walks "lenidx", which gives the
// words by length and alphabetically within a length, writes each with its
// NUL, notes where each length starts, and ends the file with the offset
// table. The layout is drawn in wflayout.h. Each key of lenidx holds a
// word's length field and the word, all the file needs: the walk reads the
// index file alone, never a record of the data file, so a rebuild costs
// about one read of lenidx's leaves.
//
// The file is written under a temporary name beside the word file and
// renamed over it only once it is whole, closed and synced, so a rebuild
// that fails or is broken off, or a crash, leaves the previous word file as
// it was; quit removes the temporary file. The new file keeps the old one's
// permission bits.
//
// What the database gives is checked as it is written: every key must be
// a length field of one character and a word of 2 to 24 letters A-Z of
// that length, nothing after it, and each must come after the one before
// in (length, word) order. A damaged key would go into the file as it is,
// and a leaf chain that runs back on itself would have the rebuild write
// for ever; either stops the rebuild with the old word file in place. (A
// damaged record whose key is sound is not seen here: the file is what
// the keys say, and the checker, qvfl -c, compares it with the records.)
//
// A word file is written only over a word file, or where there is none:
// wordfile_refused looks at the shape of what is there before the run
// changes anything.
#include "fileops.h"
#include "files.h"
#include "cbt.h"
#include "isam.h"
#include "progress.h"
#include "qvfl.h"
#include "wflayout.h"

#include <cerrno>
#include <climits>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <fcntl.h>
#include <sys/stat.h>

char qvtemp[80];

namespace {

// What the word file is written in (see build).
constexpr std::size_t WRITE_PIECE = std::size_t{2} << 20;

// The n bytes at offset `at` of f: 1, 0 when the file ends before them, -1
// when they cannot be read.
int read_at(std::FILE *f, long at, unsigned char *buf, std::size_t n)
{
    if (std::fseek(f, at, SEEK_SET) != 0)
        return -1;
    if (std::fread(buf, 1, n, f) == n)
        return 1;
    return std::ferror(f) ? -1 : 0;
}

// Whether a record of k bytes begins at `at` (after a NUL, but at the start
// of the file): k bytes that are not NUL, then a NUL. 1, 0, or -1 when it
// cannot be read.
int record_at(std::FILE *f, long at, int k)
{
    unsigned char buf[WF_LONGEST + 2]; // the NUL before, the letters, the NUL
    std::size_t before = at > 0 ? 1 : 0;
    int r = read_at(f, at - static_cast<long>(before), buf, before + static_cast<std::size_t>(k) + 1);
    if (r != 1)
        return r;
    if (before && buf[0] != '\0')
        return 0;
    for (int i = 0; i < k; i++)
        if (buf[before + static_cast<std::size_t>(i)] == '\0')
            return 0;
    return buf[before + static_cast<std::size_t>(k)] == '\0' ? 1 : 0;
}

// Whether f has the shape of a word file: 1, 0, or -1 when it cannot be
// read. The offset table must describe the words before it: every entry
// that is not 0 is a place in the words, after the one before, where a
// record of its length begins (and none for the length of the first
// record, or shorter), and each length's part of the file, up to the next
// entry or to the table, holds a whole number of records of that length.
// Only those records and the last byte are read: a text or another file
// fails at once, while a word file whose words went bad is still one, so
// that a rebuild can put it right.
//
// The arithmetic is the reader's (wflayout.h); where the rules differ,
// they do on purpose, since a rebuild puts these right: the reader also
// refuses a file longer than its table can address, a first record of
// fewer than 2 letters and any byte of a group that is no letter A-Z. And
// the walk here starts at entry 0, where the reader first asks for entries
// 0 and 1 to be 0: entry 0 is never taken here either, and entry 1 only
// after an empty first record.
int wordfile_shape(std::FILE *f)
{
    if (std::fseek(f, 0, SEEK_END) != 0)
        return -1;
    long size = std::ftell(f);
    if (size < 0)
        return -1;
    if (size < WF_TABLE_BYTES)
        return 0;
    long words = size - WF_TABLE_BYTES;
    unsigned char raw[WF_TABLE_BYTES];
    int r = read_at(f, words, raw, sizeof raw);
    if (r != 1)
        return r;
    std::int32_t at[WF_ENTRIES];
    wf_get_table(raw, at, WF_ENTRIES);
    if (words == 0) {
        for (std::int32_t a : at)
            if (a != 0)
                return 0;
        return 1;
    }
    // The first record, of 0 to 24 bytes, gives the first length.
    unsigned char head[WF_HEAD];
    std::size_t n = words < WF_HEAD ? static_cast<std::size_t>(words) : WF_HEAD;
    if ((r = read_at(f, 0, head, n)) != 1)
        return r;
    int len = wf_first_len(head, static_cast<std::int64_t>(n));
    if (len < 0)
        return 0;
    long start = 0;
    for (int k = 0; k < WF_ENTRIES; k++) {
        if (at[k] == 0)
            continue;
        // Entry by entry: a text or another file fails at its first bad
        // entry, before more of it is read.
        if (wf_entry_fault(k, at[k], len, start, words) || !wf_whole(at[k] - start, len))
            return 0;
        if ((r = record_at(f, at[k], k)) != 1)
            return r;
        len = k;
        start = at[k];
    }
    if (!wf_whole(words - start, len))
        return 0;
    unsigned char last;
    if ((r = read_at(f, words - 1, &last, 1)) != 1)
        return r;
    return last == '\0' ? 1 : 0;
}

// A word as read from a record, for a message, into out (at least 4 times
// its length and 1 bytes): printable ASCII as it is, other bytes as \xNN.
void shown(const char *w, char *out)
{
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(w); *p; p++)
        if (*p >= 0x20 && *p < 0x7F && *p != '\\')
            *out++ = static_cast<char>(*p);
        else
            out += std::sprintf(out, "\\x%02X", *p);
    *out = '\0';
}

// Whether the values of a "lenidx" key, `bytes` of them, are a length
// field of one character (the length plus 32) and a word of 2 to 24
// letters A-Z of that length, each with its NUL, and no more.
bool sound_key(const char *length, const char *word, std::int16_t bytes)
{
    std::size_t n = std::strlen(word);
    if (n < WF_SHORTEST || n > WF_LONGEST || length[0] == '\0' || length[1] != '\0' ||
        static_cast<unsigned char>(length[0]) != n + 32 || static_cast<std::size_t>(bytes) != n + 3)
        return false;
    for (std::size_t i = 0; i < n; i++)
        if (word[i] < 'A' || word[i] > 'Z')
            return false;
    return true;
}

// The temporary word file, made afresh: whatever has its name goes first
// (a symbolic link goes itself, and what it names is left alone), then it
// is made only if no other file took the name meanwhile, and never through
// a link, with the permission bits mode. A handle, or -1.
int make_temp(const char *name, int mode)
{
    pl_unlink(name);
    return pl_creat_new(name, mode);
}

// The bits a new file gets from the umask.
int default_mode()
{
    mode_t m = umask(0);
    umask(m);
    return static_cast<int>(0666 & ~m);
}

} // namespace

const char *wordfile_refused(const char *name)
{
    static char why[160];
    char host[PATH_MAX];
    struct stat st;
    // A name the host cannot have is no file; making the database says why.
    if (pl_hostpath(name, host, sizeof host) != 0)
        return nullptr;
    int shape;
    if (stat(host, &st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            return nullptr;
        shape = -1;
    } else if (!S_ISREG(st.st_mode)) {
        shape = 0;
    } else {
        std::FILE *f = pl_fopen(name, "rb");
        shape = f ? wordfile_shape(f) : -1;
        if (f)
            std::fclose(f);
    }
    if (shape == 1)
        return nullptr;
    std::snprintf(why, sizeof why,
                  shape == 0 ? "File %s is not a word file; nothing was changed"
                             : "File %s cannot be read as a word file; nothing was changed",
                  name);
    return why;
}

void mk_sidename(const char *name, const char *ext, const char *other, char *out)
{
    std::strcpy(out, name);
    char *base = out;
    for (char *p = out; *p; p++)
        if (*p == '\\' || *p == '/' || *p == ':')
            base = p + 1;
    char *dot = std::strrchr(base, '.');
    std::strcpy(dot ? dot : base + std::strlen(base), ext);
    // DOS names are found again whatever their case.
    if (strcasecmp(out, name) == 0)
        std::strcpy(out + std::strlen(out) - 4, other);
}

void mk_tempname(const char *name, char *out)
{
    // In the same directory, so that the rename stays within one file
    // system.
    mk_sidename(name, ".$$$", ".$$#", out);
}

namespace {

// The rebuild's walk: the file being written, and where it is. The words
// go to the stream WRITE_PIECE bytes at a time, each handed to the file in
// one write: a call of the library's for each word was a fifth of the
// rebuild, and the stream's own buffer wrote 8 KiB at a time. A file
// system that caches a file in large pieces keeps the pieces its writes
// came in, and the finder, which maps the file, then maps each piece with
// one fault and gives it back at one go: a search through every group of
// a word file of 5 MB spent some 0.9 ms on its pages when the file was
// written in small pieces, 0.2 ms so.
struct build {
    std::FILE *out;
    std::int32_t *ptrs;              // where each length starts in it
    int oldlen = 0;                  // the length of the words written last
    char last[WF_LONGEST + 1] = "";  // the word written last
    const char *why = nullptr;       // the message the walk stopped with
    std::int64_t written = 0;        // bytes handed to the stream
    std::size_t used = 0;            // bytes in text not yet handed
    char text[WRITE_PIECE];
};

// Hand the words gathered to the stream; false when it refuses them.
bool put_text(build *b)
{
    if (b->used > 0 && std::fwrite(b->text, 1, b->used, b->out) != b->used) {
        b->why = "Write failed to cross word file check free bytes on your disk";
        return false;
    }
    b->written += static_cast<std::int64_t>(b->used);
    b->used = 0;
    return true;
}

// One key of lenidx (its values: the length field, then the word): checked,
// and its word written. 1 to go on, 0 to stop the walk (control break, or
// b->why says what is wrong).
int put_key(void *ctx, const char *values, std::int16_t bytes)
{
    build *b = static_cast<build *>(ctx);
    static char msg[256];
    if (iflag)
        return 0;
    // The key's values in a buffer that holds a key longer than any sound
    // one, whose NULs past the copy end a value that the key cut short.
    char buf[35];
    std::memset(buf, 0, sizeof buf);
    std::memcpy(buf, values, static_cast<std::size_t>(bytes < 30 ? bytes : 30));
    const char *length = buf;
    const char *word = buf + std::strlen(buf) + 1;
    pl_progress("Adding %s to cross word file", word);
    int len = static_cast<unsigned char>(length[0]) - 32;
    if (!sound_key(length, word, bytes)) {
        char shownword[4 * sizeof buf + 1];
        shown(word, shownword);
        std::snprintf(msg, sizeof msg, "Record \"%s\" of length %d is not a word; the word file was not rebuilt",
                      shownword, len);
        b->why = msg;
        return 0;
    }
    if (len < b->oldlen || (len == b->oldlen && std::strcmp(word, b->last) <= 0)) {
        std::snprintf(msg, sizeof msg,
                      "Index lenidx is out of order: \"%s\" after \"%s\"; the word file was not rebuilt", word,
                      b->last);
        b->why = msg;
        return 0;
    }
    std::memcpy(b->last, word, static_cast<std::size_t>(len) + 1);
    if (len != b->oldlen)
        b->ptrs[len] = static_cast<std::int32_t>(b->written + static_cast<std::int64_t>(b->used));
    b->oldlen = len;
    // A word may run across two pieces: every piece but the last is whole.
    const char *p = word;
    for (std::size_t n = static_cast<std::size_t>(len) + 1; n > 0;) {
        if (b->used == sizeof b->text && !put_text(b))
            return 0;
        std::size_t k = std::min(n, sizeof b->text - b->used);
        std::memcpy(b->text + b->used, p, k);
        b->used += k;
        p += k;
        n -= k;
    }
    return 1;
}

// Whether files a and b hold the same bytes (false when either cannot be
// read whole), read through the two halves of buf's size bytes.
bool same_bytes(const char *a, const char *b, char *buf, std::size_t size)
{
    const unsigned half = static_cast<unsigned>(size / 2);
    char *x = buf, *y = buf + half;
    int fa = pl_open_read(a), fb = pl_open_read(b);
    bool same = fa >= 0 && fb >= 0;
    for (std::int64_t at = 0; same;) {
        int n = pl_pread(fa, at, x, half);
        int m = pl_pread(fb, at, y, half);
        same = n >= 0 && n == m && std::memcmp(x, y, static_cast<std::size_t>(n)) == 0;
        if (n <= 0)
            break;
        at += n;
    }
    if (fa >= 0)
        pl_close(fa);
    if (fb >= 0)
        pl_close(fb);
    return same;
}

} // namespace

void bldqvterms()
{
    std::int32_t ptrs[WF_ENTRIES];
    std::memset(ptrs, 0, sizeof ptrs);

    // The old word file's permission bits, which the new one gets: a word
    // file kept private stays so. Until then the new file is private.
    char host[PATH_MAX];
    struct stat old;
    bool had = pl_hostpath(filename, host, sizeof host) == 0 && stat(host, &old) == 0 && S_ISREG(old.st_mode);

    mk_tempname(filename, qvtemp);
    int fd = make_temp(qvtemp, had ? 0600 : default_mode());
    if (fd < 0) {
        qvtemp[0] = '\0'; // not ours: quit must not remove it
        quit("Cross word file opend failed");
    }
    // Written through a stream: the handle that made it goes before
    // anything can end the run.
    pl_close(fd);
    std::FILE *qvterms = pl_fopen(qvtemp, "r+b");
    if (!qvterms)
        quit("Cross word file opend failed");
    // The walk changes nothing: the engine may break off any step of it
    // when control break is hit, however long a step over a large or a
    // damaged index takes.
    cbbreakflag(&iflag);
    if (ifindhead(words, lenixh) != 1) {
        if (iflag)
            cbreak();
        quit("Error after ifindhead");
    }

    // Every key of lenidx from the first, handed over a leaf at a time.
    // The stream hands each piece to the file as it is given, in one write.
    std::setvbuf(qvterms, nullptr, _IONBF, 0);
    static build b; // its text is large: not on the stack
    b.out = qvterms;
    b.ptrs = ptrs;
    b.oldlen = 0;
    b.last[0] = '\0';
    b.why = nullptr;
    b.written = 0;
    b.used = 0;
    int r = iscankeys(words, lenixh, put_key, &b);
    if (b.why)
        quit(b.why);
    if (iflag)
        cbreak(); // between two keys, or the engine was told of the break and stopped its walk
    if (r != 1)
        quit("Error after ifindnext");
    if (!put_text(&b))
        quit(b.why);
    pl_progress_done();

    unsigned char table[WF_TABLE_BYTES];
    wf_put_table(table, ptrs);
    if (std::fwrite(table, 4, WF_ENTRIES, qvterms) != WF_ENTRIES)
        quit("write to cross word file failed");
    if (std::fclose(qvterms) != 0) {
        std::fputs("close of qvterms failed\n", stdout);
        std::fflush(stdout);
        pl_unlink(qvtemp);
        qvtemp[0] = '\0';
        pl_restorectlbrk(&oldctlb);
        std::exit(8);
    }
    // A load that added nothing rebuilds the file it had: the old one, on
    // the disk since the run that wrote it, stays, and nothing need be
    // synced. (The compare reads through the rebuild's buffer, free now.)
    if (had && old.st_size == static_cast<off_t>(b.written + WF_TABLE_BYTES) && same_bytes(qvtemp, filename, b.text, sizeof b.text)) {
        pl_unlink(qvtemp);
        qvtemp[0] = '\0';
        return;
    }
    // The new file has its permission bits and is on the disk before its
    // name replaces the old one's, and the new name is on the disk before
    // the run says it is done.
    fd = pl_open(qvtemp);
    bool moded = fd >= 0 && (!had || fchmod(fd, old.st_mode & 0777) == 0);
    bool synced = moded && pl_fsync(fd) == 0;
    if (fd >= 0)
        pl_close(fd);
    if (fd >= 0 && !moded)
        quit("Cross word file could not be given the old one's permissions");
    if (!synced)
        quit("Write failed to cross word file check free bytes on your disk");
    if (pl_rename(qvtemp, filename) != 0)
        quit("Cross word file could not replace the old one");
    qvtemp[0] = '\0';
    if (pl_syncdir(filename) != 0)
        quit("Cross word file could not replace the old one");
}
