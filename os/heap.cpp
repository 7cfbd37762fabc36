// heap.cpp -- the replaceable allocator behind pl_malloc.
#include "heap.h"

#include <cstdlib>

namespace {

void *host_alloc(std::size_t size)
{
    return std::malloc(size ? size : 1);
}

pl_alloc_fn alloc_fn = host_alloc;

} // namespace

void *pl_malloc(std::size_t size)
{
    return alloc_fn(size);
}

void pl_free(void *p)
{
    // This is the host's free whatever hook is installed, so a hook must return malloc blocks or
    // nullptr.
    std::free(p);
}

pl_alloc_fn pl_set_alloc(pl_alloc_fn fn)
{
    pl_alloc_fn old = alloc_fn;
    // Keeps alloc_fn non-null, since pl_malloc calls it unchecked.
    alloc_fn = fn ? fn : host_alloc;
    return old;
}
