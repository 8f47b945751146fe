/*
 * Reads and writes integers most significant byte first. Each read that moves the cursor goes
 * through take, which checks the remaining size first, so a failed read leaves the position where
 * it was.
 */
#include "sigformats/iso_io.h"

#include <cstring>

#include "sigformats/byte_order.h"

void IsoInput::outOfRange(int64_t count) const
{
    // A negative count is taken as 0. At position 6 of 8, a read of 4 reports 10.
    throw IsoOutOfRange{mPos + (count < 0 ? 0 : count)};
}

uint32_t IsoInput::u24()
{
    const unsigned char* p = take(3);
    return static_cast<uint32_t>(p[0]) << 16 | static_cast<uint32_t>(p[1]) << 8 | p[2];
}

uint32_t IsoInput::u32()
{
    return readBig32(take(4));
}

IsoInput IsoInput::sub(int64_t count)
{
    // The new cursor points into the same buffer, which must outlive it.
    const unsigned char* p = take(count);
    return IsoInput(p, count);
}

bool IsoInput::startsWith(const char* text, int64_t count) const
{
    return count <= mSize - mPos && std::memcmp(mData + mPos, text, static_cast<size_t>(count)) == 0;
}

void IsoOutput::u16(uint32_t v)
{
    u8(v >> 8);
    u8(v);
}

void IsoOutput::u24(uint32_t v)
{
    u8(v >> 16);
    u16(v);
}

void IsoOutput::u32(uint32_t v)
{
    u16(v >> 16);
    u16(v);
}

void IsoOutput::bytes(const void* data, size_t count)
{
    if (count == 0) {
        return;
    }
    const unsigned char* p = static_cast<const unsigned char*>(data);
    mBytes.insert(mBytes.end(), p, p + count);
}

void IsoOutput::patch32(size_t position, uint32_t v)
{
    writeBig32(&mBytes[position], v);
}
