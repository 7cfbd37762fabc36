// wflayout.h -- the word file's layout: the file the loader writes from the
// word database (bldterms.cpp) and the finder reads, full-screen (qvfind.cpp)
// and from the shell (qvwords.cpp).
//
// Every word, grouped by length and sorted within a length, each followed by
// its NUL, then the 25-entry offset table (little-endian int32, entry k for
// words of k letters):
//
//     offset      contents
//     0           the words of the shortest length present, each with its NUL
//     ...         then those of each longer length, in turn
//     size - 100  entry 0 .. entry 24: where the words of k letters begin;
//                 0 for a length with no words (and for the first length)
//
// A word is 2 to 24 letters A-Z, so entries 0 and 1 are always 0, and a
// group of k letters is a whole number of records of k + 1 bytes. The
// group at offset 0 has an entry of 0 like the lengths without words: its
// length is that of the first record, and a group ends where the next
// non-zero entry points, the last one at the table.
//
// The checks here are over bytes in memory, so that each reader brings the
// bytes its own way: the shell searches map the whole file, the loader
// reads a few records through a stream before it replaces one.
#pragma once

#include <cstdint>

constexpr int WF_ENTRIES = 25;                 // entries of the offset table
constexpr int WF_TABLE_BYTES = 4 * WF_ENTRIES; // its bytes at the end of the file
constexpr int WF_SHORTEST = 2;                 // the shortest word the file holds
constexpr int WF_LONGEST = 24;                 // and the longest
constexpr int WF_HEAD = WF_LONGEST + 1;        // the bytes that hold the first record, its NUL too

// The first n entries of the table at raw (4 * n bytes) into ptrs.
void wf_get_table(const unsigned char *raw, std::int32_t *ptrs, int n);

// The whole table ptrs into raw (WF_TABLE_BYTES bytes).
void wf_put_table(unsigned char *raw, const std::int32_t *ptrs);

// The checks. Each returns nullptr when the bytes are sound, else the
// reason, a phrase that follows "damaged word file: " ("its table's offsets
// do not grow inside the file").

// A file of size bytes: at least its table, and not longer than the table
// can address.
const char *wf_size_fault(std::int64_t size);

// The length of the first record, from the file's first n bytes (at most
// WF_HEAD are looked at): the bytes before its NUL, or -1 when there is no
// NUL among them.
int wf_first_len(const unsigned char *head, std::int64_t n);

// Whether entry k, pointing at `at`, may end the group opened so far (of
// len letters, from start) in a file of `words` bytes before its table: k
// longer than len, `at` past start and inside the words.
const char *wf_entry_fault(int k, std::int64_t at, int len, std::int64_t start, std::int64_t words);

// Whether a group of `bytes` bytes is a whole number of records of len
// letters.
inline bool wf_whole(std::int64_t bytes, int len)
{
    return bytes % (len + 1) == 0;
}

// Where each group lies: the group of k letters is the bytes from[k] up to
// to[k] of the file; from == to when there is none.
struct wf_groups {
    std::int64_t from[WF_ENTRIES];
    std::int64_t to[WF_ENTRIES];
};

// The whole check of a file of size bytes from its table (the last
// WF_TABLE_BYTES) and its first bytes (at least min(size - WF_TABLE_BYTES,
// WF_HEAD) of them): the size as wf_size_fault; entries 0 and 1 zero, and
// every entry zero when there are no words; a first record of 2 to 24
// letters; each non-zero entry as wf_entry_fault; every group whole. *g
// gets the groups found, whole only when the file is sound. The words'
// letters are left to wf_group_sound, group by group, since a reader
// needs only some of them.
const char *wf_check(const unsigned char *table, std::int64_t size, const unsigned char *head, wf_groups *g);

// Whether the group of `bytes` bytes at u holds only records of len
// letters A-Z, each ended by its NUL.
bool wf_group_sound(const unsigned char *u, std::int64_t bytes, int len);
