#pragma once
// Big-endian input cursor and growing output buffer of the ISO/IEC 19794-7
// and CBEFF readers and writers. Every read checks the cursor's size and
// throws IsoOutOfRange when it would pass it.
#include <cstddef>
#include <cstdint>
#include <vector>

// Carries the position that the failed read would have needed.
struct IsoOutOfRange {
    int64_t position;
};

class IsoInput {
public:
    IsoInput(const unsigned char* data, int64_t size) : mData(data), mSize(size) {}

    uint32_t u8() { return *take(1); }
    uint32_t u16()
    {
        const unsigned char* p = take(2);
        return static_cast<uint32_t>(p[0]) << 8 | p[1];
    }
    uint32_t u24();
    uint32_t u32();
    // The next count bytes, which the caller reads in place.
    const unsigned char* bytes(int64_t count) { return take(count); }
    void skip(int64_t count) { take(count); }
    // A cursor over the next count bytes; this cursor moves past them.
    IsoInput sub(int64_t count);
    // True when the next bytes equal the given ones (does not move).
    bool startsWith(const char* text, int64_t count) const;

    int64_t remaining() const { return mSize - mPos; }

private:
    const unsigned char* take(int64_t count)
    {
        if (count < 0 || count > mSize - mPos) {
            outOfRange(count);
        }
        const unsigned char* p = mData + mPos;
        mPos += count;
        return p;
    }
    [[noreturn]] void outOfRange(int64_t count) const;

    const unsigned char* mData;
    int64_t mSize;
    int64_t mPos = 0;
};

class IsoOutput {
public:
    void u8(uint32_t v) { mBytes.push_back(static_cast<unsigned char>(v)); }
    void u16(uint32_t v);
    void u24(uint32_t v);
    void u32(uint32_t v);
    void bytes(const void* data, size_t count);
    // Overwrites 4 bytes at an earlier position (a length placeholder).
    void patch32(size_t position, uint32_t v);

    size_t length() const { return mBytes.size(); }
    const unsigned char* data() const { return mBytes.data(); }

private:
    std::vector<unsigned char> mBytes;
};
