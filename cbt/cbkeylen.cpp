// cbkeylen.cpp -- the length of the key under the cursor.
//
// Called by the record store before it reads a key of unknown length.
#include "cbtint.h"

int cbkeylen(cbt_tree *tree, std::int16_t *len)
{
    cbfcncode = CBF_KEYLEN;
    if (!B_tree_ok(tree))
        return -1;
    if (tree->cur_state != CUR_ON)
        return tree->cur_state;
    unsigned char *b = B_pin_cursor(tree, CON_KEY);
    if (!b)
        return -1;
    int i = tree->cur_idx;
    std::int16_t v = key_len(b, i);
    if (B_release(tree, b, CON_KEY) != 1)
        return -1;
    *len = v;
    return 1;
}
