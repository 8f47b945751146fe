#pragma once
// Byte strings of the simulated pad and their text form for the logs.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace harvox::padsim {

using Bytes = std::vector<uint8_t>;

// Lower-case hexadecimal, one blank between bytes: "80 03".
std::string toHex(const uint8_t* data, size_t length);
inline std::string toHex(const Bytes& bytes) { return toHex(bytes.data(), bytes.size()); }

inline void putLe16(Bytes& out, unsigned value)
{
    out.push_back(static_cast<uint8_t>(value & 0xFF));
    out.push_back(static_cast<uint8_t>((value >> 8) & 0xFF));
}

inline void putBe16(Bytes& out, unsigned value)
{
    out.push_back(static_cast<uint8_t>((value >> 8) & 0xFF));
    out.push_back(static_cast<uint8_t>(value & 0xFF));
}

inline unsigned le16(const uint8_t* p) { return p[0] | (p[1] << 8); }

}  // namespace harvox::padsim
