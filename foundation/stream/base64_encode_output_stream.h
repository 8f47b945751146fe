#pragma once
// Filter stream that Base64-encodes everything written to it into its
// target, through a 128-byte buffer. close() writes the final group and line
// end; the target is neither flushed nor closed.
#include <memory>

#include "foundation/base/non_copyable.h"
#include "foundation/stream/filter_output_stream.h"

namespace de::quorvel::nubex {

class Base64EncodeOutputStream : public FilterOutputStream, private NonCopyable {
public:
    // flags and lineLength as for Base64Encoder.
    Base64EncodeOutputStream(OutputStream* target, int flags, int lineLength);
    // Performs close; a failure there is dropped (call close first to see it).
    ~Base64EncodeOutputStream() override;

    void write(const void* data, int length) override;
    void flush() override;
    void close() override;

private:
    struct Block;
    std::unique_ptr<Block> mBlock;
};

}  // namespace de::quorvel::nubex
