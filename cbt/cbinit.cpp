// cbinit.cpp -- start the engine, and the pool's size and count.
//
// The record store starts the engine once with the buffers it wants; every
// tree file opened afterwards is cached in this one pool. Calls mk_pool,
// expand_pool and shrink_pool of the buffer pool. The engine's globals live
// here, and the control-break flag the program hands over. Records and
// codes: cbtint.h.
#include "cbtint.h"

bufpool *B_cbtpool = nullptr;
std::int16_t B_bufsize = 0;
std::int16_t B_bufcnt = 0;
void *B_valid_trees = nullptr;
void *B_valid_ctls = nullptr;
std::int16_t cbfcncode = 0;
std::int16_t cberrcode = 0;
std::int16_t cbconcode = 0;
volatile std::sig_atomic_t *B_breakflag = nullptr;

namespace {
const int DEFAULT_COUNT = 5;
const int DEFAULT_SIZE = 512;
const int MIN_COUNT = 4;
const int MIN_SIZE = 26; // block 0 needs its 26 bytes
} // namespace

int cbinit(std::int16_t count, std::int16_t size)
{
    cbfcncode = CBF_INIT;
    if (B_cbtpool) {
        B_err(CBE_INIT, CON_BUFS);
        return -1;
    }
    if (count == 0)
        count = DEFAULT_COUNT;
    if (size == 0)
        size = DEFAULT_SIZE;
    if (count < MIN_COUNT)
        count = MIN_COUNT;
    if (size < MIN_SIZE)
        size = DEFAULT_SIZE;
    B_cbtpool = mk_pool(size, count);
    if (!B_cbtpool) {
        B_err(CBE_NOMEM, CON_BUFS);
        return -1;
    }
    B_bufsize = size;
    B_bufcnt = count;
    return 1;
}

void cbbreakflag(volatile std::sig_atomic_t *flag)
{
    B_breakflag = flag;
}

void B_clearbufs()
{
    B_cbtpool = nullptr;
    B_bufsize = 0;
    B_bufcnt = 0;
}

std::int16_t cbbufsize()
{
    cbfcncode = CBF_BUFSIZE;
    return B_bufsize;
}

std::int16_t cbbufcnt()
{
    cbfcncode = CBF_BUFCNT;
    return B_bufcnt;
}

std::int16_t cbaddbufs(std::int16_t n)
{
    cbfcncode = CBF_ADDBUFS;
    if (!B_cbtpool) {
        B_err(CBE_NOINIT, CON_BUFS);
        return 0;
    }
    std::int16_t added = expand_pool(B_cbtpool, n);
    if (added < n)
        B_err(CBE_NOMEM, CON_BUFS);
    B_bufcnt = static_cast<std::int16_t>(B_bufcnt + added);
    return added;
}

std::int16_t cbrmbufs(std::int16_t n)
{
    cbfcncode = CBF_RMBUFS;
    if (!B_cbtpool) {
        B_err(CBE_NOINIT, CON_BUFS);
        return 0;
    }
    if (B_bufcnt - n < MIN_COUNT)
        n = static_cast<std::int16_t>(B_bufcnt - MIN_COUNT);
    if (n <= 0)
        return 0;
    std::int16_t removed = shrink_pool(B_cbtpool, n);
    B_bufcnt = static_cast<std::int16_t>(B_bufcnt - removed);
    return removed;
}
