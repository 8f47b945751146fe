#pragma once
// Stand-ins for the foundation's little-endian data streams, which the BMP
// code reads and writes through: the same names and the same behaviour for
// what that code uses, over the foundation's byte streams. They go once the
// foundation carries DataInputStream, DataOutputStream and
// FixedMemoryOutputStream itself.
#include <cstddef>
#include <cstdint>

#include "foundation/stream/input_stream.h"
#include "foundation/stream/output_stream.h"

namespace bmpio {

// Reads from the caller's bytes; seek within them.
class MemoryInputStream {
public:
    MemoryInputStream(const void* data, size_t length);
    int read(void* buffer, int length);
    // 0 up to the length; anything else throws InvalidArgument.
    void seek(int position);

private:
    const uint8_t* mData;
    size_t mLength;
    size_t mPosition = 0;
};

// Typed little-endian reads; data that ends early throws Eof.
class DataInputStream {
public:
    explicit DataInputStream(MemoryInputStream& source) : mSource(source) {}
    int readFully(void* buffer, int length);
    uint16_t readUInt16();
    uint32_t readUInt32();
    int32_t readInt32() { return int32_t(readUInt32()); }

private:
    MemoryInputStream& mSource;
};

// Typed little-endian writes to a target stream.
class DataOutputStream {
public:
    explicit DataOutputStream(de::quorvel::nubex::OutputStream& target) : mTarget(target) {}
    void write(const void* data, int length) { mTarget.write(data, length); }
    void writeUInt16(uint16_t value);
    void writeUInt32(uint32_t value);
    void writeInt32(int32_t value) { writeUInt32(uint32_t(value)); }

private:
    de::quorvel::nubex::OutputStream& mTarget;
};

// Writes into a caller's buffer of fixed capacity; a write that does not fit
// throws Overflow.
class FixedMemoryOutputStream : public de::quorvel::nubex::OutputStream {
public:
    FixedMemoryOutputStream(void* buffer, uint64_t capacity) : mBuffer(static_cast<uint8_t*>(buffer)), mCapacity(capacity) {}
    void close() override {}
    void flush() override {}
    void seek(int position) override;
    int tell() override { return int(mPosition); }
    void write(const void* data, int length) override;

private:
    uint8_t* mBuffer;
    uint64_t mCapacity;
    uint64_t mPosition = 0;
};

}  // namespace bmpio
