#pragma once
// Decoder of the pad's run-length code for monochrome images: runs of
// alternating bits (0x00..0xC0, continuation 0xC1), literal blocks
// (0xC2..0xFE) and back references (0xFF, gap, length - 3).
#include <cstddef>

#include "padsim/bytes.h"

namespace harvox::padsim {

// Decodes code into exactly size bytes; the bits after the last code are 0.
// False when the code is cut off, refers before the start of the image, or
// yields more than size bytes.
bool decodeRunLength(const Bytes& code, size_t size, Bytes& out);

}  // namespace harvox::padsim
