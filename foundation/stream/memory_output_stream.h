#pragma once
// Output stream into a growing heap buffer that the stream owns. The length
// is the high-water mark of all writes; the position may be moved back below
// it to overwrite.
#include <cstdint>

#include "foundation/base/non_copyable.h"
#include "foundation/stream/output_stream.h"

namespace de::quorvel::nubex {

class MemoryOutputStream : public OutputStream, private NonCopyable {
public:
    MemoryOutputStream();
    ~MemoryOutputStream() override;

    // The buffer (null while nothing was stored); it stays owned by the stream
    // and moves when the stream grows.
    const unsigned char* getData() const { return mBuffer; }
    int64_t getLength() const { return mLength; }
    int64_t getCapacity() const { return mCapacity; }

    // Back to position and length 0; the buffer stays for reuse.
    void clear();

    void close() override {}
    void flush() override {}
    // 0 up to the length (inclusive); anything else throws InvalidArgument.
    void seek(int position) override;
    // Throws Overflow beyond 2^31 - 1.
    int tell() override;
    // Overwrites at the position and grows the buffer geometrically from 16
    // bytes; throws Overflow when the end would pass 2^63 - 1.
    void write(const void* data, int length) override;
    void seek64(int64_t position) override;
    int64_t tell64() override;

private:
    void setPosition(int64_t position, const char* method);
    void reserve(int64_t needed);

    unsigned char* mBuffer;
    int64_t mPosition;
    int64_t mLength;
    int64_t mCapacity;
};

}  // namespace de::quorvel::nubex
