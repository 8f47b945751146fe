/*
 * Moves little-endian integers and raw bytes through memory buffers the caller owns. The integer
 * reads go through readFully, which turns a short read from MemoryInputStream into Eof, while the
 * integer writes assemble their bytes first and pass them on in one call. Both memory streams
 * check lengths and positions before touching the buffer.
 */
#include "paddriver/protocol/bmp_byte_streams.h"

#include <algorithm>
#include <cstring>

#include "foundation/base/exception.h"

using namespace de::quorvel::nubex;

namespace bmpio {

MemoryInputStream::MemoryInputStream(const void* data, size_t length)
    : mData(static_cast<const uint8_t*>(data)), mLength(length)
{
}

int MemoryInputStream::read(void* buffer, int length)
{
    if (length < 0) {
        throw InvalidArgument("MemoryInputStream::read(): invalid argument aLen");
    }
    // mPosition never passes mLength, so the subtraction cannot wrap. With 10 bytes and position
    // 8, a request for 4 returns 2, and the next returns 0.
    const size_t count = std::min(size_t(length), mLength - mPosition);
    std::memcpy(buffer, mData + mPosition, count);
    mPosition += count;
    return int(count);
}

void MemoryInputStream::seek(int position)
{
    if (position < 0 || size_t(position) > mLength) {
        throw InvalidArgument("MemoryInputStream::seek(): invalid argument aPos");
    }
    mPosition = size_t(position);
}

int DataInputStream::readFully(void* buffer, int length)
{
    // A short read has already advanced the source when Eof is thrown.
    if (mSource.read(buffer, length) != length) {
        throw Eof("DataInputStream::readFully(): not enough data");
    }
    return length;
}

uint16_t DataInputStream::readUInt16()
{
    uint8_t b[2];
    readFully(b, 2);
    return uint16_t(b[0] | b[1] << 8);
}

uint32_t DataInputStream::readUInt32()
{
    uint8_t b[4];
    readFully(b, 4);
    // Widening before the shift keeps a top byte of 0x80 or more out of the sign bit of int.
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

void DataOutputStream::writeUInt16(uint16_t value)
{
    const uint8_t b[2] = {uint8_t(value), uint8_t(value >> 8)};
    mTarget.write(b, 2);
}

void DataOutputStream::writeUInt32(uint32_t value)
{
    const uint8_t b[4] = {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24)};
    mTarget.write(b, 4);
}

void FixedMemoryOutputStream::seek(int position)
{
    // The bound is the current position, not the capacity, so seeking only goes backwards.
    if (position < 0 || uint64_t(position) > mPosition) {
        throw InvalidArgument("FixedMemoryOutputStream::seek(): invalid argument aPos");
    }
    mPosition = uint64_t(position);
}

void FixedMemoryOutputStream::write(const void* data, int length)
{
    if (length < 0) {
        throw InvalidArgument("aLen");
    }
    // Comparing with the space left avoids a sum that could wrap; on Overflow nothing is written.
    if (uint64_t(length) > mCapacity - mPosition) {
        throw Overflow("FixedMemoryOutputStream::write(): buffer full");
    }
    std::memcpy(mBuffer + mPosition, data, size_t(length));
    mPosition += uint64_t(length);
}

}  // namespace bmpio
