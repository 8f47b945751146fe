#pragma once
// Matching colours against a palette.
#include <cstdint>

namespace de::quorvel::nubex::palette {

// The index of the palette entry nearest to colour (0xAARRGGBB). Entries are
// examined from the last to the first: an equal entry, or one with alpha 0
// when the colour has alpha 0 too, is taken at once; otherwise the smallest
// 64·dA² + dR² + dG² + dB² wins, the highest index among equals. An empty
// palette gives 0.
unsigned nearestIndex(const uint32_t* palette, unsigned count, uint32_t colour);

}  // namespace de::quorvel::nubex::palette
