// bytes.h -- little-endian integers at byte offsets.
//
// Every integer in our files (block files, data files, the word file) is
// little-endian, as the 8086 wrote it. Layers read and write them through
// these helpers at named offsets; no struct is ever laid over file bytes.
#pragma once

#include <cstdint>

inline std::int16_t get16(const void *p)
{
    const unsigned char *b = static_cast<const unsigned char *>(p);
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(b[0] | (b[1] << 8)));
}

inline std::uint16_t getu16(const void *p)
{
    return static_cast<std::uint16_t>(get16(p));
}

inline std::int32_t get32(const void *p)
{
    const unsigned char *b = static_cast<const unsigned char *>(p);
    std::uint32_t v = static_cast<std::uint32_t>(b[0]) | (static_cast<std::uint32_t>(b[1]) << 8) |
                      (static_cast<std::uint32_t>(b[2]) << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
    return static_cast<std::int32_t>(v);
}

inline void put16(void *p, std::int32_t v)
{
    unsigned char *b = static_cast<unsigned char *>(p);
    std::uint16_t u = static_cast<std::uint16_t>(v);
    b[0] = static_cast<unsigned char>(u & 0xFF);
    b[1] = static_cast<unsigned char>(u >> 8);
}

inline void put32(void *p, std::int32_t v)
{
    unsigned char *b = static_cast<unsigned char *>(p);
    std::uint32_t u = static_cast<std::uint32_t>(v);
    b[0] = static_cast<unsigned char>(u & 0xFF);
    b[1] = static_cast<unsigned char>((u >> 8) & 0xFF);
    b[2] = static_cast<unsigned char>((u >> 16) & 0xFF);
    b[3] = static_cast<unsigned char>(u >> 24);
}
