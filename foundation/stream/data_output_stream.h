#pragma once
// DataOutput over a target stream (not owned): every value is one write to
// the target.
#include "foundation/stream/data_output.h"
#include "foundation/stream/filter_output_stream.h"

namespace de::quorvel::nubex {

class DataOutputStream : public FilterOutputStream, public DataOutput {
public:
    explicit DataOutputStream(OutputStream& target) : FilterOutputStream(target) {}

    void writeUInt8(uint8_t value) override;
    void writeUInt16(uint16_t value) override;
    void writeInt16(int16_t value) override;
    void writeUInt32(uint32_t value) override;
    void writeInt32(int32_t value) override;
    // A string longer than 2^31 - 1 bytes throws Exception.
    void writeString(const std::string& text) override;
    void write(const void* data, int length) override;
    void writeUInt24(uint32_t value) override;
    void writeInt24(int32_t value) override;
    void writeUInt64(uint64_t value) override;
    void writeInt64(int64_t value) override;

private:
    // The lowest count bytes of the value, lowest first, in one write.
    void writeLittleEndian(uint32_t value, int count);
};

}  // namespace de::quorvel::nubex
