// files.h -- files by DOS path on the host: names, low-level files, streams.
//
// Every layer names its files the DOS way: "\" or "/" between components,
// an optional drive. There is one drive, C:, whose root is the host's "/",
// and whose current directory is the process's working directory. A name
// is mapped to the host by pl_hostpath (below); the layers never see host
// paths.
//
// Low-level files go through one table of host operations (pl_filetab),
// which tests replace to fail a chosen call or to write short. Streams
// opened with pl_fopen run their reads, writes, seeks and closes through the
// same table, so a fault reaches a stream the way it reaches a raw file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <sys/types.h>

// ---- The host operations table ---------------------------------------------

// What the platform asks of the host. Paths are host paths, already mapped.
// Each entry has the meaning and the failure result of the POSIX call of the
// same name (-1 and errno).
struct pl_filetab {
    int (*open)(const char *hostpath, int flags, int mode);
    int (*close)(int fd);
    ssize_t (*read)(int fd, void *buf, std::size_t n);
    ssize_t (*write)(int fd, const void *buf, std::size_t n);
    ssize_t (*pread)(int fd, void *buf, std::size_t n, off_t off);
    ssize_t (*pwrite)(int fd, const void *buf, std::size_t n, off_t off);
    off_t (*lseek)(int fd, off_t off, int whence);
    int (*unlink)(const char *hostpath);
    int (*fsync)(int fd);                  // the file's data and length on the disk
    int (*ftruncate)(int fd, off_t len);
    int (*rename)(const char *from, const char *to);
    int (*syncdir)(const char *hostdir);   // the directory's entries on the disk
    int (*flock)(int fd, int op);
};

// The default table, over POSIX; its calls try again when a signal
// interrupts them before anything happened. It keeps nothing back and
// caches nothing: everything seen through the table is as the host does
// it.
extern const pl_filetab pl_posix_files;

// Install a table (nullptr: the POSIX one). Returns the table installed
// before; a wrapper forwards to it.
const pl_filetab *pl_set_files(const pl_filetab *tab);

// ---- Names ------------------------------------------------------------------

// Map a DOS path onto the host. Separators become "/"; "C:" (any case) is the
// host's root for a path that goes on with a separator and the working
// directory otherwise; any other drive does not exist. An absolute path that
// begins with the working directory, as pl_getcurdir spells it, is mapped
// onto the real working directory; every other existing component is looked
// up exactly first and then ignoring ASCII case, and a component that does
// not exist is kept as given (so a file that is created gets the name as
// written). A relative path stays relative.
// Returns 0 with the host path in out, or -1 (errno ENOENT for a missing
// drive, ENAMETOOLONG when out is too small).
int pl_hostpath(const char *dospath, char *out, std::size_t size);

// The host path of the directory that holds the last component of dospath
// ("." for a name without one). 0, or -1 as pl_hostpath.
int pl_hostdir(const char *dospath, char *out, std::size_t size);

// The current drive: 0 for A, 1 for B, 2 for C. Always 2.
int pl_getdrive();

// The current directory of a drive (0 the current drive, 1 A, 2 B, 3 C) as
// DOS reports it: no drive, no leading "\", "\" between components, upper
// case ("TMP\WORK", or "" at the root). Returns 0, or -1 when the drive does
// not exist, the working directory cannot be had, or the text with its NUL
// does not fit size bytes.
int pl_getcurdir(int drive, char *buf, int size);

// ---- Low-level files ----------------------------------------------------------

// Create a file, or cut an existing one to length 0, readable and writable
// (permission bits 0666 less the umask), and open it for reading and
// writing. Returns a handle, or -1.
int pl_creat(const char *path);

// Create a file that must not exist yet (not even as a symbolic link,
// dangling or not) with exactly the permission bits mode, whatever the
// umask, and open it for reading and writing. Returns a handle, or -1
// (errno EEXIST when the name is taken).
int pl_creat_new(const char *path, int mode);

// Open an existing file for reading and writing, in binary; or for reading
// only. Returns a handle, or -1.
int pl_open(const char *path);
int pl_open_read(const char *path);

// Seek to off from the start (SEEK_SET), the current position (SEEK_CUR) or
// the end (SEEK_END). Returns the new position, or -1; a position before
// the start of the file or beyond the 32-bit range fails.
std::int32_t pl_lseek(int fd, std::int32_t off, int whence);

// The current position, or -1.
std::int32_t pl_tell(int fd);

// Read or write up to n bytes at the current position, in one transfer.
// Returns the number of bytes transferred (fewer than n at the end of a
// file, or when the disk is full), or -1.
int pl_read(int fd, void *buf, unsigned n);
int pl_write(int fd, const void *buf, unsigned n);

// Read or write up to n bytes at off, leaving the position alone. Returns
// the number transferred (fewer at the end of a file, or when the disk is
// full), or -1.
int pl_pread(int fd, std::int64_t off, void *buf, unsigned n);
int pl_pwrite(int fd, std::int64_t off, const void *buf, unsigned n);

// The file's length, or -1 (the position moves to the end).
std::int64_t pl_filesize(int fd);

// Make what was written to the file durable: its data and length reach the
// disk before this returns. 0, or -1.
int pl_fsync(int fd);

// Cut or extend the file to len bytes. 0, or -1.
int pl_ftruncate(int fd, std::int64_t len);

// flock(2) on an open handle (LOCK_EX, LOCK_SH, LOCK_NB, LOCK_UN). 0, or -1.
int pl_flock(int fd, int op);

// Give the file from the name to (both DOS paths), replacing a file of that
// name in one step: whoever opens to meanwhile finds the old file or the
// new one, never neither. Returns 0, or -1.
int pl_rename(const char *from, const char *to);

// Make the entries of the directory that holds path durable (a file made,
// removed or renamed there survives a crash). 0, or -1.
int pl_syncdir(const char *path);

// Close a handle. Returns 0, or -1.
int pl_close(int fd);

// Delete a file. Returns 0, or -1.
int pl_unlink(const char *path);

// ---- Streams --------------------------------------------------------------------

// Open a stdio stream by DOS path: "r", "rb" to read; "w", "wb" to create or
// truncate and write; "a", "ab" to append; with "+" for both directions.
// No newline translation ever happens. A directory is no file: opening one
// fails (EISDIR). Returns nullptr on failure.
std::FILE *pl_fopen(const char *path, const char *mode);

// The file handle under a stream that pl_fopen opened (else fileno's), or
// -1 for a stream without one.
int pl_fileno(std::FILE *fp);

// Close every stream that pl_fopen opened and that is still open (the
// standard streams are left alone). Returns the number closed.
int pl_fcloseall();
