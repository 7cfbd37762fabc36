// version.h -- the version of the crossword helper, which both of its
// programs say: the finder in its help window and with --version, the
// loader with --version. They share the word file, and so one number.
#pragma once

constexpr char QV_VERSION[] = "1.2";
