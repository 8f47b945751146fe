#pragma once
// Forwarding base of the streams that transform what is written to them
// before it reaches a target stream. The target is not owned and is never
// closed by the filter.
#include <cstdint>

#include "foundation/stream/output_stream.h"

namespace de::quorvel::nubex {

class FilterOutputStream : public OutputStream {
public:
    // Leaves the target alone.
    ~FilterOutputStream() override = default;

    // Flushes this stream (its own flush); the target stays open.
    void close() override;
    // These forward to the target: positions on a filter are the target's.
    void flush() override;
    void seek(int position) override;
    int tell() override;
    void write(const void* data, int length) override;
    void seek64(int64_t position) override;
    int64_t tell64() override;

protected:
    explicit FilterOutputStream(OutputStream& target) : mTarget(&target) {}

    OutputStream& target() { return *mTarget; }

    // For the destructors of subclasses whose destructor performs close: a
    // destructor must not throw, so a failure of that close is dropped here.
    // Callers that need to see such failures call close themselves first.
    void closeQuietly() noexcept;

private:
    OutputStream* mTarget;
};

}  // namespace de::quorvel::nubex
