// blockio.cpp -- block files: opening, closing, and the block transfers.
//
// A block file's first two bytes hold its block size (little-endian int16);
// block n lies at offset n * block size. readblk and writeblk are the only
// places where the pool touches a file's bytes, and they do it through the
// pager, which journals the files of a database (pager.h).
#include "blockint.h"

#include "bytes.h"
#include "pager.h"
#include "heap.h"

#include <cstdint>
#include <cstdio>

namespace {

// The offset of block n of blocks of size bytes: the product of n and
// size. One that leaves the 32-bit range of file positions fails (-1)
// rather than wrapping onto some other block.
std::int32_t blk_offset(std::int32_t n, std::int16_t size)
{
    std::int64_t off = static_cast<std::int64_t>(n) * size;
    return size < 0 || off < 0 || off > INT32_MAX ? -1 : static_cast<std::int32_t>(off);
}

} // namespace

int readblk(int fd, std::int32_t n, std::int16_t size, void *buf)
{
    std::int32_t off = blk_offset(n, size);
    return off >= 0 && pg_read(fd, off, buf, static_cast<unsigned>(size)) == size ? 1 : -1;
}

int writeblk(int fd, std::int32_t n, std::int16_t size, const void *data)
{
    std::int32_t off = blk_offset(n, size);
    return off >= 0 && pg_write(fd, off, data, static_cast<unsigned>(size)) == size ? 1 : -1;
}

blkfile *open_blks(const char *path, bufpool *pool)
{
    if (!is_member(&bufpool_list, pool)) {
        bufpool_err = BP_BADPOOL;
        return nullptr;
    }
    blkfile *file = static_cast<blkfile *>(pl_malloc(sizeof(blkfile)));
    if (!file) {
        bufpool_err = BP_NOMEM;
        return nullptr;
    }
    file->fd = pg_open(path);
    if (file->fd < 0) {
        pl_free(file);
        bufpool_err = BP_IOERR;
        return nullptr;
    }
    file->pool = pool;
    file->changes = 0;
    unsigned char size[2];
    if (readblk(file->fd, 0, 2, size) != 1) {
        bufpool_err = BP_IOERR;
    } else {
        file->blk_size = get16(size);
        if (pool->buf_size < file->blk_size) {
            bufpool_err = BP_TOOBIG;
        } else {
            add_member(&blkfile_list, file);
            bufpool_err = BP_OK;
            return file;
        }
    }
    pg_close(file->fd);
    pl_free(file);
    return nullptr;
}

int close_blks(blkfile *file)
{
    if (!bp_file_ok(file))
        return -1;
    int flushed = flush_blks(file);
    int pinned = bp_drop_file(file);
    pg_close(file->fd);
    del_member(&blkfile_list, file);
    pl_free(file);
    if (pinned) {
        bufpool_err = BP_PINNED;
        return -1;
    }
    if (flushed != 1) {
        bufpool_err = BP_IOERR;
        return -1;
    }
    bufpool_err = BP_OK;
    return 1;
}
