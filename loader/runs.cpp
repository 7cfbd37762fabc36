// runs.cpp -- sorted runs of words in a temporary file, and their merge
// (see runs.h).
#include "runs.h"

#include "files.h"
#include "progress.h"
#include "qvfl.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

// The widest merge, and the least read buffer a run gets in one: room for
// the longest word and its NUL however the buffer's bytes fall.
constexpr int widest = 32;
constexpr std::size_t least_buffer = 32;
constexpr int longest = 24;

struct Run {
    std::int64_t at;    // where it begins in the file
    std::int64_t bytes; // its words with their NULs
    int level;          // 0 for a batch, one more for each merge it came from
};

// At most widest - 1 runs of each level wait, so this holds runs of some
// eight levels even at the narrowest merge: more than any disk holds.
Run table[256];
int nruns = 0;

int fd = -1;
char path[80];
bool named = false; // the name is still there: its removal failed at first
std::int64_t file_end = 0;
long sorted_words = 0;

// What a run is written through.
char out[64 * 1024];
std::size_t out_used = 0;
std::int64_t out_at = 0;

void write_all(const char *p, std::size_t n)
{
    while (n > 0) {
        int w = pl_pwrite(fd, out_at, p, static_cast<unsigned>(n));
        if (w <= 0)
            quit("Error writing sort file");
        out_at += w;
        p += w;
        n -= static_cast<std::size_t>(w);
    }
}

void out_flush()
{
    write_all(out, out_used);
    out_used = 0;
}

void out_word(const char *w)
{
    std::size_t n = std::strlen(w) + 1;
    if (out_used + n > sizeof out)
        out_flush();
    std::memcpy(out + out_used, w, n);
    out_used += n;
}

// A run being read: its part of the block, and what of it is in there.
struct Reader {
    char *buf;
    std::size_t cap;
    std::size_t pos, end; // the bytes of buf not taken yet
    std::int64_t at;      // the next byte of the run to read
    std::int64_t left;    // bytes of the run not read yet
    const char *word;     // its word now; null once it has given them all
};

Reader readers[widest];
int heap[widest];
int nheap = 0;

// The reader's next word, reading on when its buffer holds no whole word.
void advance(Reader &r)
{
    for (int tries = 0; tries < 2; tries++) {
        if (const void *nul = std::memchr(r.buf + r.pos, '\0', r.end - r.pos)) {
            const char *w = r.buf + r.pos;
            std::size_t n = static_cast<std::size_t>(static_cast<const char *>(nul) - w);
            if (n < 2 || n > longest)
                break;
            r.word = w;
            r.pos += n + 1;
            return;
        }
        if (r.left == 0 && r.pos == r.end) {
            r.word = nullptr;
            return;
        }
        // What is left of a word goes to the front, and the rest comes after.
        std::size_t keep = r.end - r.pos;
        std::memmove(r.buf, r.buf + r.pos, keep);
        r.pos = 0;
        r.end = keep;
        std::size_t want = std::min<std::int64_t>(static_cast<std::int64_t>(r.cap - keep), r.left);
        while (want > 0) {
            int got = pl_pread(fd, r.at, r.buf + r.end, static_cast<unsigned>(want));
            if (got <= 0)
                quit("Error reading sort file");
            r.at += got;
            r.left -= got;
            r.end += static_cast<std::size_t>(got);
            want -= static_cast<std::size_t>(got);
        }
    }
    // A run holds only the words written into it: anything else is no run.
    quit("Error reading sort file");
}

bool after(int a, int b)
{
    return std::strcmp(readers[a].word, readers[b].word) > 0;
}

// Start reading runs first .. first + count - 1, each with its share of
// the block.
void open_readers(int first, int count, char *block, std::size_t size)
{
    std::size_t cap = size / static_cast<std::size_t>(count);
    nheap = 0;
    for (int i = 0; i < count; i++) {
        Reader &r = readers[i];
        r = Reader{block + static_cast<std::size_t>(i) * cap, cap, 0, 0, table[first + i].at, table[first + i].bytes,
                   nullptr};
        advance(r);
        if (r.word)
            heap[nheap++] = i;
    }
    std::make_heap(heap, heap + nheap, after);
}

// The next word of the readers' merge, each once, or null.
char last[longest + 1];
bool any = false;

const char *merged()
{
    while (nheap > 0) {
        std::pop_heap(heap, heap + nheap, after);
        Reader &r = readers[heap[nheap - 1]];
        char word[longest + 1];
        std::strcpy(word, r.word);
        advance(r);
        if (r.word)
            std::push_heap(heap, heap + nheap, after);
        else
            nheap--;
        if (any && std::strcmp(word, last) == 0)
            continue;
        std::strcpy(last, word);
        any = true;
        return last;
    }
    return nullptr;
}

// The widest merge the block allows.
int width(std::size_t size)
{
    return static_cast<int>(std::min<std::size_t>(widest, size / least_buffer));
}

// Merge the last count runs into one run at the end of the file.
void merge_tail(int count, char *block, std::size_t size)
{
    int first = nruns - count;
    int level = 0;
    for (int i = first; i < nruns; i++)
        level = std::max(level, table[i].level + 1);
    open_readers(first, count, block, size);
    any = false;
    out_at = file_end;
    for (const char *w; (w = merged()) != nullptr;)
        out_word(w);
    out_flush();
    table[first] = Run{file_end, out_at - file_end, level};
    file_end = out_at;
    nruns = first + 1;
}

// ---- Words kept by length -------------------------------------------------------

// The words of a new database kept for its second index: in a chain of
// blocks in the file for each length, after the runs. While words are
// kept the runs are being read, not written, so that the output buffer
// holds each length's block being filled. A block is its bytes used (two
// bytes), six bytes of nothing, where the next block of its chain lies
// (eight bytes, 0 for none, as no block but a first lies at 0; written
// into it when that one is), then
// entries of the record's position (four bytes) and the word with its NUL.
constexpr std::size_t kept_block = sizeof out / (longest - 1) & ~std::size_t{7};
constexpr std::size_t kept_head = 16;

struct Kept {
    std::size_t used = kept_head; // of its block in out, its head included
    std::int64_t first = -1; // its first block in the file, and its last; -1: none
    std::int64_t last = -1;
};
Kept kept[longest + 1];
bool keeping = false; // words are kept; their blocks are in out

char *kept_buffer(std::size_t len)
{
    return out + (len - 2) * kept_block;
}

void put64(char *p, std::int64_t v)
{
    for (int i = 0; i < 8; i++)
        p[i] = static_cast<char>(static_cast<std::uint64_t>(v) >> (8 * i) & 0xFF);
}

std::int64_t get64(const char *p)
{
    std::uint64_t v = 0;
    for (int i = 0; i < 8; i++)
        v |= static_cast<std::uint64_t>(static_cast<unsigned char>(p[i])) << (8 * i);
    return static_cast<std::int64_t>(v);
}

void kept_write(std::size_t len)
{
    Kept &k = kept[len];
    char *b = kept_buffer(len);
    std::memset(b, 0, kept_head);
    b[0] = static_cast<char>(k.used & 0xFF);
    b[1] = static_cast<char>(k.used >> 8);
    const std::int64_t at = file_end;
    out_at = at;
    write_all(b, kept_block);
    file_end = out_at;
    if (k.last >= 0) {
        char link[8];
        put64(link, at);
        out_at = k.last + 8;
        write_all(link, sizeof link);
    } else {
        k.first = at;
    }
    k.last = at;
    k.used = kept_head;
}

void kept_clear()
{
    for (Kept &k : kept)
        k = Kept{};
    keeping = false;
}

} // namespace

void runs_begin(const char *name)
{
    // The same name with the extension $R$, beside the database (the word
    // file has the database's name: one that ends in $R$ sorts through $R#).
    mk_sidename(name, ".$R$", ".$R#", path);
    fd = pl_creat_new(path, 0600);
    // Only a crash in the moment between the making and the unlink leaves
    // the name, or another run making the same database in that moment: a
    // run that has its file open no longer needs it, and a name gone
    // meanwhile is free again.
    for (int tries = 0; fd < 0 && errno == EEXIST && tries < 16; tries++) {
        if (pl_unlink(path) != 0 && errno != ENOENT)
            break;
        fd = pl_creat_new(path, 0600);
    }
    if (fd < 0)
        quit("Sort file create failed");
    named = pl_unlink(path) != 0;
    kept_clear();
    nruns = 0;
    file_end = 0;
    sorted_words = 0;
    out_used = 0;
}

void runs_put(const char *base, const std::uint32_t *off, std::size_t count, char *block, std::size_t size)
{
    if (count == 0)
        return;
    out_at = file_end;
    for (std::size_t i = 0; i < count; i++)
        out_word(base + off[i]);
    out_flush();
    table[nruns++] = Run{file_end, out_at - file_end, 0};
    file_end = out_at;
    sorted_words += static_cast<long>(count);
    pl_progress("Sorting: %ld words read", sorted_words);
    // Runs of one level wait until there are as many as one merge takes;
    // the table is kept from filling up all the same.
    const int w = width(size);
    constexpr int most = static_cast<int>(sizeof table / sizeof table[0]);
    while (nruns >= w && (table[nruns - w].level == table[nruns - 1].level || nruns == most))
        merge_tail(w, block, size);
}

void runs_merge(char *block, std::size_t size)
{
    const int w = width(size);
    while (nruns > w)
        merge_tail(w, block, size);
    if (nruns > 0)
        open_readers(0, nruns, block, size);
    else
        nheap = 0;
    any = false;
}

const char *runs_next()
{
    return merged();
}

void runs_keep(const char *word, std::size_t len, std::int32_t pos)
{
    if (!keeping) {
        out_used = 0;
        keeping = true;
    }
    Kept &k = kept[len];
    if (k.used + 4 + len + 1 > kept_block)
        kept_write(len);
    char *b = kept_buffer(len) + k.used;
    const auto u = static_cast<std::uint32_t>(pos);
    for (int i = 0; i < 4; i++)
        b[i] = static_cast<char>(u >> (8 * i) & 0xFF);
    std::memcpy(b + 4, word, len + 1);
    k.used += 4 + len + 1;
}

void runs_kept(std::size_t len, void (*fn)(const char *word, std::int32_t pos))
{
    // Every length's last block goes to the file first: out then reads them.
    if (keeping) {
        for (std::size_t n = 2; n <= longest; n++)
            if (kept[n].used > kept_head)
                kept_write(n);
        keeping = false;
    }
    // A chain is no longer than the file has blocks.
    std::int64_t at = kept[len].first;
    for (std::int64_t hops = 0; at >= 0; hops++) {
        if (at < 0 || at + static_cast<std::int64_t>(kept_block) > file_end ||
            hops > file_end / static_cast<std::int64_t>(kept_block))
            quit("Error reading sort file");
        std::size_t got = 0;
        while (got < kept_block) {
            int r = pl_pread(fd, at + static_cast<std::int64_t>(got), out + got, static_cast<unsigned>(kept_block - got));
            if (r <= 0)
                quit("Error reading sort file");
            got += static_cast<std::size_t>(r);
        }
        const std::size_t used = static_cast<unsigned char>(out[0]) | static_cast<std::size_t>(static_cast<unsigned char>(out[1])) << 8;
        if (used < kept_head || used > kept_block)
            quit("Error reading sort file");
        for (std::size_t p = kept_head; p < used;) {
            std::uint32_t u = 0;
            for (int i = 0; i < 4; i++)
                u |= static_cast<std::uint32_t>(static_cast<unsigned char>(out[p + static_cast<std::size_t>(i)])) << (8 * i);
            const char *w = out + p + 4;
            // Only what was written: a word of this length and its NUL.
            if (p + 4 + len + 1 > used || std::strlen(w) != len)
                quit("Error reading sort file");
            fn(w, static_cast<std::int32_t>(u));
            p += 4 + len + 1;
        }
        at = get64(out + 8);
        if (at == 0)
            break;
    }
}

void runs_end()
{
    kept_clear();
    if (fd >= 0)
        pl_close(fd);
    fd = -1;
    if (named)
        pl_unlink(path);
    named = false;
    nruns = 0;
    nheap = 0;
}
