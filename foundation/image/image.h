#pragma once
// Raster images over the FreeImage library: decoding BMP, GIF, JPEG, PNG and
// TIFF data held in memory, blank images, colour-depth conversion, rescaling,
// rotation, pasting with blending, and encoding into a memory block.
//
// Operations never throw: they return false (or null) and leave an English
// error text in the image, read with getErrorText().
#include <cstddef>
#include <cstdint>
#include <memory>

#include "foundation/base/non_copyable.h"

namespace de::quorvel::nubex {

class ImageBase : private NonCopyable {
public:
    virtual ~ImageBase() = default;
};

class Image : public ImageBase {
public:
    // The most pixels an image may have when it is decoded, allocated or
    // rescaled (8192 × 8192).
    static constexpr uint64_t kMaxPixels = uint64_t(1) << 26;

    Image();
    ~Image() override;

    // Decodes an image held in memory; the format is detected from the data.
    // Data in a format outside the five is never decoded ("unsupported image
    // format"), nor an image of more than kMaxPixels ("invalid argument").
    bool load(const void* data, size_t size);

    // Encodes the image. format: 2 BMP, 3 PNG, 4 JPEG, 5 TIFF, 6 GIF, 0 the
    // format it was loaded from. Returns a block from malloc (free it with
    // freeMemory) and its size, or null.
    void* save(int format, unsigned options, uint64_t* size);

    // Replaces the image by a blank one of 1, 8, 24 or 32 bits per pixel;
    // a non-zero fill colour (0xAARRGGBB; a grey level at 8 bits, white at
    // 1 bit) is applied to every pixel. At most kMaxPixels.
    bool allocate(int width, int height, int bitsPerPixel, int fill);

    // filter: 0 box, 1 bilinear, 2 B-spline, 3 bicubic, 4 Catmull-Rom,
    // 5 Lanczos. At most kMaxPixels.
    bool rescale(int width, int height, int filter);

    // angle in degrees, -3600 to 3600; background 0xAARRGGBB (a palette
    // index at 8 bits per pixel).
    bool rotate(double angle, int background);

    // Copies source into this image with its top-left pixel at (x, y),
    // clipped to this image. mode: 0 copy, 1 alpha, 2 darker. options: 0 the
    // source's colours must be in this image's palette, 1 a palettised image
    // may become true colour, 2 the source's colours are mapped onto the
    // palette.
    bool paste(int x, int y, const Image& source, int mode, unsigned options);

    // 24 or 32.
    bool convertTo(int bitsPerPixel);

    // A new image with a copy of the bitmap, or null.
    std::unique_ptr<Image> clone();

    unsigned getWidth() const;
    unsigned getHeight() const;
    const char* getErrorText() const;

    // Frees a block returned by save.
    static void freeMemory(void* block);

    struct Impl;

private:
    std::unique_ptr<Impl> mImpl;
};

}  // namespace de::quorvel::nubex
