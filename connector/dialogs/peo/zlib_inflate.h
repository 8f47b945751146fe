#pragma once
// Decompression of zlib streams that come from a page: bounded, so that a
// small stream cannot make the service allocate without limit.
#include <cstddef>
#include <string>

namespace peo {

// The largest output inflateZlib produces.
constexpr size_t kMaxInflatedSize = size_t(64) << 20;

// Inflates one complete zlib stream (bytes after its end are ignored) into
// output. False when the data is no complete zlib stream (an empty input
// included) or would inflate to more than limit bytes.
bool inflateZlib(const void* data, size_t length, std::string* output, size_t limit = kMaxInflatedSize);

}  // namespace peo
