// cbt.h -- the B-tree engine: tree files of (key, item) entries.
//
// A tree file keeps ordered entries, each a key of 0 or more bytes with a
// 32-bit item, in fixed-size blocks cached by one pool shared by every open
// tree file. Keys are ordered by a compare function given per handle, equal
// keys by item. Several handles may be open on one file; they share its
// control record and its cached blocks, and each has its own cursor.
//
// The record store is the caller. Results: 1 success, -1 failure (or
// nullptr where a handle is returned); cursor operations also give -2
// (before the first entry) and -3 (after the last), the searches 2 (found)
// and 3 (not found). The reason of a failure is left in cbfcncode (which
// operation), cberrcode (what went wrong) and cbconcode (where). Only
// cbcreate, cbopen, cbclose, cbflush and cbexit clear cberrcode and
// cbconcode; read them after a failure only.
#pragma once

#include <csignal>
#include <cstdint>

struct cbt_tree; // a tree handle; callers never look inside
struct cbt_ctl;  // the control record of one open tree file

// The compare function: -1, 0 or 1 as key 1 orders before, equal to or
// after key 2. A length may be 0. The key being searched for, inserted or
// deleted is always key 1.
using cbt_cmp_fn = int (*)(const void *key1, std::int16_t len1, const void *key2, std::int16_t len2);

extern std::int16_t cbfcncode; // the public operation that failed (CBF_*)
extern std::int16_t cberrcode; // what went wrong (CBE_*)
extern std::int16_t cbconcode; // the engine routine where it went wrong

// cbfcncode values.
enum {
    CBF_INIT = 1,
    CBF_EXIT = 2,
    CBF_CLOSE = 3,
    CBF_CREATE = 4,
    CBF_FLUSH = 5,
    CBF_OPEN = 6,
    CBF_TAIL = 8,
    CBF_NEXT = 9,
    CBF_PREV = 10,
    CBF_CURR = 11,
    CBF_KEY = 12,
    CBF_KEYLEN = 13,
    CBF_INSERT = 14,
    CBF_DELETE = 15,
    CBF_MODIFY = 16,
    CBF_FIND = 17,
    CBF_FINDITEM = 18,
    CBF_BUFCNT = 21,
    CBF_BUFSIZE = 22,
    CBF_ADDBUFS = 23,
    CBF_RMBUFS = 24,
};

// cberrcode values.
enum {
    CBE_OK = 0,
    CBE_CREATE = 1,    // creating the tree file failed
    CBE_OPEN = 2,      // opening the tree file failed
    CBE_NOINIT = 3,    // the engine is not initialised
    CBE_INIT = 4,      // cbinit called twice; or freeing the pool lost a changed block
    CBE_NOMEM = 5,     // out of memory
    CBE_PIN = 6,       // pinning a block failed
    CBE_NOBUF = 7,     // no buffer for a new block
    CBE_WRITE = 8,     // writing a block (or the block size) failed
    CBE_RELEASE = 9,   // releasing a block failed
    CBE_FLUSH = 10,    // writing the file's changed blocks failed
    CBE_CLOSE = 11,    // closing the tree file failed
    CBE_PARITY = 12,   // the control block's check word is wrong
    CBE_BLKSIZE = 13,  // the block size is larger than the buffer size
    CBE_BADCTL = 14,   // not a valid control record
    CBE_BADTREE = 15,  // not a valid tree handle
    CBE_CURSOR = 16,   // the cursor's index lies outside its leaf
    CBE_DUPKEY = 17,   // the key is present and equal keys are not allowed
    CBE_DUPENTRY = 18, // this key with this item is already present
    CBE_EMPTY = 19,    // the tree is empty
    CBE_ZEROLINK = 20, // a zero block link was met while descending
    CBE_NOENTRY = 21,  // this key with this item is not present
    CBE_DAMAGED = 22,  // a block read from the file is damaged (bad header,
                       // entry outside the block, or a descent that never ends)
    CBE_KEYSIZE = 23,  // the key cannot fit into a node of this file's blocks
    CBE_BREAK = 24,    // broken off: the control-break flag was set (cbbreakflag)
};

// ---- Engine state --------------------------------------------------------------

// Start the engine with count buffers of size bytes (0, 0: 5 of 512; fewer
// than 4 buffers become 4, a size below 26 becomes 512). -1 with error 4
// when already started (the first pool stays), 5 when out of memory.
int cbinit(std::int16_t count, std::int16_t size);

// Close every handle (newest first), free the pool. Always ends with the
// engine stopped and every handle gone; -1 with the first failure's codes.
int cbexit();

std::int16_t cbbufsize(); // buffer size; 0 when not started
std::int16_t cbbufcnt();  // number of buffers; 0 when not started

// Grow the pool by n buffers; returns the number added (error 5 when fewer).
std::int16_t cbaddbufs(std::int16_t n);

// Remove up to n unpinned buffers, never going below 4; returns the number
// removed.
std::int16_t cbrmbufs(std::int16_t n);

// Hand the engine the flag that the program's control-break handler sets
// (nullptr, the default: none). Whatever may run long over a large or a
// damaged file -- every step of a descent, every block of a walk along a
// level, every block the checker visits -- looks at it first, and while it
// is not 0 the operation fails with error 24. Broken off before it changed
// a block, a change leaves the file as it was; broken off after, it is a
// change that failed part way: the file takes no further change, and its
// changes since the last commit are given up at the flush. The engine
// never clears the flag, and the setting outlasts cbexit and cbinit.
void cbbreakflag(volatile std::sig_atomic_t *flag);

// ---- Tree files ------------------------------------------------------------------

// Create (or cut to nothing) a tree file of blk_size-byte blocks (0: 512;
// below 33: 33) and open a handle on it. cmp nullptr: cbkeycmp. nullptr on
// failure, with no handle and no control record left behind. A path that is
// open through another handle is refused (error 1) and left untouched.
cbt_tree *cbcreate(const char *path, cbt_cmp_fn cmp, std::int16_t blk_size);

// Open a handle on an existing tree file. A second handle on a path already
// open (the same text) shares its control record and reads nothing. The
// first reads block 0 and tests it: a wrong check word is error 12; fields
// that no tree of this file can have (a block number beyond the last block
// the file holds, a height that does not fit the blocks or the root) are
// error 22, as is a file left in the middle of changes.
cbt_tree *cbopen(const char *path, cbt_cmp_fn cmp);

// Flush and close a handle; the file is closed with its last handle. When
// the flush fails the handle stays open and valid.
int cbclose(cbt_tree *tree);

// Write the file's changed blocks, then the control block (always, at once).
int cbflush(cbt_tree *tree);

// The default compare function: bytes as unsigned values with a-z taken as
// A-Z; a shorter key that is a prefix of the other orders first.
int cbkeycmp(const void *key1, std::int16_t len1, const void *key2, std::int16_t len2);

// ---- Search ------------------------------------------------------------------------

// Put the cursor on the first entry at or after (key, 0) and store its item.
// 2 when its key equals key, 3 when not, -3 when there is no such entry.
int cbfind(cbt_tree *tree, const void *key, std::int16_t len, std::int32_t *item);

// As cbfind from (key, *item): 2 only when key and item both match; *item
// becomes the item under the cursor in both cases 2 and 3.
int cbfinditem(cbt_tree *tree, const void *key, std::int16_t len, std::int32_t *item);

// ---- The cursor --------------------------------------------------------------------
//
// 1 with the item (key, length) written; -2 before the first entry, -3 after
// the last, -1 on failure. A failed move leaves the cursor where it was.

int cbnext(cbt_tree *tree, std::int32_t *item);
int cbprev(cbt_tree *tree, std::int32_t *item);
int cbtail(cbt_tree *tree, std::int32_t *item); // to the last entry
int cbcurr(cbt_tree *tree, std::int32_t *item); // does not move

// Copy up to size bytes of the key under the cursor into buf, and a zero
// byte after it when the key is shorter than size.
int cbkey(cbt_tree *tree, void *buf, std::int16_t size);
int cbkeylen(cbt_tree *tree, std::int16_t *len);

// Hand fn(ctx, key, len, item) each entry from the cursor's on (from the
// first when the cursor is before it), until fn returns 0 (stop: the
// cursor stays on that entry; cbscan returns 0) or anything but 1 (the
// same, and cbscan returns -1), or the entries end (-3, the cursor after
// the last). -1 also when the walk cannot go on (a leaf that cannot be
// read or fails its tests, a chain longer than the file, the break flag),
// with the engine's error, the cursor on the last entry handed over. The
// key lies in the pool while fn runs: fn reads it, and changes no tree.
using cbt_scanfn = int (*)(void *ctx, const unsigned char *key, std::int16_t len, std::int32_t item);
int cbscan(cbt_tree *tree, cbt_scanfn fn, void *ctx);

// ---- Changing a tree ------------------------------------------------------------

// Add (key, item). With dup_ok 0 a key equal to a neighbouring stored key
// is refused (error 17); the same key with the same item always is (18).
// A key longer than the file's block size less 28 is refused with error 23
// before anything changes. -1 on failure; a failure after the tree began
// to change leaves those changes in place.
int cbinsert(cbt_tree *tree, const void *key, std::int16_t len, std::int32_t item, std::int16_t dup_ok);

// cbinsert for a stream of keys in ascending order. A (key, item) above
// every entry of the tree goes after the last entry of the last leaf
// without a search; when that leaf is full, into a new leaf to its right
// alone, the full one left full (and so on up the right edge of the tree),
// so that a sorted load packs its nodes. Any other is handed to cbinsert.
// Results, errors and what a failure leaves are cbinsert's.
int cbappend(cbt_tree *tree, const void *key, std::int16_t len, std::int32_t item, std::int16_t dup_ok);

// Remove (key, item): error 19 when the tree is empty, 21 when that pair is
// not stored (nothing changes). Underfull nodes are merged, emptied blocks
// go onto the file's free chain.
int cbdelete(cbt_tree *tree, const void *key, std::int16_t len, std::int32_t item);

// Replace (okey, oitem) by (nkey, nitem): inside the leaf when both belong
// there and the new entry fits, else by deletion and insertion. Error 21
// when the old entry is not stored, 18 when the new one is, 17 when dup_ok
// is 0 and an equal key lies next to the new place; those change nothing.
int cbmodify(cbt_tree *tree, const void *okey, std::int16_t olen, std::int32_t oitem,
             const void *nkey, std::int16_t nlen, std::int32_t nitem, std::int16_t dup_ok);

// ---- Checking ------------------------------------------------------------------------

// Walk the whole tree file of the handle through the pool and test every
// rule its blocks must keep. 1 when all hold; -1 with the first broken one
// described in msg (naming the block). Changes no block, no cursor and none
// of the error globals, but for a control break (cbbreakflag): then -1 with
// error 24 and msg saying so.
int cbcheck(cbt_tree *tree, char *msg, int size);
// The same without comparing a key: every block read once and tested as a
// node or a released block, every level one chain with links both ways and
// its ends where block 0 says, the free chain without a cycle, every block
// in the tree or on that chain. About the cost of reading the file once in
// large chunks, past the pool (whose buffers it neither takes nor pushes
// out, but whose blocks it sees); what a writer runs at its open (the
// damage a change would follow or spread lies in links, which no key test
// is needed to see). Its tables take nine bytes a block, from pl_malloc,
// given back before it returns: -1 with "out of memory" when they cannot
// be had.
int cbcheckshape(cbt_tree *tree, char *msg, int size);
