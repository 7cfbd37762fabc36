// pgint.h -- the pager's own records, shared by pager.cpp (handles, writes,
// transactions) and recover.cpp (reading a journal back). Layouts and the
// states: pager.h.
#pragma once

#include "pager.h"

#include <climits>
#include <cstddef>
#include <cstdint>
#include <sys/types.h>

constexpr int PG_SECTOR = 512;
constexpr int PG_HEAD = 512;     // the journal header
constexpr int PG_REC_HEAD = 16;  // a record's fields before its bytes
constexpr int PG_FILE_HEAD = 16; // a file's entry in the header
constexpr const char PG_MAGIC[8] = {'Q', 'V', 'F', 'J', 'N', 'L', '2', '\0'};

// A set of sectors, one bit each, grown as needed through the heap hook.
struct pg_bits {
    std::uint64_t *w = nullptr;
    std::size_t words = 0;
};
bool pg_bit(const pg_bits &b, std::int64_t s);
bool pg_setbit(pg_bits &b, std::int64_t s); // false: no memory
void pg_clearbits(pg_bits &b);
void pg_freebits(pg_bits &b);

// One file of a group.
struct pg_file {
    char *path;              // DOS path, as given
    char host[PATH_MAX];     // host path, as mapped when the group was made
    bool known;              // dev and ino are the file's (it exists)
    dev_t dev;
    ino_t ino;
    std::int64_t committed;  // length at the last commit; -1: absent
    std::uint32_t first_chk; // identity as the transaction found it (pager.h)
    std::uint32_t last_chk;
    std::int64_t size;       // length now, kept bytes included
    bool written;            // written or made since the last commit
    bool created;            // made since the last commit: its directory is synced at commit
    pg_bits saved;           // sectors saved in this transaction
    pg_bits durable;         // of them, those whose record is synced
    pg_bits over;            // sectors an overwrite held back touches
    int nover;               // the overwrites held back of this file
    // Appends kept back: the file's last klen bytes, from kstart, which
    // the host does not have yet. Written through kfd.
    unsigned char *kept;
    std::int64_t kstart;
    std::size_t klen;
    int kfd;
};

struct pg_group {
    pg_group *next;
    int users;
    char *path;              // DOS path of the journal
    int n;
    pg_file f[PG_FILES];
    pg_state state;
    bool readonly;
    bool foreign;            // inherited through fork: the parent's, never touched here
    bool held;               // commits wait (pg_hold)
    int jfd;                 // the journal file, or -1 until it is made
    bool made_here;          // made by this group: its directory is synced once
    std::uint32_t salt;
    unsigned char *buf;      // records gathered, not yet in the journal file
    std::size_t used, cap;
    std::int64_t jend;       // bytes in the journal file
    bool unsynced;           // the journal file holds bytes not yet synced
    // Overwrites whose records are not yet synced, held back until one
    // sync of the journal serves them all: their places, and their bytes
    // one after the other in hbuf. They lie below the committed lengths
    // and never overlap one another.
    struct over_write {
        int file;
        int fd;              // the handle written through
        std::int64_t off;
        std::size_t len;
        std::size_t at;      // where the bytes are in hbuf
    } *over;
    int nover;
    unsigned char *hbuf;
    std::size_t hused;
};

// The check of the journal: FNV-1a, started from the salt.
std::uint32_t pg_check(std::uint32_t h, const unsigned char *p, std::size_t n);

// The handle of the group on file i, or -1.
int pg_handle_of(const pg_group *g, int i);

// The pager writes to a group's file itself: the tests' guard lets it by.
extern int pg_inside;

// Set the reason pg_why gives (printf-style).
void pg_say(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// Read the journal at jfd back and, when it checks out, put the group's
// files back (recover.cpp). With apply false, only check it. One of the
// pg_recovery values.
pg_recovery pg_put_back(pg_group *g, int jfd, bool apply);
