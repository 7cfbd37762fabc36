// cbtint.h -- the B-tree engine's records, block layouts and B_ routines.
//
// Shared by every engine module and by the tests. Public operations are in
// cbt.h. All integers in blocks are little-endian and are read and written
// only through the accessors below (over get16/get32/put16/put32 at byte
// offsets); no struct is ever laid over block bytes.
//
// ---- The control block (block 0) ------------------------------------------------
//
//   OFFSET  SIZE  FIELD       DESCRIPTION
//        0     2  blk_size    block size in bytes (also the file's first two
//                             bytes, which the pool reads at open)
//        2     4  root_blk    root block; 0 = the tree is empty
//        6     4  last_blk    highest block ever allocated; 0 in a new file
//       10     4  first_leaf  leftmost leaf
//       14     4  last_leaf   rightmost leaf
//       18     4  free_blk    first released block; 0 = none
//       22     2  height      levels: 0 empty, 1 when the root is a leaf
//       24     2  parity      XOR of the twelve 16-bit words at 0, 2, ..., 22
//       26     2  changing    0 when the blocks on disk form the whole tree;
//                             1 from the first change after an open or a
//                             flush until the next flush that writes every
//                             changed block (not under the parity)
//       28     *  (zeros)     written when the file is made, never changed
//
// A file whose changing word is set was left in the middle of changes (the
// program stopped, or a write or a change failed part-way) and is not
// opened: its blocks on disk may be half old and half new. A file closed
// properly always has the word 0, as files made before it existed do.
//
// A database's files are journaled (the pager), and a recovery puts block 0
// back with the rest, word and all, so for them the word never decides
// anything. It stays for the case the journal cannot see: a tree file
// changed without one -- the engine used on a file of no journal group, a
// journal removed by hand after a crash, a file copied while it was being
// written. Nothing else tells such a half-written tree from a whole one.
//
// A new file of 512-byte blocks is block 0 only: 00 02, twenty-two zero
// bytes, 00 02 (the parity equals the block size), then zeros.
//
// ---- Node blocks (every block but block 0) ----------------------------------------
//
//   OFFSET  SIZE  FIELD       DESCRIPTION
//        0     4  low_blk     -1 in a leaf; in an interior node the child that
//                             holds the entries below entry 0; 0 in a
//                             released block
//        4     4  left_blk    block to the left on this level, 0 = none; in a
//                             released block the next one on the free chain
//        8     4  right_blk   block to the right on this level, 0 = none
//       12     2  key_cnt     entries. Leaf: 0 or more. Interior: -1 = no
//                             child at all, 0 = low_blk only, n = low_blk and
//                             n entries
//       14     2  key_start   first byte of the key text area; blk_size when
//                             the block holds no text
//       16     *  entries     key_cnt entries of 8 (leaf) or 12 (interior)
//
//   Entry:  +0 key_off (2)  +2 key_len (2)  +4 item (4)  [+8 child_blk (4)]
//
// Entries lie from offset 16 up; key texts from key_start up to blk_size, in
// entry order; the free space is between them:
//
//   0      16                 16+n*e           key_start           blk_size
//   +------+------------------+----------------+-------------------+
//   |header| entry 0 .. n-1   |   free space   | text 0 .. text n-1|
//   +------+------------------+----------------+-------------------+
//
// Worked example, a leaf of a 64-byte-block tree with CAT/5, CAT/9, DOG/7:
// low_blk -1, links 0, key_cnt 3, key_start 58; entries (58,3,5) (58,3,9)
// (61,3,7) at 16, 24, 32; 18 free bytes at 40..57; "CATDOG" at 58..63.
// Used space 16 + 3*8 + 6 = 46, free 18.
//
// Node invariants (kept by every operation that changes a node; cbcheck in
// cbcheck.cpp tests 1 to 7):
//   (1) A block is a leaf exactly when low_blk is -1.
//   (2) 16 + key_cnt * e <= key_start <= blk_size; every text lies inside
//       [key_start, blk_size).
//   (3) Texts are contiguous in entry order: the last ends at blk_size, the
//       first begins at key_start, no gaps. A key of length 0 has no text;
//       its key_off is where the next entry's text begins (blk_size after
//       the last).
//   (4) Neighbouring entries that share one text (the same key_off and
//       key_len) have keys equal by the compare function; neighbours with
//       byte-identical keys always share. A caller's new key shares the
//       text of a neighbour equal to it by the compare function and as
//       long as it (so "cat" next to "CAT" reads back as "CAT"); an entry
//       moved between nodes, or a separator, shares only byte-identical
//       text, so that keys equal only under a folding compare (hole keys
//       stored through an exact handle) keep their bytes. A key stored
//       between two entries of one text that it cannot take (another
//       length) gives the entries before it a copy of that text.
//   (5) Entries are strictly ascending by (key, then item as a signed 32-bit
//       number); a (key, item) pair occurs once in a tree.
//   (6) Every entry under an interior entry's child is at least that entry
//       and below the next entry; every entry under low_blk is below entry 0.
//   (7) Each level is one chain through left_blk / right_blk in key order;
//       first_leaf and last_leaf are the leaf chain's ends; all leaves lie at
//       depth height.
//   (8) Entry slots and text bytes freed by the node routines are set to
//       zero. A block taken again from the free chain keeps its old bytes
//       in its free space, so nothing may rely on free space being zero.
//
// Damaged blocks: every block pinned as a node goes through B_pin_node,
// which tests (1)-(3) before any offset or count from it is used to index
// the block, and fails with error 22 (CBE_DAMAGED), or 20 for a released
// block met where a node should be, with the caller's context. Links from
// the file are trusted no further than a few O(1) tests of each block they
// lead to, made on blocks that are read anyway:
//  - a link names a block 1 .. last_blk (block 0 is a zero link, error 20);
//    block 0's fields were tested against the file's length at the open;
//  - a descent from the root meets its leaf exactly at the height, never
//    above it, and never goes deeper; an interior node's children are
//    blocks 1 .. last_blk;
//  - a step along a level (a cursor's, a search's, a reconciliation's, an
//    offload's) lands on a block of the same kind whose link back names
//    the block it came from; a search's and a reconciliation's also on
//    keys above those it came from, a reconciliation's below the separator
//    it walks to and the node's own bound; a walk along a level takes at
//    most last_blk steps, and a split or a release relinks a neighbour
//    only when its link names the block it should; the last leaf and the
//    root have no neighbours outward;
//  - a block taken from the free chain is a released block.
// Whatever fails one of them fails with error 22, in bounded time.
#pragma once

#include "blocks.h"
#include "bytes.h"
#include "cbt.h"

#include <csignal>
#include <cstdint>

// ---- Records -----------------------------------------------------------------------

// Control record: one per open tree file, shared by all its handles.
struct cbt_ctl {
    void *next;               // link in B_valid_ctls
    std::int16_t blk_size;    // working copy of the control block ...
    std::int32_t root_blk;
    std::int32_t last_blk;
    std::int32_t first_leaf;
    std::int32_t last_leaf;
    std::int32_t free_blk;
    std::int16_t height;      // ... up to here; reaches block 0 at cbflush
    std::int16_t changing;    // block 0 says "changing" (its word at 26): a change
                              // was made since the last flush
    std::int16_t broken;      // a change or a flush failed part-way: the
                              // changes since the last commit are given up
    std::int16_t began;       // the change under way set the changing word
    std::int16_t unsaved;     // the last write of block 0 failed: its buffer is not the file's
    unsigned long base;       // the pool's change count when it began
    unsigned long shape;      // counts the reloads of block 0 and the trees
                              // given up: no descent hint outlives one
    std::int16_t users;       // open handles on this file
    ::blkfile *blkfile;       // the open block file; nullptr before open
    char *path;               // the path as given, stored right after the record
};

// Where a handle's last descent ended, so that the next one for a key in
// the same part of the tree starts at its leaf instead of at the root: the
// loader's look-up of a word and the insertion of that word, and the next
// words of a sorted list, go to one leaf.
//
// A descent decides its way by the root block, the height and the bytes of
// the interior nodes it passes, nothing else: the leaf's own entries only
// say where in the leaf a key lies. The hint holds the leaf, the interior
// nodes of the way to it, and the tightest separators met on that way,
// copied: lo, the entry whose child it followed at the deepest level that
// had one to the left, and hi, the entry after it at the deepest level
// that had one to the right. Every (key, item) with lo <= it < hi takes the
// same way at every level, by the separators' order (invariant 6), to the
// same leaf, which a search then pins and searches as always. An insertion
// takes the way node by node without searching them: an offload or a
// split finds its parents where the descent from the root would give them.
//
// So the hint holds while the root block and the height are those it was
// taken with and none of the nodes on its way has changed: each is in the
// pool with a stamp (blk_stamp) no later than the file's change count at
// the start of the descent that took it. Whatever changes a way changes a
// node on it or the root -- a split or an offload (the parent's entries),
// a merge or a release, a new or dropped root, a block of the way released
// and taken again, a change that failed part way, by any handle, any block
// put back outside the change operations -- and a block pushed out of the
// pool and read again counts as changed. Entries coming and going in the
// leaf itself, block 0's writes and the changes of other ways leave it
// standing. A reload of block 0 (an open, a flush that gave the changes up
// and put the files back) and a close that gave them up count the file's
// shape on (cbt_ctl), and a hint holds only with the shape it was taken
// with. A closed handle takes its hint with it, and a new one has none; a
// handle whose file is broken uses none. Separators longer than HINT_KEY
// bytes are not kept: the descent that meets one takes no hint. B_hints =
// false turns them off.
enum { HINT_KEY = 64, HINT_PATH = 32 };
struct cbt_hint {
    std::int32_t blk;         // the leaf; 0 = no hint
    unsigned long shape;      // the file's shape count when it was taken
    unsigned long stamp;      // the file's change count when its descent began
    std::int32_t root;        // root block and height then
    std::int16_t height;
    std::int16_t depth;       // interior nodes on the way: path[0 .. depth-1],
    std::int32_t path[HINT_PATH]; // the root first,
    std::int16_t idx[HINT_PATH];  // and where in each the way goes on (-1: low)
    std::int16_t lo_len;      // -1: no bound below (the first leaf's way);
    std::int16_t hi_len;      // -1: none above; -2: too long to keep
    std::int32_t lo_item;
    std::int32_t hi_item;
    unsigned char lo[HINT_KEY];
    unsigned char hi[HINT_KEY];
};

extern bool B_hints; // descents start at a handle's hint (true, the default)

// Tree handle.
struct cbt_tree {
    void *next;               // link in B_valid_trees
    cbt_ctl *ctl;             // the file this handle works on
    cbt_cmp_fn cmp;           // orders keys for this handle
    std::int16_t cur_state;   // 1 on an entry, -2 before the first, -3 after the last
    std::int32_t cur_blk;     // leaf of the cursor; -1 unless state 1
    std::int16_t cur_idx;     // entry index in that leaf; -1 unless state 1
    // The cursor's steps along the leaf chain, checked at the next pin of
    // its leaf while the file has not changed since (blk_changes is stamp):
    std::int32_t cur_back;    // what its leaf's left_blk must be: the leaf the
                              // cursor stepped right from; -1 = nothing to test
    std::int32_t cur_hops;    // leaves crossed since the cursor was placed
    unsigned long cur_stamp;  // the file's change count at the last step
    cbt_hint hint;            // where the last descent ended
};

// The key an operation works with. The bytes are not copied: they must stay
// put until the routine given the record returns.
struct cbt_keyinfo {
    const void *key;          // the key bytes
    std::int16_t key_len;     // their number
    std::int32_t item;        // the item
    std::int16_t dup_ok;      // insertion: 0 = an equal neighbouring key is error 17
    std::int32_t child_blk;   // insertion into an interior node: the new child
    std::int16_t own = 0;     // 1 for the caller's own new entry on its way to a
                              // leaf (cbinsert's key, cbmodify's new key): it
                              // shares the text of a key equal to it by the
                              // compare function and as long as it. Every other entry (moved
                              // entries, separators) shares only the text of a
                              // byte-identical key, so that keys equal only under
                              // a folding compare keep their exact bytes.
};

// Cursor states.
enum { CUR_ON = 1, CUR_BEFORE = -2, CUR_AFTER = -3 };

// Result codes that the tree changes carry up a descent. Every caller
// treats 2, 4 and 5 alike: the level above must be reconciled.
enum {
    R_FAIL = -1,      // failure; the error globals are set
    R_DONE = 1,       // stored (or removed); nothing above this node changes
    R_SPLIT = 2,      // a node on this level split: its new right sibling has no parent entry yet
    R_RELEASED = 3,   // deletion: a node on this level was released
    R_MOVED = 4,      // entries moved to a sibling, whose parent entry went; then the entry was stored here
    R_MOVED_KEY = 5,  // as 4, but the entry itself was stored while entries moved
};

// ---- Engine state --------------------------------------------------------------------

extern bufpool *B_cbtpool;      // the one pool; nullptr when not started
extern std::int16_t B_bufsize;  // buffer size given to cbinit; 0 when not started
extern std::int16_t B_bufcnt;   // current number of buffers
extern void *B_valid_trees;     // open handles, newest first
extern void *B_valid_ctls;      // control records of open files, newest first

// Set cberrcode and cbconcode together.
inline void B_err(int err, int con)
{
    cberrcode = static_cast<std::int16_t>(err);
    cbconcode = static_cast<std::int16_t>(con);
}

extern volatile std::sig_atomic_t *B_breakflag; // cbbreakflag's; nullptr = none

// Whether the program asked to break off: then error 24 with context con.
inline bool B_broken_off(int con)
{
    if (!B_breakflag || *B_breakflag == 0)
        return false;
    B_err(CBE_BREAK, con);
    return true;
}

// cbconcode values: the routine where an error was set.
enum {
    CON_CREATE = 1, CON_OPEN = 2, CON_EXIT = 3, CON_BUFS = 4, CON_EXIT_POOL = 5,
    CON_CTLALLOC = 6, CON_CTLLOAD = 7, CON_CTLSAVE = 8, CON_CTLMAKE = 9,
    CON_VALID = 10, CON_TREEALLOC = 11, CON_TREEFREE = 12, CON_CURITEM = 13,
    CON_LASTKEY = 14, CON_KEY = 15, CON_NEXTKEY = 16, CON_PREVKEY = 17,
    CON_CLOSE = 18, CON_CURMATCH = 19, CON_LOCLEAF = 20, CON_INSNODE = 21,
    CON_INSNEWTREE = 22, CON_EMPTYBLK = 23, CON_LOWPATH = 24, CON_DELETE = 25,
    CON_DELTREE = 26, CON_DELNODE = 27, CON_ROFFLOAD = 28, CON_LOFFLOAD = 29,
    CON_LOCSUB = 30, CON_LOWBLK = 31, CON_FIXRIGHT = 32, CON_FIXLEFT = 33,
    CON_MOVERIGHT = 34, CON_MOVELEFT = 35, CON_MOVERIGHT_STEP = 36,
    CON_MAKEROOT = 38, CON_GETRIGHT = 39, CON_GETLEFT = 40, CON_KEYCNT = 41,
    CON_ADDLOWKEY = 42, CON_COMBSPACE = 45, CON_COMPRESS = 46, CON_JOIN = 47,
    CON_RMVROOT = 48, CON_FLUSH = 49, CON_CHECK = 50,
};

// ---- Control block accessors -------------------------------------------------------

enum {
    CTL_BLK_SIZE = 0, CTL_ROOT = 2, CTL_LAST = 6, CTL_FIRST_LEAF = 10,
    CTL_LAST_LEAF = 14, CTL_FREE = 18, CTL_HEIGHT = 22, CTL_PARITY = 24,
    CTL_CHANGING = 26,
    CTL_WORDS = 12, // words covered by the parity
};

// ---- Node accessors ------------------------------------------------------------------

enum {
    NODE_HDR = 16,      // header bytes
    LEAF_ENT = 8,       // leaf entry bytes
    NODE_ENT = 12,      // interior entry bytes
    KEY_OVERHEAD = 28,  // header + one interior entry: bounds the key length
    MIN_BLK_SIZE = 33,  // smallest block size cbcreate makes
    NO_BLK = -1,        // low_blk of a leaf
    MAX_HEIGHT = 32,    // the most levels a tree may have: with two children
                        // to a node, more than 32-bit block numbers reach
};
static_assert(static_cast<int>(HINT_PATH) >= static_cast<int>(MAX_HEIGHT), "a hint holds the way down of any tree");

// The highest block number a file of bs-byte blocks can have: every byte of
// block n lies below 2^31.
inline std::int32_t B_max_blk(int bs)
{
    return INT32_MAX / bs - 1;
}

// Whether n may name a node of the file: 1 .. last_blk (one compare).
inline bool B_in_file(const cbt_ctl *ctl, std::int32_t n)
{
    return static_cast<std::uint32_t>(n) - 1u < static_cast<std::uint32_t>(ctl->last_blk);
}

inline std::int32_t low_blk(const unsigned char *b) { return get32(b + 0); }
inline std::int32_t left_blk(const unsigned char *b) { return get32(b + 4); }
inline std::int32_t right_blk(const unsigned char *b) { return get32(b + 8); }
inline std::int16_t key_cnt(const unsigned char *b) { return get16(b + 12); }
inline std::int16_t key_start(const unsigned char *b) { return get16(b + 14); }
inline void set_low_blk(unsigned char *b, std::int32_t v) { put32(b + 0, v); }
inline void set_left_blk(unsigned char *b, std::int32_t v) { put32(b + 4, v); }
inline void set_right_blk(unsigned char *b, std::int32_t v) { put32(b + 8, v); }
inline void set_key_cnt(unsigned char *b, std::int32_t v) { put16(b + 12, v); }
inline void set_key_start(unsigned char *b, std::int32_t v) { put16(b + 14, v); }

inline bool is_leaf(const unsigned char *b) { return low_blk(b) == NO_BLK; }
inline int ent_size(const unsigned char *b) { return is_leaf(b) ? LEAF_ENT : NODE_ENT; }

// Entry i (no bounds test: the block has passed B_node_fault and the caller
// keeps i within 0 .. key_cnt - 1, or key_cnt for a slot being filled).
inline unsigned char *entry(unsigned char *b, int i) { return b + NODE_HDR + i * ent_size(b); }
inline const unsigned char *entry(const unsigned char *b, int i) { return b + NODE_HDR + i * ent_size(b); }

inline std::int16_t key_off(const unsigned char *b, int i) { return get16(entry(b, i) + 0); }
inline std::int16_t key_len(const unsigned char *b, int i) { return get16(entry(b, i) + 2); }
inline std::int32_t item_of(const unsigned char *b, int i) { return get32(entry(b, i) + 4); }
inline std::int32_t child_blk(const unsigned char *b, int i) { return get32(entry(b, i) + 8); }
inline const unsigned char *key_text(const unsigned char *b, int i) { return b + key_off(b, i); }
inline void set_key_off(unsigned char *b, int i, std::int32_t v) { put16(entry(b, i) + 0, v); }
inline void set_key_len(unsigned char *b, int i, std::int32_t v) { put16(entry(b, i) + 2, v); }
inline void set_item(unsigned char *b, int i, std::int32_t v) { put32(entry(b, i) + 4, v); }
inline void set_child_blk(unsigned char *b, int i, std::int32_t v) { put32(entry(b, i) + 8, v); }

// Entries actually stored (an interior node's -1 counts as none).
inline int n_entries(const unsigned char *b) { int n = key_cnt(b); return n > 0 ? n : 0; }

// Free space between the entries and the texts.
inline int free_gap(const unsigned char *b) { return key_start(b) - NODE_HDR - n_entries(b) * ent_size(b); }

// ---- B_ routines ---------------------------------------------------------------------
//
// "blk" is a block pinned by the caller (a pool data pointer); routines that
// take a block number pin and unpin it themselves. Results are 1 / -1 unless
// said otherwise; on -1 the error globals are set.

// Handles and control records (btree.cpp, ctlrec.cpp).
cbt_tree *B_treealloc(cbt_cmp_fn cmp, cbt_ctl *ctl);  // error 5, context 11
int B_treefree(cbt_tree *tree);                       // not valid: context 12
int B_is_tree_valid(cbt_tree *tree);                  // 1, or 0 with error 15, context 10
int B_tree_ok(cbt_tree *tree);                        // the handle and its record: 1 / 0
cbt_ctl *B_ctlalloc(const char *path);                // error 5, context 6
cbt_ctl *B_ctlfind(const char *path);                 // exact text match, or nullptr
int B_ctlfree(cbt_ctl *ctl);
int B_ctlload(cbt_ctl *ctl);                          // block 0 into the record
int B_ctlsave(cbt_ctl *ctl);                          // the record into block 0, at once
int B_ctlmake(cbt_ctl *ctl, std::int16_t blk_size);   // a fresh block 0, at once
// Before a change operation: at the first change of a file since its open
// or last flush, the changing word is set in block 0, which goes to the
// disk before any other changed block does (blocks.h). -1 (error 6 or 8)
// when that cannot be done; then nothing may be changed. A file whose
// changes were given up (broken) takes none: error 22.
int B_begin_change(cbt_tree *tree);
// After a change operation: its result r. An operation that changed no
// block (a refusal, a failure before any change, a modify into itself)
// leaves block 0 as it found it, and nothing goes to the disk; one that
// failed after changing a block marks the file broken.
int B_end_change(cbt_tree *tree, int r);
int B_is_ctl_valid(cbt_ctl *ctl);                     // 1, or 0 with error 14, context 10
std::int16_t B_calc_parity(const unsigned char *words, int n);
void B_clearbufs();                                   // engine state back to "not started"
int B_close(cbt_tree *tree);                          // cbclose without the function code
int B_flush(cbt_tree *tree);                          // cbflush without the function code
int B_is_key_valid(std::int16_t len);                 // 1 / 0; sets no error

// Node format and checking (node.cpp).
void B_init_leaf(unsigned char *blk, std::int32_t left, std::int32_t right, std::int16_t kstart);
void B_init_node(unsigned char *blk, std::int32_t low, std::int32_t left, std::int32_t right,
                 std::int16_t kstart);
// nullptr when the header and every entry of a node block of blk_size
// bytes stay inside the block (invariants 1-2 and low_blk not 0), else what
// is wrong, in words.
const char *B_node_fault(const unsigned char *blk, std::int16_t blk_size);
// nullptr when a block may be used as a node: B_node_fault's tests, and its
// texts lie in entry order without gaps (invariant 3); else what is wrong.
const char *B_pin_fault(const unsigned char *blk, std::int16_t blk_size);
// Pin block n of the tree's file and test it as a node: B_pin_fault's
// tests, and in an interior node every child_blk names a block 1 ..
// last_blk. nullptr on failure: error 6 (pin), 20 (block 0, or a
// released block), 22 (a block beyond last_blk, not read; or damaged, and
// released again), each with context con.
unsigned char *B_pin_node(cbt_tree *tree, std::int32_t n, int con);
// Unpin: unchanged (rlse_blk, error 9) or changed (put_blk(..., 0), error 8).
int B_release(cbt_tree *tree, unsigned char *blk, int con);
int B_write(cbt_tree *tree, unsigned char *blk, int con);
// put_blk(..., 0) of a node the node routines changed: a block whose test
// mark was set keeps it (they keep a sound block sound). 1, or -1.
int B_put_node(cbt_tree *tree, unsigned char *blk);

// Link readers and writers: pin, read or change one header field, unpin.
// They pin without the node test (a fixed header field always lies inside
// the block), so a count or link read this way is not checked: index a
// block only after pinning it with B_pin_node. A block that cannot be read
// is error 6; block 0 (error 20) and a block beyond last_blk (error 22) are
// not taken for a node: neither read from nor changed. Callers that follow
// a link from the file test it against last_blk first, for error 22 also
// where the file ends before the block.
int B_get_low_path(cbt_tree *tree, std::int32_t n, std::int32_t *out);   // context 24
int B_get_right(cbt_tree *tree, std::int32_t n, std::int32_t *out);      // context 39
int B_get_left(cbt_tree *tree, std::int32_t n, std::int32_t *out);       // context 40
int B_get_key_cnt(cbt_tree *tree, std::int32_t n, std::int16_t *out);    // context 41
int B_fix_right(cbt_tree *tree, std::int32_t n, std::int32_t link);      // context 32
int B_fix_left(cbt_tree *tree, std::int32_t n, std::int32_t link);       // context 33
// The same for a neighbour whose link must name block was until now (the
// block put in front of it or taken out): error 22 when it names another,
// and the neighbour is left as it is. A damaged link is not made to look
// sound by a split or a release that follows it.
int B_relink_left(cbt_tree *tree, std::int32_t n, std::int32_t was, std::int32_t link);   // context 33
int B_relink_right(cbt_tree *tree, std::int32_t n, std::int32_t was, std::int32_t link);  // context 32

// Key comparison (cbkeycmp.cpp). Results -1, 0, 1: whatever the compare
// function returns is taken by its sign.
int B_key_item_cmp(cbt_tree *tree, const void *key, std::int16_t len, std::int32_t item,
                   const void *skey, std::int16_t slen, std::int32_t sitem);
// Position of (key, item) in blk: 0 = entry *pos is it; -1 = entry *pos is
// the first higher one; 1 = all are lower (*pos = key_cnt).
int B_loc_key(cbt_tree *tree, const void *key, std::int16_t len, std::int32_t item,
              const unsigned char *blk, std::int16_t *pos);
int B_key_info_loc(cbt_tree *tree, const cbt_keyinfo *ki, const unsigned char *blk, std::int16_t *pos);
int B_node_keycmp(cbt_tree *tree, const cbt_keyinfo *ki, const unsigned char *blk, int i);  // 1 equal keys
int B_key_match(cbt_tree *tree, const unsigned char *a, int i, const unsigned char *b, int j);
int B_cur_key_match(cbt_tree *tree, const void *key, std::int16_t len);  // 1, 0, -1 (context 19)
int B_is_dup_error(cbt_tree *tree, const cbt_keyinfo *ki, const unsigned char *blk, int pos);
int B_is_k_info_dup(cbt_tree *tree, const cbt_keyinfo *ki, const unsigned char *blk, int pos,
                    std::int16_t *off);
// Whether ki stored next to entry i of blk would share its text: equal keys
// of one length by the compare function and, unless ki is the caller's own
// entry, the same bytes. Every decision to share a text goes through these two.
int B_shares_text(cbt_tree *tree, const cbt_keyinfo *ki, const unsigned char *blk, int i);
// Whether ki would stand between entries pos - 1 and pos that share one
// text, its key equal to theirs by the compare function and as long as
// theirs: texts lie in
// entry order, so it takes that text too (only handles whose orders of
// such keys disagree bring this about).
int B_sandwiched(cbt_tree *tree, const cbt_keyinfo *ki, const unsigned char *blk, int pos);
// The same for entry i of block a placed next to entry j of block b.
int B_texts_merge(cbt_tree *tree, const unsigned char *a, int i, const unsigned char *b, int j);

// Descent (locleaf.cpp).
int B_cmp_low_path(cbt_tree *tree, const cbt_keyinfo *ki, const unsigned char *node, std::int16_t *res);
// The child of interior node n that holds ki (its index in n in *pos), or
// -1: error 22 (context 30) when n is a leaf, or the root with neighbours.
// With path, n and the separators around that child go into it
// (B_hint_bound).
std::int32_t B_loc_subtree(cbt_tree *tree, const cbt_keyinfo *ki, std::int32_t n, std::int16_t *pos,
                           cbt_hint *path = nullptr);

// One step down for insertion and deletion: the child of interior node n
// that holds ki (its index in n in *pos) and whether it is a leaf (*leaf).
// levels counts the levels from n down to the leaves: the child is a leaf
// exactly when levels is 2. It is not read here; the pin that follows
// holds it to that: B_loc_subtree refuses a leaf, and the leaf routines
// (B_ins_node, B_del_node) a node that is none (error 22; a zero link 20,
// as any pin). An interior n where the height says leaves are is error 22
// with context con. Returns the child, or -1.
std::int32_t B_step_down(cbt_tree *tree, const cbt_keyinfo *ki, std::int32_t n, int levels, int con,
                         std::int16_t *pos, bool *leaf, cbt_hint *path = nullptr);

// Descent hints (locleaf.cpp; the record is drawn above cbt_tree).
// A descent from the root starts a new hint: no bounds, no way yet, the
// file as it stands now.
void B_hint_start(cbt_tree *tree);
// Keep interior node n (blk, pinned), where the descent follows child ci
// (-1: the low child): it joins the way, and the separators around that
// child become the bounds of the descent so far.
void B_hint_bound(cbt_hint *h, std::int32_t n, const unsigned char *blk, int ci);
// The descent whose way h holds reached leaf n: the handle's hint, unless
// a bound was too long to keep.
inline void B_hint_take(cbt_hint *h, std::int32_t n)
{
    h->blk = h->lo_len == -2 || h->hi_len == -2 ? 0 : n;
}
// Whether the handle's hint holds and (key, item) lies within its bounds:
// a descent for it may start at tree->hint.blk.
bool B_hint_holds(cbt_tree *tree, const void *key, std::int16_t len, std::int32_t item);

// Whether the root is a leaf (*leaf): pinned as a node, it has no
// neighbours on its level, and is a leaf exactly at height 1 (error 22
// with context con). 1, or -1 with the error set.
int B_root_kind(cbt_tree *tree, int con, bool *leaf);
// Whether block n is a leaf (*leaf) by its low path; a zero link is error
// 20 with context con, a link past last_blk 22 (nothing read). 1, or -1
// with the error set.
int B_leaf_kind(cbt_tree *tree, std::int32_t n, int con, bool *leaf);
// The leftmost leaf under block n (n itself for a leaf) in *leaf, and with
// left n's own left link, read at its pin. 1, or -1 (context 31).
int B_loc_low_blk(cbt_tree *tree, std::int32_t n, std::int32_t *leaf, std::int32_t *left = nullptr);
// Pin the leftmost leaf under block n, whose entry 0 is the subtree's low
// key, read in place while it stays pinned; with left, n's own left link
// too. nullptr on failure: the error of B_loc_low_blk, or of the pin with
// context con, or 22 with context con for an empty leaf (a leaf under a
// node is never empty; it is not left pinned).
unsigned char *B_pin_low_leaf(cbt_tree *tree, std::int32_t n, int con, std::int32_t *left = nullptr);
// Put the cursor on the first entry at or after (key, item): 1, -3 when
// there is none (the cursor after the last), or -1. With got and match,
// that entry's item and whether its key equals key (1 or 0), read in the
// leaf while the descent has it pinned.
int B_loc_leaf_blk(cbt_tree *tree, const void *key, std::int16_t len, std::int32_t item,
                   std::int32_t *got = nullptr, int *match = nullptr);

// Space (space.cpp).
std::int16_t B_calc_used_space(cbt_tree *tree, const unsigned char *blk);
std::int16_t B_calc_free_space(cbt_tree *tree, const unsigned char *blk);
std::int16_t B_calc_key_space(const unsigned char *blk, int from, int to);
int B_key_fit(cbt_tree *tree, const cbt_keyinfo *ki, const unsigned char *blk, int pos, int from, int to);

// Cursor (posfirst.cpp .. curitem.cpp): 1, -2, -3 or -1.
int B_pos_firstkey(cbt_tree *tree);
// With item and read: a step inside the cursor's leaf reads the new
// entry's item into *item from the pin of the move and sets *read.
int B_pos_nextkey(cbt_tree *tree, std::int32_t *item = nullptr, bool *read = nullptr);
int B_pos_prevkey(cbt_tree *tree);
int B_pos_lastkey(cbt_tree *tree);
int B_get_curitem(cbt_tree *tree, std::int32_t *item);

// Pin the leaf under a cursor that is on an entry, after testing that its
// index lies inside the leaf (error 16 with context con when it does not).
// Returns the pinned leaf, or nullptr with the error set; the caller
// releases it.
unsigned char *B_pin_cursor(cbt_tree *tree, int con);
// Pin the leaf under a cursor that is on an entry, as a node, and test that
// it is a leaf and, after a step right, the right neighbour of the leaf it
// came from: error 22 with context con. nullptr on failure.
unsigned char *B_pin_cur_leaf(cbt_tree *tree, int con);
// Count one step of the cursor from leaf from to a neighbour, a step right
// to be tested at the next pin of its leaf (cur_back). -1 with error 22
// (context con) when the cursor has crossed more leaves than the file has
// blocks since it was placed or the file last changed.
int B_cur_step(cbt_tree *tree, std::int32_t from, bool right, int con);
// A cursor put on an entry by a search or at an end: no steps counted yet.
void B_cur_placed(cbt_tree *tree);
// Put a cursor into a state other than 1.
inline void B_cur_off(cbt_tree *tree, int state)
{
    tree->cur_state = static_cast<std::int16_t>(state);
    tree->cur_blk = -1;
    tree->cur_idx = -1;
}

// Node entries (here.cpp). None of them unpins blk. Position -1 in an
// interior node is its low child. ki's key must not lie inside blk unless
// it is the text of one of blk's entries.
// Store ki at pos; the caller has made sure it fits (B_key_fit). -1 only
// when the leftmost leaf under low_blk cannot be pinned or released (error
// 6 / 9, context 21), or when blk is found too full (error 22, context 21;
// nothing changed).
int B_addkey_here(cbt_tree *tree, const cbt_keyinfo *ki, unsigned char *blk, int pos);
// B_addkey_here, and in a leaf every cursor of the file at pos or after
// moves one right.
int B_add_key(cbt_tree *tree, const cbt_keyinfo *ki, std::int32_t node, unsigned char *blk, int pos);
// Remove the entry at pos. Cannot fail.
void B_rmvkey_here(cbt_tree *tree, unsigned char *blk, int pos);
// B_rmvkey_here, and in a leaf the cursors of the file stay on their
// entries (one on the removed entry goes to the one that followed it).
void B_del_key(cbt_tree *tree, std::int32_t node, unsigned char *blk, int pos);

// ---- Insertion and entry placement (cbinsert.cpp, root.cpp, insnode.cpp,
// makefit.cpp, offright.cpp, offleft.cpp, geblock.cpp, movekey.cpp) ---------
//
// Results are the R_ codes above. "node" is a block number, "blk" its buffer
// pinned by the caller; parent 0 means the node is the root, pidx -1 that it
// is its parent's low child.

int B_ins_new_tree(cbt_tree *tree, const cbt_keyinfo *ki);
// The descent leaves the handle its hint (cbt_hint); with way, a hint that
// holds for ki, it follows that way instead of searching the nodes.
int B_ins_tree(cbt_tree *tree, const cbt_keyinfo *ki, const cbt_hint *way = nullptr);
// With hint, the way down goes into it (B_hint_bound, B_hint_take); with
// way, the way down is taken from it (B_ins_tree).
int B_ins_subtree(cbt_tree *tree, const cbt_keyinfo *ki, std::int32_t node, std::int32_t parent,
                  std::int16_t pidx, int levels, cbt_hint *hint = nullptr, const cbt_hint *way = nullptr);
int B_add_low_keys(cbt_tree *tree, std::int32_t node, std::int16_t idx, std::int32_t parent, std::int16_t pidx);
// Add the low key of child to node (*blk, pinned) as its separator; *idx is
// where it goes by node's order. *blk is put back while node takes the
// separator and pinned anew after, so that the insertion holds no more
// buffers than its own steps need; nullptr when a failure left it unpinned. child must link left to back (-1: no
// test), the block a walk along its level came from; its low key must lie
// above entry after of blk (-1: no test) and below the key below (nullptr:
// none): a walk along a level meets the children in key order, between two
// that have their entries. A link that does not lead back, a low key
// outside them, or a separator that is there already, means links that
// lead back, elsewhere or to one child twice: error 22 (with the first
// two, before anything changed).
int B_add_low_key(cbt_tree *tree, std::int32_t node, unsigned char **blk, std::int32_t child,
                  std::int32_t parent, std::int16_t pidx, std::int32_t back, int after,
                  const cbt_keyinfo *below, std::int16_t *idx);
int B_make_root(cbt_tree *tree);
int B_new_root(cbt_tree *tree);
// Store ki into node, making room or splitting as it must. With pinned,
// node's buffer pinned by the caller, which hands over that pin: it is put
// back here, as a pin of B_ins_node's own.
int B_ins_node(cbt_tree *tree, const cbt_keyinfo *ki, std::int32_t node, std::int32_t parent, std::int16_t pidx,
               unsigned char *pinned = nullptr);
// 0 = ki fits at pos, 1 = it does not, -1 = failure (context 21).
int B_ins_complications(cbt_tree *tree, const cbt_keyinfo *ki, unsigned char *blk, int pos);
// Make room for ki in node (blk, pinned) and store it, or split: then ki is
// not stored yet, and *into names the half it belongs in (0 otherwise);
// B_ins_node stores it there once node is put back.
int B_make_key_fit(cbt_tree *tree, const cbt_keyinfo *ki, std::int32_t node, unsigned char *blk, int pos,
                   std::int32_t parent, std::int16_t pidx, std::int32_t *into);
int B_right_offload(cbt_tree *tree, const cbt_keyinfo *ki, std::int32_t node, unsigned char *blk, int pos,
                    std::int32_t parent, std::int16_t pidx);
int B_left_offload(cbt_tree *tree, const cbt_keyinfo *ki, std::int32_t node, unsigned char *blk, int pos,
                   std::int32_t parent, std::int16_t pidx);
// Split node for ki at pos: R_SPLIT with the half ki belongs in in *into.
int B_split_node(cbt_tree *tree, const cbt_keyinfo *ki, std::int32_t node, unsigned char *blk, int pos,
                 std::int32_t *into);
int B_new_sibling(cbt_tree *tree, std::int32_t node, unsigned char *blk);
// A block free to use, pinned, its number in *blkno: the head of the free
// chain, else a new block at the end of the file, written at once. nullptr
// with error 6, 7 or 8. Sets cbconcode to 23, also when it succeeds.
unsigned char *B_get_empty_block(cbt_tree *tree, std::int32_t *blkno);
int B_move_right(cbt_tree *tree, std::int32_t node, int count);
int B_move_left(cbt_tree *tree, std::int32_t node, int count);
// Whether a key of len bytes can be stored in this file at all: a node
// header and one interior entry with the key must fit into a block.
inline bool B_key_fits_file(const cbt_tree *tree, std::int16_t len)
{
    return static_cast<std::uint16_t>(len) <= tree->ctl->blk_size - KEY_OVERHEAD;
}
// What an insertion (cbinsert, cbappend) tests before anything: the handle,
// and a key that the buffers admit and this file's blocks can hold next to
// a node header and one interior entry. false with the error set; nothing
// has changed.
inline bool B_insertable(cbt_tree *tree, std::int16_t len)
{
    cbfcncode = CBF_INSERT;
    if (!B_tree_ok(tree) || !B_is_key_valid(len))
        return false;
    if (!B_key_fits_file(tree, len)) {
        B_err(CBE_KEYSIZE, CON_INSNODE);
        return false;
    }
    return true;
}

// ---- Deletion and modification (cbdelete.cpp, delnode.cpp, joinnode.cpp,
// cbmodify.cpp) --------------------------------------------------------------

// Fill threshold: a node below it tries to merge, a merge must stay below it.
inline std::uint16_t B_threshold(const cbt_tree *tree)
{
    return static_cast<std::uint16_t>((tree->ctl->blk_size - NODE_HDR) * 3 / 4);
}
int B_del_tree(cbt_tree *tree, const cbt_keyinfo *ki);
int B_del_subtree(cbt_tree *tree, const cbt_keyinfo *ki, std::int32_t node, std::int32_t parent,
                  std::int16_t pidx, int levels);
int B_del_node(cbt_tree *tree, const cbt_keyinfo *ki, std::int32_t leaf, std::int32_t parent, std::int16_t pidx);
int B_trim_node(cbt_tree *tree, std::int32_t node, std::int16_t idx, std::int32_t parent, std::int16_t pidx);
int B_compress_tree(cbt_tree *tree, std::int32_t parent, std::int16_t pidx);
int B_try_join(cbt_tree *tree, std::int32_t left, std::int32_t right);
std::int16_t B_combined_space(cbt_tree *tree, std::int32_t left, std::int32_t right);
int B_join_node(cbt_tree *tree, std::int32_t right);
int B_release_node(cbt_tree *tree, std::int32_t blkno, unsigned char *blk);
int B_rmv_root(cbt_tree *tree);
int B_mod_locate(cbt_tree *tree, const void *key, std::int16_t len, std::int32_t item, std::int32_t *leaf,
                 std::int16_t *pos);

// ---- For the routines that change trees --------------------------------------------
//
// Insertion, entry placement, deletion and modification build on the above:
//  - pin a node with B_pin_node (never get_blk directly), so that no offset
//    or count from a damaged block is used; unpin with B_release / B_write,
//    each with the routine's own context;
//  - change a node only through B_addkey_here / B_rmvkey_here (or B_add_key
//    / B_del_key in leaves, which keep the cursors) and the bulk moves, so
//    that invariants 2-4 and 8 hold;
//  - keep every open cursor on its entry across every leaf change (the
//    handles to visit: those on B_valid_trees whose ctl is the tree's);
//  - a descent counts its levels against ctl->height, as B_loc_leaf_blk does.
// cbcheck(tree, msg, size) tests a whole file after each change in tests.

// Position for inserting ki into blk (insnode.cpp): the locate position, or
// -1 in an interior node when ki is below the low child's low key. -1 with
// error 18 (context 21) when ki is stored there already.
int B_locate_for_insert(cbt_tree *tree, const cbt_keyinfo *ki, unsigned char *blk, std::int16_t *pos);
// Remove the entry of block parent whose child is child, if it has one
// (offright.cpp), after an offload changed that child's low key. Context con.
int B_drop_parent_entry(cbt_tree *tree, std::int32_t parent, std::int32_t child, int con);
