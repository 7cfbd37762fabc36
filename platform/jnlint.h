// jnlint.h -- what the file calls tell the journal groups (journal.h).
//
// files.cpp calls these around the table's operations; nothing else does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/types.h>

// Handles that belong to a group, by number: a quick test before each
// write.
constexpr int JNL_MAX_FDS = 1024;
extern signed char jnl_watched[JNL_MAX_FDS];

inline bool jnl_watch(int fd)
{
    return fd >= 0 && fd < JNL_MAX_FDS && jnl_watched[fd];
}

// pl_creat is about to make or cut the file at hostpath: 0 when it may,
// -1 (errno set) when it may not.
int jnl_before_create(const char *hostpath);

// A handle was opened (created: by pl_creat) on hostpath.
void jnl_opened(int fd, const char *hostpath, bool created);

// A handle is about to be closed.
void jnl_closing(int fd);

// A write of n bytes at pos is about to go to a watched handle: 0 when it
// may, -1 (errno set) when it may not.
int jnl_before_write(int fd, off_t pos, std::size_t n);

// It went: r bytes (or -1) at pos.
void jnl_after_write(int fd, off_t pos, ssize_t r);

// A watched handle's file was cut or extended to len.
int jnl_before_truncate(int fd, off_t len);
void jnl_truncated(int fd, off_t len);
