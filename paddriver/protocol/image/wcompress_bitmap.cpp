// WCompress::loadBitmap: a BMP file in the display's layout.
#include "paddriver/protocol/image/wcompress.h"

#include "foundation/base/exception.h"
#include "foundation/stream/data_input_stream.h"
#include "foundation/stream/memory_input_stream.h"
#include "paddriver/protocol/image/bmp_image.h"
#include "utility/lprintf.h"

using de::quorvel::nubex::DataInputStream;
using de::quorvel::nubex::MemoryInputStream;
using de::quorvel::nubex::Exception;

namespace {

// The width that marks a colour display; loadBitmap compares it with mWidth, and a display of
// another width accepts 1-bit files only.
constexpr int kColourDisplayWidth = 800;
constexpr uint32_t kBitFields = 3;

uint16_t rgb565(uint32_t r, uint32_t g, uint32_t b)
{
    return uint16_t((r & 0xF8) << 8 | (g & 0xFC) << 3 | b >> 3);
}

// X1R5G5B5 to RGB565; the sixth green bit repeats the top one.
uint16_t rgb565From555(uint32_t pixel)
{
    // Worked example: 0x4210 splits into 16, 16 and 16. Green widens to 16 << 1 | 16 >> 4 = 33, so
    // the result is 0x8000 | 0x0420 | 0x0010 = 0x8430. Repeating the top bit maps full green 31 to
    // 63, where a plain shift would stop at 62.
    const uint32_t r5 = (pixel >> 10) & 0x1F;
    const uint32_t g5 = (pixel >> 5) & 0x1F;
    const uint32_t b5 = pixel & 0x1F;
    return uint16_t(r5 << 11 | (g5 << 1 | g5 >> 4) << 5 | b5);
}

// The red, green and blue masks of a bit-fields bitmap are the ones its depth
// implies without them (5-5-5 and 8-8-8).
bool hasStandardMasks(const uint8_t* data, int length, int bits)
{
    try {
        MemoryInputStream source(data, size_t(length));
        DataInputStream in(source);
        // The masks begin after the 14-byte file header and the first 40 bytes of the info header,
        // at byte 54.
        source.seek(14 + 40);
        const uint32_t red = in.readUInt32();
        const uint32_t green = in.readUInt32();
        const uint32_t blue = in.readUInt32();
        if (bits == 16) {
            return red == 0x7C00 && green == 0x03E0 && blue == 0x001F;
        }
        return red == 0x00FF0000 && green == 0x0000FF00 && blue == 0x000000FF;
    } catch (const Exception&) {
        // A file too short to hold the three masks counts as having other masks, so it is refused
        // and no exception leaves loadBitmap.
        return false;
    }
}

bool isSupported(const BmpImage& bitmap, const uint8_t* data, int length)
{
    const int bits = bitmap.getBitCount();
    if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) {
        return false;
    }
    const uint32_t compression = bitmap.getCompression();
    return compression == 0 ||
           (compression == kBitFields && (bits == 16 || bits == 32) && hasStandardMasks(data, length, bits));
}

}  // namespace

int WCompress::loadBitmap(const uint8_t* data, int length)
{
    // The checks come before the first change to the members, so a refused file leaves the image
    // loaded earlier as it was.
    BmpImage bitmap(data, length, 1);
    if (bitmap.getState() != BmpImage::kComplete) {
        lprintf(3, "%s(%p, %d): invalid bitmap\n", "WCompress::loadBitmap", data, length);
        return -1;
    }
    if (bitmap.getWidth() != mWidth || bitmap.getHeight() != mHeight) {
        lprintf(3, "%s(%p, %d): wrong image, size %u X %u\n", "WCompress::loadBitmap", data, length,
                unsigned(bitmap.getWidth()), unsigned(bitmap.getHeight()));
        return -1;
    }
    const int bits = bitmap.getBitCount();
    // BMP rows are padded to a multiple of four bytes: 40 pixels of 1 bit need 5 bytes but take
    // (40 + 31) / 32 * 4 = 8.
    const uint64_t stride = (uint64_t(mWidth) * uint64_t(bits) + 31) / 32 * 4;
    // The row loops below read through plain pointers with no check of their own, so the last row
    // must be shown to end within length here. The 64-bit sum keeps a large offset from wrapping.
    if (!isSupported(bitmap, data, length) ||
        uint64_t(bitmap.getPixelOffset()) + stride * uint64_t(mHeight) > uint64_t(length)) {
        lprintf(3, "%s(%p, %d): unsupported bitmap, %d bits per pixel, compression %u\n", "WCompress::loadBitmap",
                data, length, bits, bitmap.getCompression());
        return -1;
    }
    const uint8_t* pixels = data + bitmap.getPixelOffset();
    const bool topDown = bitmap.isTopDown();

    if (mWidth == kColourDisplayWidth && bits != 1) {
        mColour = true;
        mImageData.assign(size_t(mWidth) * size_t(mHeight) * 2, '\0');
        for (int i = 0; i < mHeight; ++i) {
            const uint8_t* row = pixels + stride * uint64_t(i);
            // Colour data is kept top row first, so row 0 of a bottom-up file goes to the last
            // place.
            char* out = &mImageData[size_t(topDown ? i : mHeight - 1 - i) * size_t(mWidth) * 2];
            for (int x = 0; x < mWidth; ++x) {
                uint16_t pixel;
                if (bits <= 8) {
                    const int bit = x * bits;
                    // The leftmost pixel sits in the high bits. With 4 bits, x = 0 shifts by 4 and
                    // x = 1 by 0; with 8 bits the shift is 0 throughout.
                    const unsigned index = (row[bit / 8] >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
                    const uint32_t colour = bitmap.getPaletteEntry(index);
                    pixel = rgb565(colour >> 16 & 0xFF, colour >> 8 & 0xFF, colour & 0xFF);
                } else if (bits == 16) {
                    pixel = rgb565From555(uint32_t(row[2 * x]) | uint32_t(row[2 * x + 1]) << 8);
                } else {
                    // Pixels are stored blue, green, red; the fourth byte of a 32-bit pixel is
                    // stepped over and never read.
                    const uint8_t* bgr = row + x * (bits / 8);
                    pixel = rgb565(bgr[2], bgr[1], bgr[0]);
                }
                out[2 * x] = char(pixel >> 8);
                out[2 * x + 1] = char(pixel & 0xFF);
            }
        }
        return 0;
    }

    if (bits != 1) {
        lprintf(3, "%s(%p, %d): not a monochrome image, %d bits per pixel\n", "WCompress::loadBitmap", data,
                length, bits);
        return -1;
    }
    mColour = false;
    // Rows bottom row first, whatever order the file keeps them in.
    const size_t rowBytes = size_t(monochromeRowBytes());
    mImageData.clear();
    mImageData.reserve(rowBytes * size_t(mHeight));
    for (int i = 0; i < mHeight; ++i) {
        const uint8_t* row = pixels + stride * uint64_t(topDown ? mHeight - 1 - i : i);
        mImageData.append(reinterpret_cast<const char*>(row), rowBytes);
    }
    const uint32_t colour0 = bitmap.getPaletteEntry(0);
    const uint32_t colour1 = bitmap.getPaletteEntry(1);
    // A set bit must stand for the larger palette value. When entry 0 is the larger, the bits are
    // flipped; equal entries leave them alone.
    if (colour1 < colour0) {
        for (char& byte : mImageData) {
            byte = char(~byte);
        }
        lprintf(4, "%s(): invert data Col0 (%x) > Col1(%x)\n", "WCompress::loadBitmap", colour0, colour1);
    } else {
        lprintf(4, "%s(): dont invert data Col0 (%x) <= Col1(%x)\n", "WCompress::loadBitmap", colour0, colour1);
    }
    return 0;
}
