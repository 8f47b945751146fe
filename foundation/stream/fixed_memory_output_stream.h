#pragma once
// Output stream into a caller's buffer of fixed capacity (the buffer stays
// the caller's). The length is the high-water mark of the position; seek may
// go back below it to patch bytes written before.
#include <cstdint>

#include "foundation/base/non_copyable.h"
#include "foundation/stream/output_stream.h"

namespace de::quorvel::nubex {

class FixedMemoryOutputStream : public OutputStream, private NonCopyable {
public:
    FixedMemoryOutputStream(void* buffer, uint64_t capacity);

    void close() override {}
    void flush() override {}
    // 0 up to the length written (inclusive); else InvalidArgument.
    void seek(int position) override;
    // Throws Overflow beyond 2^31 - 1.
    int tell() override;
    // A write that does not fit throws Overflow and writes nothing.
    void write(const void* data, int length) override;
    void seek64(int64_t position) override;
    int64_t tell64() override;

    // Back to position and length 0; buffer and capacity stay.
    void clear();
    unsigned char* getBuffer() const { return mBuffer; }
    uint64_t getLength() const { return mLength; }

private:
    void setPosition(int64_t position, const char* method);

    unsigned char* mBuffer;
    uint64_t mPosition;
    uint64_t mLength;
    uint64_t mCapacity;
};

}  // namespace de::quorvel::nubex
