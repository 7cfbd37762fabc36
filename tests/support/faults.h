// faults.h -- fault injection for tests: a file table that fails a chosen
// call, and an allocator that fails a chosen allocation.
//
// The faulty file table wraps the table that was installed before it and
// counts the calls of the kinds it watches; the Nth such call (counting from
// 1) fails, or with `sticky` that call and every later one. A failed close
// still closes the host handle, as a failing close does on the host. A
// short write transfers half the bytes asked for (rounded down) and reports
// that count. Positional reads and writes count as reads and writes.
#pragma once

#include <cerrno>
#include <cstddef>

enum ff_kind : unsigned {
    FF_OPEN = 1,
    FF_READ = 2,
    FF_WRITE = 4,
    FF_SEEK = 8,
    FF_CLOSE = 16,
    FF_UNLINK = 32,
    FF_SYNC = 64,     // fsync of a file, and of a directory
    FF_TRUNC = 128,
    FF_RENAME = 256,
    FF_LOCK = 512,    // flock of a file or a directory
    FF_ALL = 1023,
};

enum ff_action { FF_FAIL, FF_SHORT };

// Install the faulty table: fail (or, for writes, shorten) the nth call of
// the given kinds. nth 0 counts calls and fails none.
void ff_install(unsigned kinds, long nth, bool sticky = false, ff_action action = FF_FAIL);

// Count only the calls on the file whose last name component is name
// (letters in any case; a handle counts by the name it was opened with,
// so the installed table must see the open), and fail them with errno err
// (EIO unless given). A directory sync is then never counted. Call it after
// ff_install, which clears it.
void ff_target(const char *name, int err = EIO);

// Put back the table that was installed before ff_install.
void ff_remove();

// Calls of the watched kinds so far, and whether the fault was reached.
long ff_calls();
bool ff_hit();

// Fail the nth allocation through pl_malloc (from 1), or every one from the
// nth on with `sticky`. nth 0 counts allocations and fails none.
void hf_install(long nth, bool sticky = false);
void hf_remove();
long hf_calls();
bool hf_hit();

// Installs on construction, removes on destruction, so a failing assertion
// never leaves a fault behind for the next test.
struct FileFaults {
    FileFaults(unsigned kinds, long nth, bool sticky = false, ff_action action = FF_FAIL)
    {
        ff_install(kinds, nth, sticky, action);
    }
    ~FileFaults() { ff_remove(); }
    FileFaults(const FileFaults &) = delete;
    FileFaults &operator=(const FileFaults &) = delete;
};

struct HeapFaults {
    explicit HeapFaults(long nth, bool sticky = false) { hf_install(nth, sticky); }
    ~HeapFaults() { hf_remove(); }
    HeapFaults(const HeapFaults &) = delete;
    HeapFaults &operator=(const HeapFaults &) = delete;
};
