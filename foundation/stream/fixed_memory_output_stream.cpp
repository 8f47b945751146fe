/*
 * Writes into a caller's buffer of fixed capacity, which it neither allocates nor frees. Position
 * never exceeds length and length never exceeds capacity: write checks the room first, and seeks
 * stop at the length.
 */
#include "foundation/stream/fixed_memory_output_stream.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>

#include "foundation/base/exception.h"

namespace de::quorvel::nubex {

FixedMemoryOutputStream::FixedMemoryOutputStream(void* buffer, uint64_t capacity)
    : mBuffer(static_cast<unsigned char*>(buffer)), mPosition(0), mLength(0), mCapacity(capacity)
{
}

void FixedMemoryOutputStream::seek(int position)
{
    setPosition(position, "seek");
}

int FixedMemoryOutputStream::tell()
{
    if (mPosition > INT_MAX)
        throw Overflow("FixedMemoryOutputStream::tell(): position out of range");
    return static_cast<int>(mPosition);
}

void FixedMemoryOutputStream::write(const void* data, int length)
{
    if (length < 0)
        throw InvalidArgument("aLen");
    // The position is at most the capacity, so the subtraction cannot wrap. With capacity 4 and
    // position 3, one byte fits and two throw.
    if (static_cast<uint64_t>(length) > mCapacity - mPosition)
        throw Overflow("FixedMemoryOutputStream::write(): buffer full");
    if (length > 0)
        std::memcpy(mBuffer + mPosition, data, static_cast<size_t>(length));
    mPosition += static_cast<uint64_t>(length);
    // Overwriting earlier bytes leaves the length alone; only writing past the old end raises it.
    mLength = std::max(mLength, mPosition);
}

void FixedMemoryOutputStream::seek64(int64_t position)
{
    setPosition(position, "seek64");
}

int64_t FixedMemoryOutputStream::tell64()
{
    return static_cast<int64_t>(mPosition);
}

void FixedMemoryOutputStream::clear()
{
    // The old bytes stay in the buffer until they are overwritten.
    mPosition = 0;
    mLength = 0;
}

void FixedMemoryOutputStream::setPosition(int64_t position, const char* method)
{
    // A position equal to the length is allowed, since that is where appending continues.
    if (position < 0 || static_cast<uint64_t>(position) > mLength)
        throw InvalidArgument(std::string("FixedMemoryOutputStream::") + method + "(): invalid argument aPos");
    mPosition = static_cast<uint64_t>(position);
}

}  // namespace de::quorvel::nubex
