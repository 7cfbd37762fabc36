// textfold.h -- text as the word rules see it: accented letters folded to
// plain upper-case ASCII letters.
//
// A crossword grid has no accents: the loader stores the word café as CAFE
// and the finder's shell searches look for CAFÉ as CAFE. Both hand their
// text to textfold, one line at a time, and then work on plain bytes: an
// ASCII letter is a letter, every other byte is what it was before (the
// finder's pattern punctuation, the loader's separators).
//
// The encoding of a line. Word lists come as UTF-8 today and as
// Windows-1252 from older tools, sometimes both in one file. A line that is
// valid UTF-8 as a whole (the strict form: no overlong sequences, no
// surrogates, nothing above U+10FFFF) is read as UTF-8; any other line as
// Windows-1252, so one stray byte spoils its own line and no other. A pure
// ASCII line is the same in both.
//
// What a character becomes:
//   ASCII letter           upper-cased
//   other ASCII byte       copied as it is (digits, punctuation, controls)
//   Latin letter with      its base letter, upper-cased: É è ñ ç å ö ő ř
//     marks                to E E N C A O O R; and where the mark is part
//                          of the letter: Ø ø O, Đ đ Ð ð D, Ħ ħ H,
//                          Ŀ ŀ Ł ł L, Ŧ ŧ T, ı I, ſ S, ŉ N, ƒ F
//   spelled-out letters    ß ẞ SS, Æ æ AE, Œ œ OE, Ĳ ĳ IJ, Þ þ TH
//                          (with a mark too: Ǿ O, Ǽ AE, ẛ S)
//   combining mark         nothing: the letter before it keeps its place
//                          (e followed by U+0301 is E)
//   anything else          one byte 0x80: other scripts, symbols, spaces
//                          beyond ASCII, C1 controls, and the five bytes
//                          Windows-1252 leaves undefined (81 8D 8F 90 9D)
//
// Letters with marks are found by their canonical decomposition (the
// Unicode data, through utf8proc): a character whose decomposition, marks
// removed, is one ASCII letter is that letter. The letters whose mark is
// part of the letter itself (a stroke, a bar, a middle dot) and the
// ligatures have no such decomposition; they are a small table of our own,
// the letters listed above, which covers every such letter of Latin-1 and
// Latin Extended-A except kra (ĸ) and eng (Ŋ ŋ): letters of their own with
// no base letter, which separate words as Greek ones do. Compatibility
// forms (ﬁ, fullwidth A, ™) are not letters either.
#pragma once

#include <cstddef>

// Fold one line of text (no line end) of n bytes into out, which has room
// for 2 * n bytes: ß in Windows-1252 is one byte and gives two. Returns the
// number of bytes written; out is not terminated. Never fails.
std::size_t textfold(const char *in, std::size_t n, char *out);

// The same, but ASCII bytes are copied as they are, letters included: for
// a regular expression, whose escapes (\d, \w, \b) an upper-casing would
// change, and which is matched without regard to case anyway.
std::size_t textfold_beyond_ascii(const char *in, std::size_t n, char *out);
