#pragma once
// Typed reader of little-endian values (lowest byte first).
#include <cstdint>
#include <string>

namespace de::quorvel::nubex {

class DataInput {
public:
    virtual ~DataInput() = default;

    virtual uint8_t readUInt8() = 0;
    virtual uint16_t readUInt16() = 0;
    virtual int16_t readInt16() = 0;
    virtual uint32_t readUInt32() = 0;
    virtual int32_t readInt32() = 0;
    // Reads exactly length bytes and returns length; throws Eof when the data
    // ends before.
    virtual int readFully(void* buffer, int length) = 0;
    // A length-prefixed byte string (see DataOutput::writeString), taken as
    // it is; returns the output string.
    virtual std::string& readString(std::string& output) = 0;
    virtual uint32_t readUInt24() = 0;
    // Sign-extended from bit 23.
    virtual int32_t readInt24() = 0;
    virtual uint64_t readUInt64() = 0;
    virtual int64_t readInt64() = 0;
};

}  // namespace de::quorvel::nubex
