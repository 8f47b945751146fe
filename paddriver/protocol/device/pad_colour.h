#pragma once
// The pad's 16-bit colours: 0xRRGGBB to RGB565 and back (the low bits of
// each component are lost).
#include <cstdint>

inline uint16_t toRgb565(int colour)
{
    const unsigned r = (static_cast<unsigned>(colour) >> 16) & 0xFF;
    const unsigned g = (static_cast<unsigned>(colour) >> 8) & 0xFF;
    const unsigned b = static_cast<unsigned>(colour) & 0xFF;
    return static_cast<uint16_t>((r & 0xF8) << 8 | (g & 0xFC) << 3 | b >> 3);
}

inline int fromRgb565(unsigned value)
{
    return static_cast<int>(((value & 0xF800) << 8) | ((value & 0x07E0) << 5) | ((value & 0x001F) << 3));
}
