/*
 * Checks Image::save by giving its bytes to independent readers: ImageMagick, tiffinfo and a small
 * PNG chunk walker that looks at the zlib header. The formats used are 2 for BMP, 3 for PNG, 4 for
 * JPEG, 5 for TIFF and 6 for GIF. The options hold flags in the low bits and, when a flag asks for
 * it, a quality or compression value in a higher byte. Where the encoding is lossless, the decoded
 * pixels are also compared with the picture that went in.
 */
#include <gtest/gtest.h>

#include <string>

#include "foundation/image/image.h"
#include "foundation/image/testing/image_test_support.h"

namespace {

using de::quorvel::nubex::Image;
using namespace imagetest;

// Test pictures of each depth, with their colours as 0xAARRGGBB.
Bitmap picture(int bits)
{
    // With a width of 9 the rows need padding at each depth: 2 bytes at 1 bit, 9 at 8 bits and 27
    // at 24 bits, each rounded up to a multiple of 4.
    const int w = 9;
    const int h = 5;
    switch (bits) {
    case 1:
        return makeBitmap(w, h, 1, {0x000000, 0xFFFFFF}, [](int x, int y) { return uint32_t((x + y) % 3 == 0); });
    case 8:
        // The largest index is 8 * 25 + 4 * 3 = 212, inside the 256 entries.
        return makeBitmap(w, h, 8, greyPalette(), [](int x, int y) { return uint32_t(x * 25 + y * 3); });
    default:
        return makeBitmap(w, h, 24, {}, [](int x, int y) {
            // Red reaches 224, green 240, and blue falls from 255 to 95, so no channel spills into
            // its neighbour.
            return 0xFF000000u | uint32_t(x * 28) << 16 | uint32_t(y * 60) << 8 | uint32_t(255 - x * 20);
        });
    }
}

std::vector<uint32_t> colours(const Bitmap& b)
{
    std::vector<uint32_t> out;
    for (uint32_t v : b.pixels) {
        // Palette entries are stored without alpha, so it is added here to match what magickPixels
        // returns for opaque pixels.
        out.push_back(b.bits <= 8 ? 0xFF000000u | b.palette[v] : v);
    }
    return out;
}

// The zlib stream of the first IDAT chunk: its level class (FLEVEL, 0 to 3)
// and whether its first block is stored uncompressed.
struct Deflate {
    // Stays -1 when no IDAT chunk is found, which matches no expected level, so an empty or broken
    // file fails the test.
    int level = -1;
    bool stored = false;
};

Deflate pngDeflate(const Bytes& png)
{
    Deflate d;
    // Chunks start after the 8-byte signature. Each has a 4-byte big-endian length, a 4-byte type,
    // the data and a 4-byte CRC, hence steps of 12 + length.
    for (size_t i = 8; i + 12 <= png.size();) {
        const size_t length = (size_t(png[i]) << 24) | (size_t(png[i + 1]) << 16) | (size_t(png[i + 2]) << 8) | png[i + 3];
        if (std::string(png.begin() + long(i) + 4, png.begin() + long(i) + 8) == "IDAT" && i + 11 < png.size()) {
            // The chunk data starts at i + 8 with the two zlib header bytes; the top two bits of
            // the second are FLEVEL.
            d.level = png[i + 9] >> 6;
            // The first deflate block follows. Bit 0 marks the last block and bits 1 and 2 give
            // the block type, 0 meaning stored.
            d.stored = (png[i + 10] & 6) == 0;
            return d;
        }
        i += 12 + length;
    }
    return d;
}

struct SaveCase {
    int bits;
    int format;
    unsigned options;
    const char* magick;  // identify: format|compression|quality|interlace
};

TEST(ImageSave, OptionsReachTheEncoders)
{
    // For BMP and PNG flag 0x2 brings the top byte into play, for JPEG flag 0x4 the byte below it:
    // 0x00, 0x40 and 0xFF come out as quality 1, 26 and 100, and without the flag it is 75. Flag
    // 0x1 asks for interlacing.
    const SaveCase cases[] = {
        {24, 2, 0, "BMP3|None|"},
        {24, 2, 0x01000002, "BMP3|None|"},  // the encoder compresses 8-bit images only
        {8, 2, 0x2, "BMP3|None|"},
        {8, 2, 0x01000002, "BMP3|RLE|"},
        {8, 6, 0, "GIF|LZW|"},
        {1, 6, 0, "GIF|LZW|"},
        {24, 3, 0, "PNG|Zip|"},
        {24, 3, 0x1, "PNG|Zip|"},
        {8, 3, 0xFF000002, "PNG|Zip|"},
        {24, 3, 0xFF000003, "PNG|Zip|"},
        {24, 4, 0, "JPEG|JPEG|75|None"},
        {24, 4, 0x1, "JPEG|JPEG|75|JPEG"},
        {24, 4, 0x00400004, "JPEG|JPEG|26|None"},
        {24, 4, 0x00FF0004, "JPEG|JPEG|100|None"},
        {24, 4, 0x4, "JPEG|JPEG|1|None"},
        {8, 4, 0x00400005, "JPEG|JPEG|26|JPEG"},
    };
    for (const SaveCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.bits) + " bits, format " + std::to_string(c.format) + ", options " +
                     std::to_string(c.options));
        const Bitmap source = picture(c.bits);
        Image image;
        loadInto(image, encodeBmp(source));
        const Bytes bytes = saved(image, c.format, c.options);
        ASSERT_FALSE(bytes.empty()) << image.getErrorText();
        EXPECT_STREQ(image.getErrorText(), "");
        const std::string what = identify(bytes, "%m|%C|%Q|%[interlace]");
        // Only the beginning is compared, so a row can leave out the quality and interlace fields.
        EXPECT_EQ(what.substr(0, std::string(c.magick).size()), c.magick) << what;
        if (c.format != 4) {  // lossless: ImageMagick sees the same pixels
            EXPECT_EQ(magickPixels(bytes), colours(source));
        }
        if (c.format == 3) {
            EXPECT_EQ(identify(bytes, "%[interlace]"), c.options & 1 ? "PNG" : "None");
        }
    }
}

TEST(ImageSave, PngCompressionLevels)
{
    // zlib writes FLEVEL 0 for levels 0 and 1, 1 for 2 to 5, 2 for 6 and 3 for 7 to 9, so levels 0
    // and 1 differ only in the stored block. A top byte of 0 means no compression and does not
    // follow the formula, which would give 1.
    const struct {
        unsigned options;
        int level;
        bool stored;
    } cases[] = {
        {0, 2, false},           // the library's default, 6
        {0x2, 0, true},          // no compression
        {0x01000002, 0, false},  // (1 + 16) / 32 + 1 = 1
        {0x10000002, 1, false},  // (16 + 16) / 32 + 1 = 2
        {0x80000002, 1, false},  // (128 + 16) / 32 + 1 = 5
        {0xC0000002, 3, false},  // 7
        {0xFF000002, 3, false},  // 9
    };
    Image image;
    loadInto(image, encodeBmp(picture(24)));
    for (const auto& c : cases) {
        const Bytes png = saved(image, 3, c.options);
        const Deflate d = pngDeflate(png);
        EXPECT_EQ(d.level, c.level) << c.options;
        EXPECT_EQ(d.stored, c.stored) << c.options;
    }
}

TEST(ImageSave, TiffCompressions)
{
    // The hexadecimal digit at 0x1000 selects the scheme. The CCITT fax schemes are for black and
    // white only, so those rows use the 1-bit picture.
    const struct {
        int bits;
        unsigned options;
        const char* scheme;
    } cases[] = {
        {24, 0x0000, "LZW"},       {24, 0x1000, "None"},     {24, 0x2000, "PackBits"},
        {1, 0x3000, "CCITT Group 3"}, {1, 0x4000, "CCITT Group 4"}, {24, 0x5000, "Deflate"},
        {8, 0x6000, "AdobeDeflate"},  {24, 0x7000, "LZW"},        {24, 0x8000, "JPEG"},
    };
    TempFolder folder;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options);
        const Bitmap source = picture(c.bits);
        Image image;
        loadInto(image, encodeBmp(source));
        const Bytes tiff = saved(image, 5, c.options);
        ASSERT_FALSE(tiff.empty()) << image.getErrorText();
        writeFile(folder.file("t.tif"), tiff);
        const std::string info = run("tiffinfo " + folder.file("t.tif") + " 2>/dev/null");
        // The line break makes the whole scheme name match, not just its beginning.
        EXPECT_NE(info.find(std::string("Compression Scheme: ") + c.scheme + "\n"), std::string::npos) << info;
        // JPEG is lossy, so its pixels would not be equal.
        if (c.options != 0x8000) {
            EXPECT_EQ(magickPixels(tiff), colours(source));
        }
    }
}

TEST(ImageSave, CmykStaysCmykInTiff)
{
    Image image;
    loadInto(image, magick("-size 6x4 xc:orange -colorspace CMYK", "jpg"));
    const Bytes tiff = saved(image, 5, 0x1000);
    ASSERT_FALSE(tiff.empty()) << image.getErrorText();
    TempFolder folder;
    writeFile(folder.file("c.tif"), tiff);
    const std::string info = run("tiffinfo " + folder.file("c.tif") + " 2>/dev/null");
    // Separated is the TIFF term for ink-based colour such as CMYK.
    EXPECT_NE(info.find("Photometric Interpretation: separated"), std::string::npos) << info;
    EXPECT_EQ(identify(tiff, "%[colorspace]"), "CMYK");
}

TEST(ImageSave, PaletteTransparencyIsWrittenOnlyWhenPresent)
{
    Image opaque;
    ASSERT_TRUE(opaque.allocate(3, 2, 8, 0x40));
    const Bytes plain = saved(opaque, 3, 0);
    EXPECT_EQ(identify(plain, "%A"), "False");
    // The fill value is an index here, and index 0x40 of the new image's palette shows as the grey
    // 0x404040.
    EXPECT_EQ(magickPixels(plain), std::vector<uint32_t>(6, 0xFF404040u));

    Image transparent;
    loadInto(transparent, magick("-size 1x1 xc:none -size 1x1 xc:black +append", "png8"));
    const Bytes kept = saved(transparent, 3, 0);
    EXPECT_EQ(identify(kept, "%A"), "True");
    EXPECT_EQ(magickPixels(kept), (std::vector<uint32_t>{0x00000000, 0xFF000000}));
}

TEST(ImageSave, RefusedRequests)
{
    Image empty;
    // Starts at a value other than 0, so the check below proves that a failed save resets it.
    uint64_t size = 7;
    EXPECT_EQ(empty.save(3, 0, &size), nullptr);
    EXPECT_EQ(size, 0u);
    EXPECT_STREQ(empty.getErrorText(), "no image loaded");

    Image image;
    ASSERT_TRUE(image.allocate(4, 4, 24, 0x123456));
    // A value byte without its flag is refused like an unknown flag: 0x00010000 lacks 0x4, and
    // 0x01000004 fills the top byte without 0x2. For TIFF, 0x9000 lies beyond the last scheme,
    // 0x8000.
    const struct {
        int format;
        unsigned options;
        const char* error;
    } cases[] = {
        {0, 0, "unknown image format"},  // allocated images have no format of their own
        {1, 0, "unknown image format"},   {7, 0, "unknown image format"},   {3, 0x8, "invalid argument"},
        {3, 0x800, "invalid argument"},   {5, 0x9000, "invalid argument"},  {4, 0x00010000, "invalid argument"},
        {4, 0x01000004, "invalid argument"}, {3, 0x00010002, "invalid argument"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(image.save(c.format, c.options, &size), nullptr);
        EXPECT_STREQ(image.getErrorText(), c.error) << c.format << " " << c.options;
    }
    // The library's own message stands in place of "... failed".
    ASSERT_TRUE(image.convertTo(32));
    EXPECT_EQ(image.save(6, 0, &size), nullptr);
    EXPECT_STREQ(image.getErrorText(), "Only 1, 4, or 8 bpp images supported");
}

}  // namespace
