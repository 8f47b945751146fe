#pragma once
// The ICA driver's short byte dump.
#include <cstddef>
#include <cstdint>

namespace zerr {

// From level 5: up to 8 bytes as dumpBytes writes them; longer data as one
// line of the label, the first 8 bytes and "...".
void dumpBytesShort(const uint8_t* data, size_t length, const char* label);

}  // namespace zerr
