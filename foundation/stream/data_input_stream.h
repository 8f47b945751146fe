#pragma once
// DataInput over a source stream: the typed reads move the source's
// position, so they mix with seek and tell on the source.
#include "foundation/stream/data_input.h"
#include "foundation/stream/filter_input_stream.h"

namespace de::quorvel::nubex {

class DataInputStream : public FilterInputStream, public DataInput {
public:
    explicit DataInputStream(InputStream& source) : FilterInputStream(source) {}

    int avail() override;

    uint8_t readUInt8() override;
    uint16_t readUInt16() override;
    int16_t readInt16() override;
    uint32_t readUInt32() override;
    int32_t readInt32() override;
    // One read of the whole length; a shorter answer throws Eof (no retry).
    int readFully(void* buffer, int length) override;
    // A length above 0x0FFFFFFF throws Overflow before anything is read.
    std::string& readString(std::string& output) override;
    uint32_t readUInt24() override;
    int32_t readInt24() override;
    uint64_t readUInt64() override;
    int64_t readInt64() override;

private:
    // The next count (at most 4) bytes, lowest first.
    uint32_t readLittleEndian(int count);
};

}  // namespace de::quorvel::nubex
