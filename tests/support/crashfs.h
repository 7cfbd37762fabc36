// crashfs.h -- crash states for tests: a file table that records what a run
// changes on the disk, and the states a power loss could leave of it.
//
// The recording table wraps the table installed before it (like the faulty
// table of faults.h) and forwards every call. Each call that changes what a
// disk holds is noted, in order, with host paths made absolute: a file made
// by an open, a cut at open (O_TRUNC), a write (where and which bytes), a
// sync of a file, a cut, a rename, a removal, a sync of a directory. A run
// in a child of fork writes its recording to a file as it exits; the parent
// reads it back.
//
// The model (cf_model) replays a recording over what a directory held
// before the run and builds, for a crash after any operation, the files a
// power loss could leave there:
//
//   - A file's content as of its last sync survives. Of its writes and cuts
//     since then, any subset may be lost; those kept apply in order, and
//     the last write kept may be torn: only its bytes before a 512-byte
//     boundary reach the disk, counted from the write's start (m * 512
//     bytes) or a 512-aligned offset in the file.
//   - A file made, renamed or removed is surely so once its directory is
//     synced afterwards; before that, each such change may or may not have
//     happened, independently of the others. A sync of the file itself
//     makes no entry durable (the stricter rule: a file made and synced is
//     still lost with its name until the directory is synced). A rename
//     that happened moves the file it moved, whether or not the entry it
//     came from survived.
//
// Only the files directly in the modelled directory are kept; calls on
// other paths are recorded but play no part in its states.
#pragma once

#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

enum cf_kind : unsigned char {
    CF_CREATE,  // a file made by an open: file, path
    CF_BIND,    // no change: an existing file opened, its number given (file, path)
    CF_WRITE,   // file, off, data
    CF_TRUNC,   // file cut or extended to off bytes (also a cut at open)
    CF_FSYNC,   // file synced
    CF_RENAME,  // path renamed to `to`
    CF_UNLINK,  // path removed
    CF_SYNCDIR, // directory path synced
};

struct cf_op {
    cf_kind kind = CF_CREATE;
    int file = -1;          // the recorder's number of the file; -1 for path operations
    std::string path;       // absolute host path
    std::string to;         // CF_RENAME: the new name
    std::int64_t off = 0;   // CF_WRITE: where the bytes went; CF_TRUNC: the new length
    std::string data;       // CF_WRITE: the bytes
    bool operator==(const cf_op &) const = default;
};

// ---- The recorder ---------------------------------------------------------------

// Install the recording table over the installed one, with an empty
// recording. Calls that fail are not noted (a write that transfers fewer
// bytes is noted with those it transferred).
void cf_install();

// Put back the table that was installed before cf_install.
void cf_remove();

// The recording so far.
const std::vector<cf_op> &cf_recorded();

// Called after each operation is noted (the test's own hook: e.g. to stop a
// run at the Nth write), or nullptr.
void cf_set_hook(void (*hook)(const cf_op &op, std::size_t index));

// Write a recording to a host file, or read one back. false when the file
// cannot be written, or cannot be read or is not a whole recording.
bool cf_save(const std::string &path, const std::vector<cf_op> &ops);
bool cf_load(const std::string &path, std::vector<cf_op> &ops);

// Arrange for the recording to be saved to path when the process exits,
// after every exit handler registered later (the platform's last writes
// among them).
void cf_save_at_exit(const std::string &path);

// One line on an operation, with the file's name relative to dir where it
// lies there: "#12 write W.DB 512 bytes at 1024".
std::string cf_describe(const std::vector<cf_op> &ops, std::size_t index, const std::string &dir);

// ---- States after a crash -------------------------------------------------------------

// A directory's regular files by name (no subdirectories).
using cf_files = std::map<std::string, std::string>;

cf_files cf_snapshot(const std::string &dir);

// Make dir hold exactly these files (dir exists and is empty).
void cf_materialize(const cf_files &files, const std::string &dir);

enum cf_pick {
    CF_ALL,     // everything done survives: the files as the run saw them
    CF_SYNCED,  // only what the syncs made durable
    CF_RANDOM,  // a random choice of the rest, maybe a torn write
};

struct cf_state {
    cf_files files;
    std::string how;  // what was lost or torn, by operation number
};

struct cf_model {
    // The directory dir held before the run, and the run's recording.
    cf_model(const cf_files &before, const std::string &dir, const std::vector<cf_op> &ops);

    // Replay the operations up to and including index (in order; never
    // back).
    void advance(std::size_t index);

    // How many operations have been replayed.
    std::size_t done() const { return next; }

    // A state a crash right after the replayed operations could leave.
    // CF_RANDOM draws from rng.
    cf_state state(cf_pick pick, std::mt19937_64 &rng) const;

    // The file's name in the directory as the run sees it now, or "".
    std::string name_of(int file) const;

private:
    struct inode {
        std::string durable;              // as of its last sync, or before the run
        std::string now;                  // as the run sees it
        std::vector<std::size_t> pending; // writes and cuts since its last sync
    };
    struct dirop {
        std::size_t op;                   // a create, rename or unlink
        int node;                         // the file made or renamed; -1 for unlink
    };

    bool local(const std::string &path, std::string &name) const;

    std::string dir;
    const std::vector<cf_op> &ops;
    std::size_t next = 0;
    std::vector<inode> nodes;
    std::map<std::string, int> seen;      // the directory as the run sees it
    std::map<std::string, int> durable;   // its entries as of its last sync
    std::vector<dirop> unsynced;          // entry changes since then
    std::map<int, int> node_of;           // recorder's file number to node
};

// The indexes of the operations that change something (all but CF_BIND).
std::vector<std::size_t> cf_changes(const std::vector<cf_op> &ops);
