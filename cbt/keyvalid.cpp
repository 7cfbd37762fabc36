// keyvalid.cpp -- the key length rule.
//
// Asked by insertion and modification before they touch anything. A key
// must leave room for a node header and one interior entry in a buffer, so
// its length, taken as an unsigned 16-bit number, is at most the buffer
// size less 28. It is the buffer size that bounds the key, not the file's
// block size. Sets no error code: a refused key leaves the codes as they
// were.
#include "cbtint.h"

int B_is_key_valid(std::int16_t len)
{
    return static_cast<std::uint16_t>(len) <= B_bufsize - KEY_OVERHEAD ? 1 : 0;
}
