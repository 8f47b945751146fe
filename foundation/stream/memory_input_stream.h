#pragma once
// Input stream over bytes owned by the caller; they must outlive the stream.
#include <cstddef>
#include <cstdint>

#include "foundation/base/const_octets.h"
#include "foundation/base/non_copyable.h"
#include "foundation/stream/input_stream.h"

namespace de::quorvel::nubex {

class MemoryInputStream : public InputStream, private NonCopyable {
public:
    explicit MemoryInputStream(ConstOctets data);
    MemoryInputStream(const void* data, size_t length);

    // Reads the new bytes from position 0 on.
    void reset(const void* data, size_t length);
    void reset(ConstOctets data);

    int read(void* buffer, int length) override;
    // Forgets the data: the stream reads nothing afterwards.
    void close() override;
    // 0 up to the size (inclusive); anything else throws InvalidArgument.
    void seek(int position) override;
    // Throws Overflow beyond 2^31 - 1.
    int tell() override;
    // Bytes remaining, capped at 2^31 - 1.
    int avail() override;
    void seek64(int64_t position) override;
    int64_t tell64() override;
    // The bytes from the position to the end, left unread.
    ConstOctets unread() const;

private:
    void setPosition(int64_t position, const char* method);

    const unsigned char* mData;
    uint64_t mSize;
    uint64_t mPosition;
};

}  // namespace de::quorvel::nubex
