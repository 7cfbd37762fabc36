// blockio.cpp -- block files: opening, closing, and the block transfers.
//
// A block file's first two bytes hold its block size (little-endian int16);
// block n lies at offset n * block size. readblk and writeblk are the only
// places where the pool touches a file's bytes.
#include "blockint.h"

#include "bytes.h"
#include "files.h"
#include "heap.h"

#include <cstdint>
#include <cstdio>

namespace {

// Seek to block n of blocks of size bytes. The offset is the product of n
// and size; one that leaves the 32-bit range of file positions fails rather
// than wrapping onto some other block.
bool seek_blk(int fd, std::int32_t n, std::int16_t size)
{
    if (size < 0)
        return false;
    std::int64_t off = static_cast<std::int64_t>(n) * size;
    if (off < 0 || off > INT32_MAX)
        return false;
    return pl_lseek(fd, static_cast<std::int32_t>(off), SEEK_SET) == off;
}

} // namespace

int readblk(int fd, std::int32_t n, std::int16_t size, void *buf)
{
    if (!seek_blk(fd, n, size))
        return -1;
    return pl_read(fd, buf, static_cast<unsigned>(size)) == size ? 1 : -1;
}

int writeblk(int fd, std::int32_t n, std::int16_t size, const void *data)
{
    if (!seek_blk(fd, n, size))
        return -1;
    return pl_write(fd, data, static_cast<unsigned>(size)) == size ? 1 : -1;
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
    file->fd = pl_open(path);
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
    pl_close(file->fd);
    pl_free(file);
    return nullptr;
}

int close_blks(blkfile *file)
{
    if (!bp_file_ok(file))
        return -1;
    int flushed = flush_blks(file);
    int pinned = bp_drop_file(file);
    pl_close(file->fd);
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
