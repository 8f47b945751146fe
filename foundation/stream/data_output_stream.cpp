/*
 * Encodes integers and strings as little-endian bytes for the target stream. Integer writes end in
 * writeLittleEndian, and signed values are cast to unsigned first, so their two's complement bits
 * go out unchanged.
 */
#include "foundation/stream/data_output_stream.h"

#include <climits>

#include "foundation/base/exception.h"

namespace de::quorvel::nubex {

void DataOutputStream::writeLittleEndian(uint32_t value, int count)
{
    unsigned char bytes[4];
    // 0x1234 with a count of 2 becomes 34 12; bits above the counted bytes are dropped.
    for (int i = 0; i < count; ++i) {
        bytes[i] = static_cast<unsigned char>(value);
        value >>= 8;
    }
    write(bytes, count);
}

void DataOutputStream::write(const void* data, int length)
{
    FilterOutputStream::write(data, length);
}

void DataOutputStream::writeUInt8(uint8_t value)
{
    writeLittleEndian(value, 1);
}

void DataOutputStream::writeUInt16(uint16_t value)
{
    writeLittleEndian(value, 2);
}

void DataOutputStream::writeInt16(int16_t value)
{
    writeUInt16(static_cast<uint16_t>(value));
}

void DataOutputStream::writeUInt24(uint32_t value)
{
    writeLittleEndian(value, 3);
}

void DataOutputStream::writeInt24(int32_t value)
{
    writeUInt24(static_cast<uint32_t>(value));
}

void DataOutputStream::writeUInt32(uint32_t value)
{
    writeLittleEndian(value, 4);
}

void DataOutputStream::writeInt32(int32_t value)
{
    writeUInt32(static_cast<uint32_t>(value));
}

void DataOutputStream::writeUInt64(uint64_t value)
{
    // Low half first, the order in which readUInt64 takes them.
    writeUInt32(static_cast<uint32_t>(value));
    writeUInt32(static_cast<uint32_t>(value >> 32));
}

void DataOutputStream::writeInt64(int64_t value)
{
    writeUInt64(static_cast<uint64_t>(value));
}

void DataOutputStream::writeString(const std::string& text)
{
    // The final write takes an int length, so a larger size could not be passed on.
    if (text.size() > static_cast<size_t>(INT_MAX))
        throw Exception("DataOutputStream::writeString(): too big");
    const uint32_t length = static_cast<uint32_t>(text.size());
    // 255 is the mark of the long form, so a length of exactly 255 must use it too: 254 gives FE,
    // 255 gives FF FF 00 00 00.
    if (length < 255) {
        writeUInt8(static_cast<uint8_t>(length));
    } else {
        writeUInt8(255);
        writeUInt32(length);
    }
    write(text.data(), static_cast<int>(length));
}

}  // namespace de::quorvel::nubex
