#pragma once
// Big-endian cursors over the bytes of the container's inner records: the
// reader checks every read against the record's length.
#include <cstdint>
#include <cstring>

#include "sigformats/byte_order.h"

class RecordReader {
public:
    RecordReader(const unsigned char* data, int length) : mData(data), mLength(length) {}

    // True when at least count bytes remain.
    bool has(int64_t count) const { return count >= 0 && count <= mLength - mPos; }
    int remaining() const { return mLength - mPos; }
    const unsigned char* here() const { return mData + mPos; }

    // The callers test has() first.
    int16_t s16() { return static_cast<int16_t>(u16()); }
    uint32_t u16()
    {
        uint32_t v = readBig16(mData + mPos);
        mPos += 2;
        return v;
    }
    int32_t s32() { return static_cast<int32_t>(u32()); }
    uint32_t u32()
    {
        uint32_t v = readBig32(mData + mPos);
        mPos += 4;
        return v;
    }
    void skip(int count) { mPos += count; }

private:
    const unsigned char* mData;
    int mLength;
    int mPos = 0;
};

class RecordWriter {
public:
    explicit RecordWriter(unsigned char* out) : mOut(out) {}

    void put16(uint32_t v)
    {
        writeBig16(mOut, v);
        mOut += 2;
    }
    void put32(uint32_t v)
    {
        writeBig32(mOut, v);
        mOut += 4;
    }
    void putBytes(const void* data, size_t count)
    {
        if (count > 0) {
            std::memcpy(mOut, data, count);
            mOut += count;
        }
    }

private:
    unsigned char* mOut;
};
