/*
 * Decodes little-endian integers and length-prefixed strings from a source stream. The integer
 * reads go through readLittleEndian, which fetches its bytes with readFully, so a source that ends
 * early shows up as Eof from one place. Signed reads reinterpret or sign-extend the unsigned
 * result. Nothing here seeks back after a failure.
 */
#include "foundation/stream/data_input_stream.h"

#include <algorithm>

#include "foundation/base/exception.h"

namespace de::quorvel::nubex {

namespace {

constexpr uint32_t kLongStringMark = 255;
constexpr uint32_t kMaxStringLength = 0x0FFFFFFF;
constexpr int kStringPiece = 256;

}  // namespace

int DataInputStream::avail()
{
    return source().avail();
}

int DataInputStream::readFully(void* buffer, int length)
{
    if (read(buffer, length) != length)
        throw Eof("DataInputStream::readFully(): not enough data");
    return length;
}

uint32_t DataInputStream::readLittleEndian(int count)
{
    unsigned char bytes[4];
    readFully(bytes, count);
    uint32_t value = 0;
    // Starts at the highest byte, so each shift makes room for the next lower one: bytes 34 12
    // give 0x12, then 0x1234.
    for (int i = count - 1; i >= 0; --i)
        value = (value << 8) | bytes[i];
    return value;
}

uint8_t DataInputStream::readUInt8()
{
    return static_cast<uint8_t>(readLittleEndian(1));
}

uint16_t DataInputStream::readUInt16()
{
    return static_cast<uint16_t>(readLittleEndian(2));
}

int16_t DataInputStream::readInt16()
{
    return static_cast<int16_t>(readUInt16());
}

uint32_t DataInputStream::readUInt24()
{
    return readLittleEndian(3);
}

int32_t DataInputStream::readInt24()
{
    const uint32_t value = readUInt24();
    // 0x800000 has bit 23 set and becomes 0xFF800000, which is -8388608; 0x7FFFFF stays positive.
    return static_cast<int32_t>((value & 0x800000u) != 0 ? value | 0xFF000000u : value);
}

uint32_t DataInputStream::readUInt32()
{
    return readLittleEndian(4);
}

int32_t DataInputStream::readInt32()
{
    return static_cast<int32_t>(readUInt32());
}

uint64_t DataInputStream::readUInt64()
{
    // The halves are read in separate statements because the low one comes first in the stream and
    // operands of one expression have no fixed order.
    const uint64_t low = readUInt32();
    const uint64_t high = readUInt32();
    return (high << 32) | low;
}

int64_t DataInputStream::readInt64()
{
    return static_cast<int64_t>(readUInt64());
}

std::string& DataInputStream::readString(std::string& output)
{
    uint32_t length = readUInt8();
    if (length == kLongStringMark)
        length = readUInt32();
    // Checked before output is cleared, so the caller's string survives an Overflow.
    if (length > kMaxStringLength)
        throw Overflow("BigEndianDataInputStream::readString(): string too long");
    output.clear();
    output.reserve(length);
    char piece[kStringPiece];
    // A length of 300 is read as 256 and then 44 bytes; if the second read throws Eof, output
    // keeps the first piece.
    while (length > 0) {
        const int count = static_cast<int>(std::min<uint32_t>(length, kStringPiece));
        readFully(piece, count);
        output.append(piece, static_cast<size_t>(count));
        length -= static_cast<uint32_t>(count);
    }
    return output;
}

}  // namespace de::quorvel::nubex
