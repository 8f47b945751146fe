/*
 * Assembles and splits 16- and 32-bit values byte by byte, so the result does not depend on the
 * machine's own byte order; callers must supply two or four accessible bytes, as no length is
 * checked.
 */
#pragma once
// Reading and writing fixed-size integers in a byte order of the formats.
#include <cstdint>

inline uint32_t readBig16(const unsigned char* p)
{
    return static_cast<uint32_t>(p[0]) << 8 | p[1];
}

inline uint32_t readBig32(const unsigned char* p)
{
    // Each byte is widened before its shift, since a byte of 0x80 or more shifted by 24 as an int
    // would reach the sign bit.
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16
           | static_cast<uint32_t>(p[2]) << 8 | p[3];
}

inline uint32_t readLittle32(const unsigned char* p)
{
    return static_cast<uint32_t>(p[3]) << 24 | static_cast<uint32_t>(p[2]) << 16
           | static_cast<uint32_t>(p[1]) << 8 | p[0];
}

inline void writeBig16(unsigned char* p, uint32_t value)
{
    // Higher bits are dropped: 0x12345 is stored as 23 45.
    p[0] = static_cast<unsigned char>(value >> 8);
    p[1] = static_cast<unsigned char>(value);
}

inline void writeBig32(unsigned char* p, uint32_t value)
{
    p[0] = static_cast<unsigned char>(value >> 24);
    p[1] = static_cast<unsigned char>(value >> 16);
    p[2] = static_cast<unsigned char>(value >> 8);
    p[3] = static_cast<unsigned char>(value);
}

inline void writeLittle32(unsigned char* p, uint32_t value)
{
    p[0] = static_cast<unsigned char>(value);
    p[1] = static_cast<unsigned char>(value >> 8);
    p[2] = static_cast<unsigned char>(value >> 16);
    p[3] = static_cast<unsigned char>(value >> 24);
}
