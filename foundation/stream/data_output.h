#pragma once
// Typed writer of little-endian values (lowest byte first).
#include <cstdint>
#include <string>

namespace de::quorvel::nubex {

class DataOutput {
public:
    virtual ~DataOutput() = default;

    virtual void writeUInt8(uint8_t value) = 0;
    virtual void writeUInt16(uint16_t value) = 0;
    virtual void writeInt16(int16_t value) = 0;
    virtual void writeUInt32(uint32_t value) = 0;
    virtual void writeInt32(int32_t value) = 0;
    // One length byte (the length below 255, else 255 followed by the length
    // as a 32-bit value), then the bytes as they are.
    virtual void writeString(const std::string& text) = 0;
    virtual void write(const void* data, int length) = 0;
    // The lowest three bytes of the value.
    virtual void writeUInt24(uint32_t value) = 0;
    virtual void writeInt24(int32_t value) = 0;
    virtual void writeUInt64(uint64_t value) = 0;
    virtual void writeInt64(int64_t value) = 0;
};

}  // namespace de::quorvel::nubex
