#pragma once
// Monochrome test images in the display's layout: rows of (width + 7) / 8
// bytes, most significant bit first, a set bit bright (white).
#include <cstdint>
#include <vector>

std::vector<uint8_t> whiteImage(int width, int height);
// Random bits from a fixed seed.
std::vector<uint8_t> noiseImage(int width, int height, uint32_t seed = 1);
// Squares of side pixels, black in the top-left corner.
std::vector<uint8_t> checkerboardImage(int width, int height, int side);
// A white dialog: a frame, lines of glyph-like marks and two framed buttons.
std::vector<uint8_t> dialogImage(int width, int height);
