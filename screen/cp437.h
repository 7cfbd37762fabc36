// cp437.h -- the code page 437 character set as Unicode code points.
//
// The screen holds PC characters; the terminal shows Unicode. The renderer
// turns each cell's character into UTF-8 through this table, and the
// keyboard turns a typed UTF-8 character back into its PC code.
#pragma once

#include <cstddef>

// Code point of each PC character. 0 is shown as a blank.
extern const unsigned short cp437_unicode[256];

// Write the UTF-8 form of PC character c to out (at least 4 bytes).
// Returns the number of bytes written.
int cp437_utf8(unsigned char c, char *out);

// The PC code of a code point, or -1 when code page 437 has none. Codes 32
// to 126 map to themselves.
int cp437_from_unicode(unsigned cp);
