#pragma once
// The state of one Image, shared by the files that implement its operations.
#include <string>

#include "foundation/image/free_image_api.h"
#include "foundation/image/image.h"
#include "foundation/image/image_formats.h"

namespace de::quorvel::nubex {

// The palette of a bitmap as 0xAARRGGBB values, alpha from the transparency
// table; entries beyond the palette are 0.
void readPalette(FIBITMAP* bitmap, uint32_t colors[256]);

struct Image::Impl {
    std::string errorText;
    unsigned char* dataCopy = nullptr;  // the library's memory stream reads from it
    FIMEMORY* stream = nullptr;
    FIBITMAP* bitmap = nullptr;
    int format = imageformat::kUnknown;
    unsigned bitsPerPixel = 0;
    unsigned colorsUsed = 0;
    bool cmyk = false;

    ~Impl() { release(); }

    // Unloads the bitmap, closes the stream and frees the data copy.
    void release();

    // Takes over a new bitmap in place of the current one.
    void replaceBitmap(FIBITMAP* newBitmap);

    // Reads bits per pixel and colours used from the bitmap.
    void recordDepth();

    // Sets a fixed error text; false.
    bool fail(const char* text);

    // True with a bitmap, else false with "no image loaded".
    bool hasBitmap();

    // True with a bitmap that is not CMYK, else false with "no image loaded"
    // or "not implemented for CMYK".
    bool hasEditableBitmap();

    // "<function> failed", unless the library has left a message of its own
    // during this operation; false.
    bool failCall(const char* function);

    // The palette as 0xAARRGGBB values, alpha from the transparency table.
    void paletteColors(uint32_t colors[256]) const { readPalette(bitmap, colors); }
};


}  // namespace de::quorvel::nubex
