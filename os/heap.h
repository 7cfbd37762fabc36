// heap.h -- the hook through which the system's own heap allocations go.
//
// Pools, buffers, handles and records are taken with pl_malloc and given
// back with pl_free. Tests replace the allocator to make the Nth allocation
// fail and so reach every out-of-memory path; freeing is never hooked.
#pragma once

#include <cstddef>

using pl_alloc_fn = void *(*)(std::size_t size);

// Allocate size bytes (at least one byte is asked of the host, so a size
// of 0 still gives a distinct pointer). Returns nullptr when the hook fails.
void *pl_malloc(std::size_t size);

// Give back a block from pl_malloc; nullptr is ignored.
void pl_free(void *p);

// Install an allocator (nullptr: the host's malloc). Returns the one that
// was installed before.
pl_alloc_fn pl_set_alloc(pl_alloc_fn fn);
