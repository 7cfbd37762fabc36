// cbkey.cpp -- copy the key under the cursor out to the caller.
//
// Called by the record store to read the index keys it walks. The copy is
// cut to the caller's size; a zero byte follows it only when there is room.
#include "cbtint.h"

#include <cstring>

int cbkey(cbt_tree *tree, void *buf, std::int16_t size)
{
    cbfcncode = CBF_KEY;
    if (!B_tree_ok(tree))
        return -1;
    if (tree->cur_state != CUR_ON)
        return tree->cur_state;
    unsigned char *b = B_pin_cursor(tree, CON_KEY);
    if (!b)
        return -1;
    int i = tree->cur_idx;
    int len = key_len(b, i);
    int n = size < 0 ? 0 : size;
    unsigned char *out = static_cast<unsigned char *>(buf);
    std::memcpy(out, key_text(b, i), static_cast<std::size_t>(len < n ? len : n));
    if (len < n)
        out[len] = 0;
    return B_release(tree, b, CON_KEY);
}
