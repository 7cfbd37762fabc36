// node.cpp -- node blocks: formatting, the damage test, pins and links.
//
// Every engine routine that pins a block as a node does it through
// B_pin_node, which tests the block before anything read from it is used
// to index it; a damaged block is an error result, never a stray read or
// write. The pool remembers a block whose entries passed until it is read
// again or changed by other hands than the node routines', so the entries
// of a node are tested once, not at every pin. The link readers and writers touch only fixed header fields.
// Node layout and invariants: cbtint.h, "Node blocks".
#include "cbtint.h"

void B_init_leaf(unsigned char *blk, std::int32_t left, std::int32_t right, std::int16_t kstart)
{
    set_low_blk(blk, NO_BLK);
    set_left_blk(blk, left);
    set_right_blk(blk, right);
    set_key_cnt(blk, 0);
    set_key_start(blk, kstart);
}

void B_init_node(unsigned char *blk, std::int32_t low, std::int32_t left, std::int32_t right,
                 std::int16_t kstart)
{
    set_low_blk(blk, low);
    set_left_blk(blk, left);
    set_right_blk(blk, right);
    set_key_cnt(blk, -1);
    set_key_start(blk, kstart);
}

namespace {

// The tests of the header alone.
const char *header_fault(const unsigned char *blk, std::int16_t blk_size)
{
    if (low_blk(blk) == 0)
        return "is a released block";
    int cnt = key_cnt(blk);
    int ks = key_start(blk);
    if (cnt < (is_leaf(blk) ? 0 : -1))
        return "has a negative key_cnt";
    if (ks < NODE_HDR || ks > blk_size)
        return "has its key_start outside the block";
    if (NODE_HDR + n_entries(blk) * ent_size(blk) > ks)
        return "has more entries than fit below key_start";
    return nullptr;
}

constexpr const char *outside = "has a key text outside the text area";

} // namespace

const char *B_node_fault(const unsigned char *blk, std::int16_t blk_size)
{
    if (const char *f = header_fault(blk, blk_size))
        return f;
    int ks = key_start(blk);
    for (int i = 0, n = n_entries(blk); i < n; i++) {
        int off = key_off(blk, i);
        int len = key_len(blk, i);
        if (off < ks || len < 0 || off + len > blk_size)
            return outside;
    }
    return nullptr;
}

namespace {

// The entries' tests of B_pin_fault, for a block whose header passed.
const char *entries_fault(const unsigned char *blk, std::int16_t blk_size)
{
    // Texts lie from key_start up to the end in entry order without gaps,
    // neighbours with one text sharing it (invariant 3): the node routines
    // move texts by that rule, so a block that breaks it is not used.
    int ks = key_start(blk);
    int es = ent_size(blk);
    const unsigned char *e = blk + NODE_HDR;
    int at = ks, prev_off = -1, prev_len = -1;
    for (int i = 0, n = n_entries(blk); i < n; i++, e += es) {
        int off = get16(e);
        int len = get16(e + 2);
        if (off < ks || len < 0 || off + len > blk_size)
            return outside;
        if (!(len > 0 && off == prev_off && len == prev_len)) {
            if (off != at)
                return "has its key texts out of order";
            at = off + len;
        }
        prev_off = off;
        prev_len = len;
    }
    if (at != blk_size)
        return "has its key texts out of order";
    return nullptr;
}

} // namespace

const char *B_pin_fault(const unsigned char *blk, std::int16_t blk_size)
{
    if (const char *f = header_fault(blk, blk_size))
        return f;
    return entries_fault(blk, blk_size);
}

namespace {

// An interior node's children name blocks of the tree. (low_blk is tested
// where it is followed: every use of it pins it.) A child link of -1 would
// make the node a leaf once it became the low child.
bool children_fault(const unsigned char *blk, const cbt_ctl *ctl)
{
    if (is_leaf(blk))
        return false;
    for (int i = 0, n = n_entries(blk); i < n; i++)
        if (!B_in_file(ctl, child_blk(blk, i)))
            return true;
    return false;
}

} // namespace

unsigned char *B_pin_node(cbt_tree *tree, std::int32_t n, int con)
{
    cbt_ctl *ctl = tree->ctl;
    if (!B_in_file(ctl, n)) { // block 0 is a zero link; others lie past the blocks in use
        B_err(n == 0 ? CBE_ZEROLINK : CBE_DAMAGED, con);
        return nullptr;
    }
    unsigned char *b = static_cast<unsigned char *>(get_blk(ctl->blkfile, n));
    if (!b) {
        B_err(CBE_PIN, con);
        return nullptr;
    }
    // The header is tested at every pin (a release changes it); the
    // entries once after the block came from the file or was changed by
    // anything but the node routines, which keep a sound block sound.
    if (header_fault(b, ctl->blk_size) ||
        (!blk_tested(b) && (entries_fault(b, ctl->blk_size) || children_fault(b, ctl)))) {
        int err = low_blk(b) == 0 ? CBE_ZEROLINK : CBE_DAMAGED;
        rlse_blk(ctl->blkfile, b);
        B_err(err, con);
        return nullptr;
    }
    mark_blk_tested(b);
    return b;
}

int B_release(cbt_tree *tree, unsigned char *blk, int con)
{
    if (rlse_blk(tree->ctl->blkfile, blk) != 1) {
        B_err(CBE_RELEASE, con);
        return -1;
    }
    return 1;
}

int B_put_node(cbt_tree *tree, unsigned char *blk)
{
    bool tested = blk_tested(blk);
    if (put_blk(tree->ctl->blkfile, blk, 0) != 1)
        return -1;
    if (tested)
        mark_blk_tested(blk);
    return 1;
}

int B_write(cbt_tree *tree, unsigned char *blk, int con)
{
    if (B_put_node(tree, blk) != 1) {
        B_err(CBE_WRITE, con);
        return -1;
    }
    return 1;
}

// ---- Link readers and writers -------------------------------------------------
//
// These read or change one fixed header field, which always lies inside the
// block, so they pin without the node test: the descents of insertion and
// deletion read a low_blk of 0 through B_get_low_path and report it as a
// zero link themselves. They take only node blocks: block 0 is a zero link,
// and a block beyond last_blk is damage, whether the file holds it or not
// (a block it does not hold cannot be read: error 6, as before any test).

namespace {

// A block that is no node of the tree, for a link reader: error 20 or 22
// (past last_blk only once it could be pinned). Returns nullptr.
unsigned char *not_a_node(cbt_tree *tree, std::int32_t n, int con)
{
    if (n > 0) {
        unsigned char *b = static_cast<unsigned char *>(get_blk(tree->ctl->blkfile, n));
        if (!b) {
            B_err(CBE_PIN, con);
            return nullptr;
        }
        B_release(tree, b, con);
    }
    B_err(n == 0 ? CBE_ZEROLINK : CBE_DAMAGED, con);
    return nullptr;
}

inline unsigned char *pin_field(cbt_tree *tree, std::int32_t n, int con)
{
    if (!B_in_file(tree->ctl, n))
        return not_a_node(tree, n, con);
    unsigned char *b = static_cast<unsigned char *>(get_blk(tree->ctl->blkfile, n));
    if (!b)
        B_err(CBE_PIN, con);
    return b;
}

int get_field(cbt_tree *tree, std::int32_t n, int con, int off, bool wide, std::int32_t *out)
{
    unsigned char *b = pin_field(tree, n, con);
    if (!b)
        return -1;
    *out = wide ? get32(b + off) : get16(b + off);
    return B_release(tree, b, con);
}

// Set the link at off to v; with was, only when it names was now (error 22).
int fix_field(cbt_tree *tree, std::int32_t n, int con, int off, std::int32_t v, const std::int32_t *was = nullptr)
{
    unsigned char *b = pin_field(tree, n, con);
    if (!b)
        return -1;
    if (was && get32(b + off) != *was) {
        B_release(tree, b, con);
        B_err(CBE_DAMAGED, con);
        return -1;
    }
    put32(b + off, v);
    return B_write(tree, b, con);
}

} // namespace

int B_get_low_path(cbt_tree *tree, std::int32_t n, std::int32_t *out)
{
    return get_field(tree, n, CON_LOWPATH, 0, true, out);
}

int B_get_left(cbt_tree *tree, std::int32_t n, std::int32_t *out)
{
    return get_field(tree, n, CON_GETLEFT, 4, true, out);
}

int B_get_right(cbt_tree *tree, std::int32_t n, std::int32_t *out)
{
    return get_field(tree, n, CON_GETRIGHT, 8, true, out);
}

int B_get_key_cnt(cbt_tree *tree, std::int32_t n, std::int16_t *out)
{
    std::int32_t v = 0;
    int r = get_field(tree, n, CON_KEYCNT, 12, false, &v);
    if (r == 1)
        *out = static_cast<std::int16_t>(v);
    return r;
}

int B_fix_left(cbt_tree *tree, std::int32_t n, std::int32_t link)
{
    return fix_field(tree, n, CON_FIXLEFT, 4, link);
}

int B_fix_right(cbt_tree *tree, std::int32_t n, std::int32_t link)
{
    return fix_field(tree, n, CON_FIXRIGHT, 8, link);
}

int B_relink_left(cbt_tree *tree, std::int32_t n, std::int32_t was, std::int32_t link)
{
    return fix_field(tree, n, CON_FIXLEFT, 4, link, &was);
}

int B_relink_right(cbt_tree *tree, std::int32_t n, std::int32_t was, std::int32_t link)
{
    return fix_field(tree, n, CON_FIXRIGHT, 8, link, &was);
}
