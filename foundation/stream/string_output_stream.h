#pragma once
// Output stream that appends to a caller's string; the string must outlive
// the stream. It cannot position.
#include <string>

#include "foundation/base/non_copyable.h"
#include "foundation/stream/output_stream.h"

namespace de::quorvel::nubex {

class StringOutputStream : public OutputStream, private NonCopyable {
public:
    explicit StringOutputStream(std::string& target) : mTarget(&target) {}

    void close() override {}
    void flush() override {}
    // Both throw NotImplemented.
    void seek(int position) override;
    int tell() override;
    void write(const void* data, int length) override;

private:
    std::string* mTarget;
};

}  // namespace de::quorvel::nubex
