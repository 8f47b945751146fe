/*
 * Reads a caller's bytes through a pointer, a size and a position, without copying them first. The
 * constructors and reset set all three, read copies from the position and moves it on, and close
 * drops the pointer. The position never exceeds the size, which keeps the unsigned difference
 * mSize - mPosition from wrapping in read, avail and unread. seek and seek64 keep that rule by
 * going through setPosition.
 */
#include "foundation/stream/memory_input_stream.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>

#include "foundation/base/exception.h"

namespace de::quorvel::nubex {

namespace {

uint64_t cappedToInt(uint64_t count)
{
    // The int interface cannot report more: with 3 GiB left this gives 2147483647.
    return std::min<uint64_t>(count, INT_MAX);
}

}  // namespace

MemoryInputStream::MemoryInputStream(ConstOctets data) : mData(data.data), mSize(data.length), mPosition(0) {}

MemoryInputStream::MemoryInputStream(const void* data, size_t length)
    : MemoryInputStream(ConstOctets(static_cast<const unsigned char*>(data), length))
{
}

void MemoryInputStream::reset(const void* data, size_t length)
{
    reset(ConstOctets(static_cast<const unsigned char*>(data), length));
}

void MemoryInputStream::reset(ConstOctets data)
{
    mData = data.data;
    mSize = data.length;
    mPosition = 0;
}

int MemoryInputStream::read(void* buffer, int length)
{
    if (length < 0)
        throw InvalidArgument("MemoryInputStream::read(): invalid argument aLen");
    // Both operands are at most INT_MAX, so the cast keeps the value. Asking for 10 with 1 byte
    // left gives 1.
    const int count = static_cast<int>(std::min<uint64_t>(static_cast<uint64_t>(length), cappedToInt(mSize - mPosition)));
    // After close mData is null, and memcpy must not be given a null pointer even for 0 bytes.
    if (count > 0)
        std::memcpy(buffer, mData + mPosition, static_cast<size_t>(count));
    mPosition += static_cast<uint64_t>(count);
    return count;
}

void MemoryInputStream::close()
{
    // With size and position at 0, position 0 remains the one valid seek target until reset
    // supplies new data.
    mData = nullptr;
    mSize = 0;
    mPosition = 0;
}

void MemoryInputStream::seek(int position)
{
    setPosition(position, "seek");
}

int MemoryInputStream::tell()
{
    if (mPosition > INT_MAX)
        throw Overflow("MemoryInputStream::tell(): position out of range");
    return static_cast<int>(mPosition);
}

int MemoryInputStream::avail()
{
    return static_cast<int>(cappedToInt(mSize - mPosition));
}

void MemoryInputStream::seek64(int64_t position)
{
    setPosition(position, "seek64");
}

int64_t MemoryInputStream::tell64()
{
    return static_cast<int64_t>(mPosition);
}

ConstOctets MemoryInputStream::unread() const
{
    return ConstOctets(mData + mPosition, static_cast<size_t>(mSize - mPosition));
}

void MemoryInputStream::setPosition(int64_t position, const char* method)
{
    // The sign is tested before the cast to unsigned, which would turn a negative position into a
    // huge one.
    if (position < 0 || static_cast<uint64_t>(position) > mSize)
        throw InvalidArgument(std::string("MemoryInputStream::") + method + "(): invalid argument aPos");
    mPosition = static_cast<uint64_t>(position);
}

}  // namespace de::quorvel::nubex
