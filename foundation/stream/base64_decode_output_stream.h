#pragma once
// Filter stream that decodes the Base64 text written to it into its target,
// through a 128-byte buffer. Errors throw Base64DecoderError; close() checks
// that the text ended properly. The target is neither flushed nor closed.
#include <memory>

#include "foundation/base/non_copyable.h"
#include "foundation/stream/filter_output_stream.h"

namespace de::quorvel::nubex {

class Base64DecodeOutputStream : public FilterOutputStream, private NonCopyable {
public:
    // flags as for Base64Decoder.
    Base64DecodeOutputStream(OutputStream* target, int flags);
    // Performs close; any failure there is dropped.
    ~Base64DecodeOutputStream() override;

    void write(const void* data, int length) override;
    void flush() override;
    void close() override;

private:
    struct Block;
    std::unique_ptr<Block> mBlock;
};

}  // namespace de::quorvel::nubex
