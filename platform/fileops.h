// fileops.h -- keeping a file to one program at a time.
//
// The record store locks a database's data file for as long as the
// database is open, so that a second program cannot open or rebuild it
// under the first. Locks work over the host directly, not through the file
// table.
#pragma once

// Take the exclusive lock on an open file without waiting. The lock belongs
// to this open handle: another handle on the same file, in this program or
// another, cannot take it while it is held, and it goes when the handle is
// closed. Returns 0; -1 with errno EWOULDBLOCK when someone else holds it;
// -1 with another errno when the host cannot lock this file at all.
int pl_lockfd(int fd);
