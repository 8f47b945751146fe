#pragma once
// Forwarding base of the streams that read through a source stream. The
// source is not owned and is never closed by the filter.
#include <cstdint>

#include "foundation/stream/input_stream.h"

namespace de::quorvel::nubex {

class FilterInputStream : public InputStream {
public:
    explicit FilterInputStream(InputStream& source) : mSource(&source) {}
    // Leaves the source alone.
    ~FilterInputStream() override = default;

    int read(void* buffer, int length) override;
    // Does nothing: the source stays open.
    void close() override {}
    void seek(int position) override;
    int tell() override;
    void seek64(int64_t position) override;
    int64_t tell64() override;

protected:
    InputStream& source() { return *mSource; }

private:
    InputStream* mSource;
};

}  // namespace de::quorvel::nubex
