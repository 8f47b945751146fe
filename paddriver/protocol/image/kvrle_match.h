#pragma once
// The back-reference search of the run-length coder.
#include <cstdint>

struct RleMatch {
    uint32_t length = 0;  // 0: none; else 3..258
    uint32_t gap = 0;     // 0..255: bytes between the source's end and f
};

// The longest string from byte f on that equals one starting at most 513
// bytes back and ending at most 255 bytes before f (any gap while f < 255),
// 3 to 258 bytes long and within the n bytes; the earliest source wins a tie.
RleMatch findRleMatch(const uint8_t* data, uint32_t n, uint32_t f);
