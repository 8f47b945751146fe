/*
 * Tests the in-memory operations of Image: allocating, rescaling, rotating, converting and
 * cloning, along with the refusal of oversize files and of CMYK edits. Most tests build a small
 * picture, run one operation, then compare pixels read back through the support helpers or
 * properties reported by an external tool. Failures are checked by their exact error text, so
 * changing a message in the implementation breaks tests here. The last test covers how library
 * messages are routed when operations nest.
 */
#include <gtest/gtest.h>

#include <string>

#include "foundation/image/free_image_api.h"
#include "foundation/image/image.h"
#include "foundation/image/image_formats.h"
#include "foundation/image/testing/image_test_support.h"

namespace {

using de::quorvel::nubex::Image;
using namespace imagetest;

// Six distinct colours in a shape that is not square, so a mirrored row or swapped axes would show
// in the comparison.
Bitmap corners24()
{
    // 3 × 2: red, green, blue / white, black, grey.
    const uint32_t c[] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFFFF, 0xFF000000, 0xFF808080};
    return makeBitmap(3, 2, 24, {}, [&](int x, int y) { return c[y * 3 + x]; });
}

// A 1-bit fill counts as set when it is not zero, so 5 must come back as index 1. The 24-bit case
// passes no alpha and reads back opaque.
TEST(ImageAllocate, FillsEveryDepth)
{
    const struct {
        int bits;
        int fill;
        uint32_t pixel;  // as the BMP reader sees it
        size_t paletteSize;
    } cases[] = {
        {1, 0, 0, 2},        {1, 5, 1, 2},
        {8, 0x80, 0x80, 256}, {8, 0, 0, 256},
        {24, 0x123456, 0xFF123456, 0}, {32, int(0x80ABCDEF), 0x80ABCDEF, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bits);
        Image image;
        ASSERT_TRUE(image.allocate(10, 10, c.bits, c.fill)) << image.getErrorText();
        const Bitmap b = contents(image);
        EXPECT_EQ(b.bits, c.bits);
        EXPECT_EQ(b.palette.size(), c.paletteSize);
        if (c.paletteSize == 256) {
            EXPECT_EQ(b.palette, greyPalette());
        } else if (c.paletteSize == 2) {
            EXPECT_EQ(b.palette, (std::vector<uint32_t>{0x000000, 0xFFFFFF}));
        }
        EXPECT_EQ(b.pixels, std::vector<uint32_t>(100, c.pixel));
    }
}

TEST(ImageAllocate, RefusesBadSizesAndDepths)
{
    const int side = 1 << 13;  // 2^13 × 2^14 pixels lie above the limit of 2^26
    const struct {
        int width, height, bits;
    } cases[] = {{10, 10, 16}, {10, 10, 4}, {0, 10, 8}, {10, -1, 8}, {side, 2 * side, 8}};
    for (const auto& c : cases) {
        Image image;
        // Starting from a valid picture shows that a refused allocate also drops the old one: the
        // width must be 0 afterwards.
        ASSERT_TRUE(image.allocate(2, 2, 8, 0));
        EXPECT_FALSE(image.allocate(c.width, c.height, c.bits, 0));
        EXPECT_STREQ(image.getErrorText(), "invalid argument");
        EXPECT_EQ(image.getWidth(), 0u);
    }
    // One bit per pixel keeps this picture at about 8 MiB although its pixel count is exactly at
    // the limit.
    Image largest;
    EXPECT_TRUE(largest.allocate(side, side, 1, 0)) << largest.getErrorText();  // 2^26 exactly
}

// The bitwise CRC-32 that PNG chunks carry, lowest bit first. It is needed because a changed
// header would otherwise fail its checksum, and the test would not reach the size check.
uint32_t crc32(const unsigned char* data, size_t size)
{
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        for (int k = 0; k < 8; ++k) {
            // The subtraction gives all ones when the low bit is set and zero otherwise, so the
            // polynomial is applied without a branch.
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
        }
    }
    return ~crc;
}

// A PNG whose header announces width × height over the pixels of a 1 × 1
// picture.
Bytes pngAnnouncing(uint32_t width, uint32_t height)
{
    Bytes png = magick("-size 1x1 xc:red -depth 8", "png24");
    // Width sits at offset 16, after the 8-byte signature, 4-byte chunk length and 4-byte type.
    // Height follows at 20 and the checksum at 29. PNG numbers are big-endian, hence the byte
    // swaps.
    put32(png, 16, __builtin_bswap32(width));
    put32(png, 20, __builtin_bswap32(height));
    put32(png, 29, __builtin_bswap32(crc32(&png[12], 17)));  // over "IHDR" and its 13 bytes
    return png;
}

// Builds a GIF with one frame at the top left corner. The frame's data always holds one pixel,
// whatever sizes are announced, so the file stays tiny.
Bytes gifWith(uint16_t screenWidth, uint16_t screenHeight, uint16_t frameWidth, uint16_t frameHeight)
{
    // 0x80 announces a global table of two colours, black and white: 13 bytes of header plus 6 of
    // table put the frame at offset 19.
    Bytes g = {'G', 'I', 'F', '8', '9', 'a', 0, 0, 0, 0, 0x80, 0, 0, 0, 0, 0, 255, 255, 255};
    put16(g, 6, screenWidth);
    put16(g, 8, screenHeight);
    // The compressed bytes 0x4C 0x01 hold three 3-bit codes, read from the low bit up: 4 (clear),
    // 1 (the pixel) and 5 (end). The closing 0x3B is the trailer.
    const Bytes frame = {0x2C, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 2, 0x4C, 0x01, 0, 0x3B};
    const size_t at = g.size();
    g.insert(g.end(), frame.begin(), frame.end());
    put16(g, at + 5, frameWidth);
    put16(g, at + 7, frameHeight);
    return g;
}

// The PNG announces 10^10 pixels, more than 32 bits can count. In the third case the 1 × 1 screen
// passes the pixel limit, so only the check of the frame against the screen can refuse it.
TEST(ImageLoad, OversizeImagesAreRefusedBeforeDecoding)
{
    const struct {
        const char* what;
        Bytes data;
    } cases[] = {
        {"png", pngAnnouncing(100000, 100000)},
        {"gif screen", gifWith(30000, 30000, 1, 1)},
        {"gif frame outside the screen", gifWith(1, 1, 30000, 30000)},
    };
    for (const auto& c : cases) {
        Image image;
        EXPECT_FALSE(image.load(c.data.data(), c.data.size())) << c.what;
        EXPECT_STREQ(image.getErrorText(), "invalid argument") << c.what;
    }
    Image small;
    const Bytes gif = gifWith(2, 2, 1, 1);
    EXPECT_TRUE(small.load(gif.data(), gif.size())) << small.getErrorText();
    // The width is that of the screen, not of the 1 × 1 frame.
    EXPECT_EQ(small.getWidth(), 2u);
}

TEST(ImageRescale, EveryFilterScalesAndKeepsThePhysicalSize)
{
    for (int filter = 0; filter <= 5; ++filter) {
        SCOPED_TRACE(filter);
        Image image;
        loadInto(image, magick("-size 8x6 xc:'#336699' -units PixelsPerCentimeter -density 40x20", "png24"));
        ASSERT_TRUE(image.rescale(4, 9, filter)) << image.getErrorText();
        EXPECT_EQ(image.getWidth(), 4u);
        EXPECT_EQ(image.getHeight(), 9u);
        // Format code 3 is PNG, which stores the resolution per metre; the expected 2000 and 3000
        // read as 20 and 30 per centimetre.
        const Bytes png = saved(image, 3, 0);
        // 4000 dots per metre × 4 / 8 and 2000 × 9 / 6.
        EXPECT_EQ(identify(png, "%x %y"), "20 30");
        // In a picture of one colour every filter must reproduce that colour, so this holds for
        // all six.
        for (uint32_t p : magickPixels(png)) {
            EXPECT_EQ(p, 0xFF336699u);
        }
    }
}

TEST(ImageRescale, RefusedRequestsAndACleanStart)
{
    Image image;
    EXPECT_FALSE(image.rescale(2, 2, 0));
    EXPECT_STREQ(image.getErrorText(), "no image loaded");
    ASSERT_TRUE(image.allocate(4, 4, 24, 0));
    const struct {
        int width, height, filter;
        const char* error;
    } cases[] = {{-1, 2, 0, "invalid argument"}, {2, -1, 0, "invalid argument"}, {2, 2, 6, "invalid argument"},
                 {2, 2, -1, "invalid argument"}, {1 << 14, 1 << 13, 0, "invalid argument"},
                 {0, 2, 0, "FreeImage_Rescale failed"}};
    // 2^14 × 2^13 is 2^27 pixels, twice the limit. A width of 0 passes the argument checks and
    // fails only in the library, hence the different text. The picture must survive each failure
    // for the final rescale to work.
    for (const auto& c : cases) {
        EXPECT_FALSE(image.rescale(c.width, c.height, c.filter));
        EXPECT_STREQ(image.getErrorText(), c.error);
    }
    // A successful rescale after a failure leaves no stale text.
    EXPECT_TRUE(image.rescale(2, 2, 0));
    EXPECT_STREQ(image.getErrorText(), "");
}

TEST(ImageRotate, QuarterTurnsMovePixelsAndSwapResolutions)
{
    // All three angles equal 90 modulo 360, so they must give identical pixels.
    for (double angle : {90.0, 450.0, -270.0}) {
        SCOPED_TRACE(angle);
        Image image;
        loadInto(image, encodeBmp(corners24()));
        ASSERT_TRUE(image.rotate(angle, 0)) << image.getErrorText();
        EXPECT_STREQ(image.getErrorText(), "");
        const Bitmap b = contents(image);
        ASSERT_EQ(b.width, 2);
        ASSERT_EQ(b.height, 3);
        // Counter-clockwise: the right column becomes the top row.
        EXPECT_EQ(b.pixels, (std::vector<uint32_t>{0xFF0000FF, 0xFF808080, 0xFF00FF00, 0xFF000000, 0xFFFF0000,
                                                   0xFFFFFFFF}));
    }
    // A picture with unequal resolutions shows the swap: 40 × 20 must become 20 × 40.
    Image image;
    loadInto(image, magick("-size 4x2 xc:white -units PixelsPerCentimeter -density 40x20", "png24"));
    ASSERT_TRUE(image.rotate(270, 0));
    EXPECT_EQ(identify(saved(image, 3, 0), "%x %y"), "20 40");
}

TEST(ImageRotate, BackgroundFillsTheCorners)
{
    const struct {
        int bits;
        int background;
        uint32_t corner;
    } cases[] = {{24, 0x00FF00, 0xFF00FF00}, {32, int(0x40FF0000), 0x40FF0000}, {8, 0x20, 0x20}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bits);
        Image image;
        // The fill is white at each depth: -1 sets all colour and alpha bits, while 8-bit pictures
        // take the index 0xFF.
        ASSERT_TRUE(image.allocate(20, 20, c.bits, c.bits == 8 ? 0xFF : -1));
        ASSERT_TRUE(image.rotate(45, c.background)) << image.getErrorText();
        const Bitmap b = contents(image);
        // Turned by 45 degrees, a side of 20 needs a canvas of about 28, which leaves (0, 0)
        // outside the turned square and so in the background.
        EXPECT_GT(b.width, 20);
        EXPECT_EQ(b.at(0, 0), c.corner);
        EXPECT_EQ(b.at(b.width / 2, b.height / 2), c.bits == 8 ? 0xFFu : c.bits == 24 ? 0xFFFFFFFFu : 0xFFFFFFFFu);
    }
}

TEST(ImageRotate, RefusedRequests)
{
    Image image;
    EXPECT_FALSE(image.rotate(90, 0));
    EXPECT_STREQ(image.getErrorText(), "no image loaded");
    ASSERT_TRUE(image.allocate(4, 4, 24, 0));
    // The accepted range ends at 3600 in both directions: -3600 itself passes below, while 3600.5
    // is refused.
    for (double angle : {-3601.0, 3600.5, 1e300}) {
        EXPECT_FALSE(image.rotate(angle, 0));
        EXPECT_STREQ(image.getErrorText(), "invalid argument");
    }
    EXPECT_TRUE(image.rotate(-3600, 0));
    EXPECT_STREQ(image.getErrorText(), "");
}

TEST(ImageConvert, ChangesDepthKeepingColours)
{
    const Bitmap grey = makeBitmap(4, 3, 8, greyPalette(), [](int x, int y) { return uint32_t(x * 60 + y); });
    Image image;
    loadInto(image, encodeBmp(grey));
    ASSERT_TRUE(image.convertTo(24));
    Bitmap b = contents(image);
    EXPECT_EQ(b.bits, 24);
    // Pixel (2, 1) has index 2 * 60 + 1 = 121, or 0x79, and the grey palette turns it into three
    // equal channels. Likewise (3, 2) gives 182, or 0xB6.
    EXPECT_EQ(b.at(2, 1), 0xFF797979u);
    ASSERT_TRUE(image.convertTo(32));
    b = contents(image);
    EXPECT_EQ(b.bits, 32);
    EXPECT_EQ(b.at(3, 2), 0xFFB6B6B6u);
    EXPECT_TRUE(image.convertTo(32));  // same depth: nothing to do
    EXPECT_FALSE(image.convertTo(16));
    EXPECT_STREQ(image.getErrorText(), "invalid argument");
    Image empty;
    EXPECT_FALSE(empty.convertTo(24));
    EXPECT_STREQ(empty.getErrorText(), "no image loaded");
}

TEST(ImageClone, CopiesIndependently)
{
    Image image;
    loadInto(image, encodeBmp(corners24()));
    std::unique_ptr<Image> copy = image.clone();
    ASSERT_NE(copy, nullptr);
    // Turning the original after cloning would alter the copy too if both shared one bitmap.
    ASSERT_TRUE(image.rotate(180, 0));
    EXPECT_EQ(contents(*copy).pixels, corners24().pixels);
    // The clone keeps the format it was loaded from.
    EXPECT_EQ(identify(saved(*copy, 0, 0), "%m"), "BMP3");
    Image empty;
    EXPECT_EQ(empty.clone(), nullptr);
    // The error text is left on the image that was asked to clone, as there is no copy to carry
    // it.
    EXPECT_STREQ(empty.getErrorText(), "no image loaded");
}

TEST(ImageCmyk, OnlyLoadAndSaveWork)
{
    Image image;
    loadInto(image, magick("-size 6x4 xc:orange -colorspace CMYK", "jpg"));
    // An ordinary RGB source, so the paste below can be refused only because of its CMYK target.
    Image source;
    ASSERT_TRUE(source.allocate(2, 2, 24, 0));
    EXPECT_FALSE(image.rescale(3, 2, 0));
    EXPECT_STREQ(image.getErrorText(), "not implemented for CMYK");
    EXPECT_FALSE(image.rotate(90, 0));
    EXPECT_STREQ(image.getErrorText(), "not implemented for CMYK");
    EXPECT_FALSE(image.convertTo(24));
    EXPECT_STREQ(image.getErrorText(), "not implemented for CMYK");
    EXPECT_FALSE(image.paste(0, 0, source, 0, 0));
    EXPECT_STREQ(image.getErrorText(), "not implemented for CMYK");
}

// The inner operation starts on the same thread while the outer one is active, so it must not
// block. When it ends, messages must go to the outer text again, and after both have ended they
// must reach neither.
TEST(ImageErrorText, NestedOperationsKeepTheOuterMessageRoute)
{
    std::string outer;
    std::string inner;
    {
        de::quorvel::nubex::freeimage::LockedOperation outerOperation(outer);
        ASSERT_TRUE(outerOperation.bound());
        {
            de::quorvel::nubex::freeimage::LockedOperation innerOperation(inner);
            de::quorvel::nubex::freeimage::routeMessage("to the inner");
        }
        de::quorvel::nubex::freeimage::routeMessage("to the outer");
    }
    de::quorvel::nubex::freeimage::routeMessage("to nobody");
    EXPECT_EQ(inner, "to the inner");
    EXPECT_EQ(outer, "to the outer");
}

}  // namespace
