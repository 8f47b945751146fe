/*
 * Collects written bytes in a heap buffer that grows by realloc. write checks its arguments, lets
 * reserve enlarge the buffer if needed, copies, and then moves the position and perhaps the
 * length. Between calls 0 <= mPosition <= mLength <= mCapacity holds; the bounds checks are
 * subtractions that rely on it.
 */
#include "foundation/stream/memory_output_stream.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "foundation/base/exception.h"

namespace de::quorvel::nubex {

namespace {

constexpr int64_t kFirstCapacity = 16;

}  // namespace

MemoryOutputStream::MemoryOutputStream() : mBuffer(nullptr), mPosition(0), mLength(0), mCapacity(0) {}

MemoryOutputStream::~MemoryOutputStream()
{
    // free accepts null, the state of a stream that stored nothing.
    std::free(mBuffer);
}

void MemoryOutputStream::clear()
{
    mPosition = 0;
    mLength = 0;
}

void MemoryOutputStream::seek(int position)
{
    setPosition(position, "seek");
}

int MemoryOutputStream::tell()
{
    if (mPosition > INT_MAX)
        throw Overflow("MemoryOutputStream::tell(): position out of range");
    return static_cast<int>(mPosition);
}

// data must not point into this stream's own buffer: growing may move that buffer before the copy.
void MemoryOutputStream::write(const void* data, int length)
{
    if (length < 0)
        throw InvalidArgument("MemoryOutputStream::write(): invalid argument aLen");
    // length is known not to be negative here, so the subtraction cannot overflow, while mPosition
    // + length could.
    if (mPosition > INT64_MAX - length)
        throw Overflow("MemoryOutputStream::write(): buffer too large");
    // Leaves before memcpy, so data may be null for 0 bytes and no buffer is allocated.
    if (length == 0)
        return;
    if (mCapacity - mPosition < length)
        reserve(mPosition + length);
    std::memcpy(mBuffer + mPosition, data, static_cast<size_t>(length));
    mPosition += length;
    // An overwrite that ends below the old end leaves the length as it was.
    if (mPosition > mLength)
        mLength = mPosition;
}

void MemoryOutputStream::seek64(int64_t position)
{
    setPosition(position, "seek64");
}

int64_t MemoryOutputStream::tell64()
{
    return mPosition;
}

void MemoryOutputStream::setPosition(int64_t position, const char* method)
{
    if (position < 0 || position > mLength)
        throw InvalidArgument(std::string("MemoryOutputStream::") + method + "(): invalid argument aPos");
    mPosition = position;
}

// Doubles from the current capacity (16 for the first buffer) until the
// needed size fits; sizes too large to double are taken as they are.
void MemoryOutputStream::reserve(int64_t needed)
{
    // From capacity 16 a need of 1001 bytes doubles six times to 1024.
    int64_t size = mCapacity > 0 ? mCapacity : kFirstCapacity;
    while (size < needed)
        size = size <= INT64_MAX / 2 ? size * 2 : needed;
    // Matters where size_t is narrower than 64 bits: the cast below would cut the size short.
    if (static_cast<uint64_t>(size) > SIZE_MAX)
        throw std::bad_alloc();
    // On failure realloc leaves the old block alone, so mBuffer is replaced after the null check
    // and the stored bytes survive the throw.
    unsigned char* buffer = static_cast<unsigned char*>(std::realloc(mBuffer, static_cast<size_t>(size)));
    if (!buffer)
        throw std::bad_alloc();
    mBuffer = buffer;
    mCapacity = size;
}

}  // namespace de::quorvel::nubex
