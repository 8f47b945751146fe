#pragma once
// Pictures for pads whose display shows only black and white: the driver of
// such a pad takes BMP files of 1 bit per pixel only, so a colour picture is
// turned into one before it goes to the pad.
#include <cstddef>
#include <cstdint>
#include <string>

namespace harvox::padaccess {

// A BMP file of 24 bits per pixel, uncompressed (as Image::save writes it),
// as a BMP file of 1 bit per pixel of the same size and row order: palette
// entry 0 black, entry 1 white, a pixel white when its luminance is at least
// half the scale. False (and out untouched) for anything else.
bool toMonochromeBitmap(const uint8_t* bmp, size_t length, std::string* out);

}  // namespace harvox::padaccess
