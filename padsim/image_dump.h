#pragma once
// Writes what the display shows as a portable bitmap or pixmap.
#include <string>

#include "padsim/image_receiver.h"

namespace harvox::padsim {

// "<folder>/image-<number>.pbm" (binary PBM: a bright pad pixel is a 0 bit)
// or ".ppm" (binary, RGB565 widened with zero low bits). Returns the file
// name, or an empty text when it cannot be written.
std::string writeDisplayDump(const std::string& folder, int number, const DisplayImage& image);

}  // namespace harvox::padsim
