// qvmeanwin.h -- the full-screen finder's clue (qvmeanwin.cpp): the hooks
// the main loop and the window layer call.
#pragma once

// The clue the listings keep to, as typed; empty when there is none.
extern char qvm_clue[60];

// Alt-M: ask for a clue in a window. An empty one takes the clue away,
// ESC keeps the one there was; a clue the database does not know (or no
// database) is said on the status line.
void askclue();

// The status line while a clue is set.
void qvm_status();

// List the words of lo to hi letters that fit the mask (q: compiled, or
// nullptr for a mask of letters and "*", as word_fits takes them) and are
// related to the clue, closest first, a page at a time.
struct qvs_query;
void qvm_getwords(const char *mask, qvs_query *q, int lo, int hi);

// No clue, the database closed: as at program start. For tests.
void qvm_reset();
