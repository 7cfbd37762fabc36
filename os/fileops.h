// fileops.h -- keeping a file to one program at a time.
//
// The record store locks a database's data file for as long as the
// database is open, so that a second program cannot open or rebuild it
// under the first, and the database's directory while it opens or makes
// the files, so that a database being made is never opened half made.
// Locks are taken through the file table (pl_flock), so tests can refuse one.
#pragma once

// Take the exclusive lock on an open file without waiting. The lock belongs
// to this open handle: another handle on the same file, in this program or
// another, cannot take it while it is held, and it goes when the handle is
// closed. Returns 0; -1 with errno EWOULDBLOCK when someone else holds it;
// -1 with another errno when the host cannot lock this file at all.
int pl_lockfd(int fd);

// Lock the directory that holds path (a DOS path), waiting for it: shared
// by those that open a file there, exclusive for one that makes a file
// there that others must not open half made. Returns a handle to give to
// pl_unlockdir, or -1 (the directory cannot be locked: go on without).
int pl_lockdir(const char *path, bool exclusive);
void pl_unlockdir(int fd);

// Standard input, output and error open, on /dev/null where one was
// closed (some schedulers start programs so): else the first file a
// program opens would take its number, and what it prints would go into
// that file. Call it first thing in main. 0, or -1 when /dev/null cannot
// be opened.
int pl_std_handles();
