#pragma once
// Run-length coder of monochrome images for the pad's display (image code
// 255). Codes, each starting with one byte b:
//   0..192    run: b bits of the colour opposite to the previous run code's
//             (0 before the first run code); b = 0 only switches the colour
//   193       continuation: 192 more bits of the previous run code's colour
//   194..254  literal: the next b - 193 bytes as they are
//   255 G L   back reference: L + 3 bytes equal to those ending G bytes back
// Literals and back references keep the colour. A stretch of run codes covers
// whole bytes; trailing zero bits of such a stretch are left out.
#include <cstdint>
#include <vector>

// Codes rows * (bitsPerRow / 8) bytes of data into output, which is emptied
// first. False, with output untouched, when bitsPerRow is not a positive
// multiple of 8, rows is not positive, data is null or the image has 2^28
// bytes or more.
bool kvrle_encode(std::vector<uint8_t>& output, const uint8_t* data, int bitsPerRow, int rows);
