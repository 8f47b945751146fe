#pragma once
// A decoder of the display's run-length code, written from the code's rules
// alone, to check what the coder produces.
#include <cstdint>
#include <optional>
#include <vector>

// The image of size bytes that the code describes, or nothing when the code
// is malformed or describes more than size bytes.
std::optional<std::vector<uint8_t>> decodeRle(const std::vector<uint8_t>& code, uint32_t size);
