#pragma once
// Abstract synchronous byte source: a call either completes or throws.
#include <cstdint>

namespace de::quorvel::nubex {

class InputStream {
public:
    virtual ~InputStream() = default;

    // Reads up to length bytes into buffer and returns how many were read; 0
    // at the end of the data. A negative length throws InvalidArgument.
    virtual int read(void* buffer, int length) = 0;
    virtual void close() = 0;
    virtual void seek(int position) = 0;
    virtual int tell() = 0;
    // Bytes that can be read without waiting.
    virtual int avail() = 0;
    // Both throw NotImplemented unless a stream can position beyond 32 bits.
    virtual void seek64(int64_t position);
    virtual int64_t tell64();
};

}  // namespace de::quorvel::nubex
