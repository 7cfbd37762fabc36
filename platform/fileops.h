// fileops.h -- what DOS files did besides reading and writing: keeping a
// file to one program at a time, and giving a file another name.
//
// The record store locks a database's data file for as long as the
// database is open, so that a second program cannot open or rebuild it
// under the first; the loader renames its finished word file over the old
// one. Both work over the host directly, not through the file table.
#pragma once

// Take the exclusive lock on an open file without waiting. The lock belongs
// to this open handle: another handle on the same file, in this program or
// another, cannot take it while it is held, and it goes when the handle is
// closed. Returns 0; -1 with errno EWOULDBLOCK when someone else holds it;
// -1 with another errno when the host cannot lock this file at all.
int pl_lockfd(int fd);

// Give the file from the name to (both DOS paths), replacing a file of that
// name in one step: whoever opens to meanwhile finds the old file or the
// new one, never neither. Returns 0, or -1.
int pl_rename(const char *from, const char *to);
