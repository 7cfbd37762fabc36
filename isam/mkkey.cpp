// mkkey.cpp -- build an index's key: its number, then each index field's
// value with its NUL.
//
// I_mkkey takes a record in database field order (adding records, filling
// an index); I_mkfindkey takes values in the index's own order (searching).
#include "isam.h"
#include "isamint.h"

#include <cstring>

namespace {

bool append(unsigned char *buffer, int *length, std::int16_t capacity, const char *v)
{
    int n = static_cast<int>(std::strlen(v)) + 1;
    if (*length + n > capacity)
        return false;
    std::memcpy(buffer + *length, v, static_cast<std::size_t>(n));
    *length += n;
    return true;
}

} // namespace

int I_mkkey(Index_Handle *index, char **record, unsigned char *buffer, std::int16_t capacity)
{
    if (capacity < 1) {
        isam_errno = ISAM_KEYLONG;
        return -1;
    }
    buffer[0] = static_cast<unsigned char>(index->number & 0xFF);
    int length = 1;
    for (std::int16_t i = 0; i < index->nflds; i++) {
        const char *v = record[index->fldnums[i]];
        if (!v)
            break;
        if (!append(buffer, &length, capacity, v)) {
            isam_errno = ISAM_KEYLONG;
            return -1;
        }
    }
    return length;
}

int I_mkfindkey(Index_Handle *index, char **values, unsigned char *buffer, std::int16_t capacity)
{
    if (capacity < 1)
        return -1;
    buffer[0] = static_cast<unsigned char>(index->number & 0xFF);
    int length = 1;
    for (std::int16_t i = 0; i < index->nflds; i++)
        if (!values[i] || !append(buffer, &length, capacity, values[i]))
            return -1;
    return length;
}
