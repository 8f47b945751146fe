#pragma once
// Abstract synchronous byte sink: a call either completes or throws.
#include <cstdint>

namespace de::quorvel::nubex {

class OutputStream {
public:
    virtual ~OutputStream() = default;

    virtual void close() = 0;
    virtual void flush() = 0;
    virtual void seek(int position) = 0;
    virtual int tell() = 0;
    // Writes all length bytes; a negative length throws InvalidArgument.
    virtual void write(const void* data, int length) = 0;
    // Both throw NotImplemented unless a stream can position beyond 32 bits.
    virtual void seek64(int64_t position);
    virtual int64_t tell64();
};

}  // namespace de::quorvel::nubex
