#pragma once
// Writes JsonValue trees as compact JSON text (no white space, members in
// insertion order) to an output stream. The text reaches the stream in
// pieces, all of it by the time write returns. The writer never flushes or
// closes the stream.
#include <memory>

#include "foundation/base/non_copyable.h"

namespace de::quorvel::nubex {

class JsonValue;
class OutputStream;

class JsonWriter : private NonCopyable {
public:
    // Flag: write every character outside ASCII as a \u escape.
    static constexpr unsigned kEscapeNonAscii = 1;

    // The stream must outlive the writer. Flags other than 0 and
    // kEscapeNonAscii throw InvalidArgument.
    JsonWriter(OutputStream& stream, unsigned flags);
    ~JsonWriter();

    // Writes the value's complete text. Two bare words (null, booleans,
    // numbers) written by two successive calls are separated by a blank.
    // Non-finite floats are written as null. A string that is not valid UTF-8
    // throws EncodingError; what was written before stays written.
    void write(const JsonValue& value);

private:
    struct State;
    std::unique_ptr<State> mState;
};

}  // namespace de::quorvel::nubex
