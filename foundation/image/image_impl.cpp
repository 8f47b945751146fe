/*
 * Manages the lifetime of the library objects behind one Image and the error text its operations
 * leave. The check methods return false with the text already set, so callers can return their
 * result directly. Depth, colour count and palette are read from the bitmap, so they need a loaded
 * one.
 */
#include "foundation/image/image_impl.h"

#include <cstdlib>

namespace de::quorvel::nubex {

using freeimage::api;

void Image::Impl::release()
{
    if (bitmap != nullptr) {
        api().FreeImage_Unload(bitmap);
        bitmap = nullptr;
    }
    // The stream reads from dataCopy, so it must be closed before that memory is freed.
    if (stream != nullptr) {
        api().FreeImage_CloseMemory(stream);
        stream = nullptr;
    }
    std::free(dataCopy);
    dataCopy = nullptr;
    format = imageformat::kUnknown;
    bitsPerPixel = 0;
    colorsUsed = 0;
    cmyk = false;
}

void Image::Impl::replaceBitmap(FIBITMAP* newBitmap)
{
    // The old bitmap is unloaded first, so newBitmap must be a different one.
    api().FreeImage_Unload(bitmap);
    bitmap = newBitmap;
    recordDepth();
}

void Image::Impl::recordDepth()
{
    bitsPerPixel = api().FreeImage_GetBPP(bitmap);
    colorsUsed = api().FreeImage_GetColorsUsed(bitmap);
}

bool Image::Impl::fail(const char* text)
{
    errorText = text;
    return false;
}

bool Image::Impl::hasBitmap()
{
    return bitmap != nullptr || fail("no image loaded");
}

bool Image::Impl::hasEditableBitmap()
{
    return hasBitmap() && (!cmyk || fail("not implemented for CMYK"));
}

bool Image::Impl::failCall(const char* function)
{
    // A message the library left during the operation is more specific and is kept.
    if (errorText.empty()) {
        errorText = std::string(function) + " failed";
    }
    return false;
}

void readPalette(FIBITMAP* bitmap, uint32_t colors[256])
{
    const RGBQUAD* palette = api().FreeImage_GetPalette(bitmap);
    const BYTE* alpha = api().FreeImage_GetTransparencyTable(bitmap);
    // Without a palette the count is 0, and all 256 entries become 0.
    const unsigned count = palette != nullptr ? api().FreeImage_GetColorsUsed(bitmap) : 0;
    for (unsigned i = 0; i < 256; ++i) {
        if (i >= count) {
            colors[i] = 0;
            continue;
        }
        const uint32_t a = alpha != nullptr ? alpha[i] : 0xFFu;
        colors[i] = (a << 24) | (uint32_t(palette[i].rgbRed) << 16) | (uint32_t(palette[i].rgbGreen) << 8) |
                    palette[i].rgbBlue;
    }
}

}  // namespace de::quorvel::nubex
