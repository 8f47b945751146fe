/*
 * Checks WCompress from input to coded output: which raw rows and BMP files it accepts, how it
 * lays out their pixels, and which code and bytes getCompressedData gives. Most inputs are Bitmap
 * values encoded in memory and then patched at fixed header offsets to reach the variants the
 * encoder call does not ask for. Other BMP files come from ImageMagick, so that the loader is also
 * compared with a separate implementation. Coded output is decoded again and compared with the
 * data before coding, so the tests do not depend on the exact bytes zlib or the run-length coder
 * produces.
 */
#include "paddriver/protocol/image/wcompress.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>

#include "foundation/image/testing/image_test_support.h"
#include "paddriver/protocol/testing/kvrle_decode.h"
#include "paddriver/protocol/testing/mono_images.h"

using namespace imagetest;

namespace {

constexpr uint32_t kWhite = 0x00FFFFFF;
constexpr uint32_t kBlack = 0x00000000;

std::string text(const std::vector<uint8_t>& bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

// size is the room given to zlib and must be at least the original length, or uncompress reports
// an error. The result is cut to the length really written, so a stream that decodes short shows
// up in the comparison.
std::string inflated(const std::string& zipped, size_t size)
{
    std::string out(size, '\0');
    uLongf length = size;
    EXPECT_EQ(uncompress(reinterpret_cast<Bytef*>(&out[0]), &length, reinterpret_cast<const Bytef*>(zipped.data()),
                         zipped.size()),
              Z_OK);
    out.resize(length);
    return out;
}

// Uses the coder under test, not zlib directly, so that zlibTie measures the same stream length
// getCompressedData will see.
std::string zipped(const std::string& data)
{
    std::string out;
    EXPECT_EQ(WCompress::zipCompress(data, out), 0);
    return out;
}

// A 1-bit bitmap whose pixels are black where black(x, y) holds, with the
// palette in the given order.
Bitmap monoBitmap(int width, int height, uint32_t colour0, uint32_t colour1, bool (*black)(int, int))
{
    Bitmap bitmap{width, height, 1, {colour0, colour1}, {}};
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // The bit says which palette entry holds the pixel's colour, so swapping the two
            // colours flips the stored bits but leaves the picture unchanged.
            bitmap.pixels.push_back((black(x, y) ? kBlack : kWhite) == colour1 ? 1 : 0);
        }
    }
    return bitmap;
}

// Each row moves the pattern by two columns, so the five rows of a 40 x 5 image all differ: the
// first black pixel is at x = 0, 5, 3, 1 and 6. Rows in the wrong order therefore cannot pass
// unnoticed.
bool diagonal(int x, int y)
{
    return (x + 2 * y) % 7 == 0;
}

Bytes withHeight(Bytes file, int32_t height)
{
    // The height is a signed field 8 bytes into the info header, at 14 + 8 = 22. A negative value
    // marks the rows as top-down.
    put32(file, 22, uint32_t(height));
    return file;
}

// Reverses the rows of a bottom-up file and marks it top-down.
Bytes topDownOf(const Bytes& file, int width, int height, int bits)
{
    Bytes out = withHeight(file, -height);
    const size_t offset = get32(file, 10);
    const size_t rowBytes = imagetest::stride(width, bits);
    for (int y = 0; y < height; ++y) {
        // Rows are read from the untouched input and written to the copy; swapping within one
        // buffer this way would overwrite rows still to be read.
        std::copy_n(file.begin() + long(offset + rowBytes * size_t(height - 1 - y)), rowBytes,
                    out.begin() + long(offset + rowBytes * size_t(y)));
    }
    return out;
}

int load(WCompress& image, const Bytes& file)
{
    return image.setImageData(file.data(), int(file.size()));
}

TEST(WCompress, RawImagesMustHaveTheDisplaysSize)
{
    // One row more than the display has, so the call with length 8001 still points at real bytes.
    // The right length is 320 / 8 * 200 = 8000.
    const std::vector<uint8_t> bytes = dialogImage(320, 201);
    for (const auto& [length, result] : {std::pair{8000, 0}, {7999, -1}, {8001, -1}, {0, -1}}) {
        SCOPED_TRACE(length);
        WCompress image(320, 200);
        EXPECT_EQ(image.setImageData(bytes.data(), length), result);
    }
    WCompress image(320, 200);
    EXPECT_EQ(image.setImageData(nullptr, 8000), -1);
    ASSERT_EQ(image.setImageData(bytes.data(), 8000), 0);
    EXPECT_EQ(image.getImageData(), text(bytes).substr(0, 8000));
    EXPECT_FALSE(image.isColour());

    // Raw rows are taken as bottom-up: the pad gets them last row first.
    WCompress small(12, 3);
    // Twelve pixels take (12 + 7) / 8 = 2 bytes, so the reversal must move pairs: 5 6, 3 4, 1 2,
    // not single bytes.
    const uint8_t rows[6] = {1, 2, 3, 4, 5, 6};
    ASSERT_EQ(small.setImageData(rows, 6), 0);
    std::string raw;
    small.getRawData(raw);
    EXPECT_EQ(raw, std::string("\x05\x06\x03\x04\x01\x02", 6));
}

TEST(WCompress, BitmapsMustFitTheDisplay)
{
    const Bitmap mono = monoBitmap(320, 200, kWhite, kBlack, diagonal);
    Bitmap eightBits{800, 4, 8, {0x00102030, 0x00FF8000}, std::vector<uint32_t>(3200, 1)};
    Bitmap twoBits{800, 4, 2, {}, std::vector<uint32_t>(3200, 0)};  // rows of zero bytes
    Bitmap rgb565Fields{800, 4, 16, {}, std::vector<uint32_t>(3200, 0xF800)};
    Bitmap standardFields{800, 4, 16, {}, std::vector<uint32_t>(3200, 0x7C00)};
    Bitmap trueColour{800, 4, 32, {}, std::vector<uint32_t>(3200, 0x00FF0000)};

    const auto bitFields = [](Bitmap bitmap, uint32_t red, uint32_t green, uint32_t blue) {
        // BITMAPINFOHEADER, compression 3, the three masks, then the rows.
        Bytes plain = encodeBmp(bitmap);
        // The first 54 bytes are the two headers. These bitmaps have no palette, so the rows
        // follow at once, and the 12 bytes of masks are put in between; the pixel offset at byte
        // 10 and the file size at byte 2 must then move along to match.
        Bytes file(plain.begin(), plain.begin() + 54);
        file.resize(66);
        put32(file, 30, 3);
        put32(file, 54, red);
        put32(file, 58, green);
        put32(file, 62, blue);
        put32(file, 10, 66);
        file.insert(file.end(), plain.begin() + 54, plain.end());
        put32(file, 2, uint32_t(file.size()));
        return file;
    };
    Bytes runLength = encodeBmp(eightBits);
    // Just the compression field changes and the rows stay plain, so the refusal must come from
    // the header.
    put32(runLength, 30, 1);
    Bytes truncated = encodeBmp(mono);
    truncated.pop_back();
    // Begins with "BM" and so is treated as a bitmap, but ends long before a full header.
    Bytes garbage = {'B', 'M', 1, 2, 3};

    // width and height are the display's, not the file's. The display 319 wide matters because
    // (319 + 7) / 8 is 40 bytes, as for 320: comparing row bytes alone would let the file through.
    const struct {
        const char* name;
        int width;
        int height;
        Bytes file;
        int result;
    } cases[] = {
        {"1 bit, display size", 320, 200, encodeBmp(mono), 0},
        {"1 bit, display one column narrower", 319, 200, encodeBmp(mono), -1},
        {"1 bit, display one row higher", 320, 201, encodeBmp(mono), -1},
        {"8 bits, 320 wide", 320, 200, encodeBmp(Bitmap{320, 200, 8, {0, kWhite}, std::vector<uint32_t>(64000, 1)}), -1},
        {"8 bits, 800 wide", 800, 4, encodeBmp(eightBits), 0},
        {"2 bits, 800 wide", 800, 4, encodeBmp(twoBits), -1},
        {"8 bits, run-length compressed", 800, 4, runLength, -1},
        {"16 bits, 5-5-5 bit fields", 800, 4, bitFields(standardFields, 0x7C00, 0x03E0, 0x001F), 0},
        {"16 bits, 5-6-5 bit fields", 800, 4, bitFields(rgb565Fields, 0xF800, 0x07E0, 0x001F), -1},
        {"32 bits, 8-8-8 bit fields", 800, 4, bitFields(trueColour, 0xFF0000, 0xFF00, 0xFF), 0},
        {"32 bits, swapped bit fields", 800, 4, bitFields(trueColour, 0xFF, 0xFF00, 0xFF0000), -1},
        {"one byte short", 320, 200, truncated, -1},
        {"not a bitmap", 320, 200, garbage, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WCompress image(c.width, c.height);
        EXPECT_EQ(load(image, c.file), c.result);
    }
}

TEST(WCompress, ASetBitIsTheBrighterColourInEveryFileLayout)
{
    const Bytes whiteFirst = encodeBmp(monoBitmap(40, 5, kWhite, kBlack, diagonal));
    const Bytes blackFirst = encodeBmp(monoBitmap(40, 5, kBlack, kWhite, diagonal));
    WCompress expected(40, 5);
    // Here white is palette entry 1, so the stored bits need no flipping and the file can serve as
    // the reference.
    ASSERT_EQ(load(expected, blackFirst), 0);
    // Row 0 of the data is the bottom row (y = 4): black at x = 6, 13, 20, ...
    EXPECT_EQ(expected.getImageData().substr(0, 5), std::string("\xFD\xFB\xF7\xEF\xDF", 5));

    // With the reference, these make up the four pairings of palette order and row order. Each
    // must give the same data.
    const Bytes files[] = {
        whiteFirst,
        topDownOf(blackFirst, 40, 5, 1),
        topDownOf(whiteFirst, 40, 5, 1),
    };
    for (const Bytes& file : files) {
        WCompress image(40, 5);
        ASSERT_EQ(load(image, file), 0);
        EXPECT_EQ(image.getImageData(), expected.getImageData());
    }

    // ImageMagick's 1-bit files carry a V4 header, whose colour masks come
    // before the palette.
    const Bytes checks = magick("-size 16x4 pattern:checkerboard -type bilevel", "BMP");
    // Should ImageMagick write another header, the test stops here instead of passing without
    // having covered the palette's later position.
    ASSERT_EQ(get32(checks, 14), 108u);
    WCompress image(16, 4);
    ASSERT_EQ(load(image, checks), 0);
    const std::vector<uint32_t> pixels = magickPixels(checks);
    std::string fromMagick(8, '\0');
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 16; ++x) {
            if (pixels[size_t(y * 16 + x)] == 0xFFFFFFFF) {
                // Sixteen pixels make 2 bytes a row. The picture's top row, y = 0, goes to bytes 6
                // and 7 because the data is kept bottom row first.
                fromMagick[size_t((3 - y) * 2 + x / 8)] |= char(0x80 >> (x % 8));
            }
        }
    }
    EXPECT_EQ(image.getImageData(), fromMagick);
}

uint16_t expected565(uint32_t rgb)
{
    // Low bits are cut off, not rounded: 0x123456 gives 0x1000 | 0x01A0 | 0x000A = 0x11AA.
    return uint16_t((rgb >> 16 & 0xF8) << 8 | (rgb >> 8 & 0xFC) << 3 | (rgb & 0xFF) >> 3);
}

// The colour data of a display 800 x 2: pixel x of row y is colours[(x + y) % size].
std::string expectedColourData(const std::vector<uint16_t>& colours)
{
    std::string data;
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 800; ++x) {
            // Adding y shifts the second row by one colour, so exchanged rows would not compare
            // equal.
            const uint16_t pixel = colours[size_t(x + y) % colours.size()];
            data += char(pixel >> 8);
            data += char(pixel & 0xFF);
        }
    }
    return data;
}

TEST(WCompress, ColourBitmapsBecomeExactRgb565)
{
    // The last two colours probe the cut: 0xF8FCF8 becomes 0xFFFF just like white, and 0x07030A
    // keeps only the lowest blue bit, 0x0001.
    const std::vector<uint32_t> palette = {0x00000000, 0x00FFFFFF, 0x00123456, 0x00F8FCF8, 0x0007030A};
    std::vector<uint16_t> colours;
    for (uint32_t rgb : palette) {
        colours.push_back(expected565(rgb));
    }
    const auto indexed = [&](int bits) {
        Bitmap bitmap{800, 2, bits, palette, {}};
        for (int y = 0; y < 2; ++y) {
            for (int x = 0; x < 800; ++x) {
                bitmap.pixels.push_back(uint32_t(x + y) % 5);
            }
        }
        return bitmap;
    };
    // Turns the palette numbers into the colours themselves, so the direct depths must give the
    // same data as the indexed ones.
    const auto direct = [&](int bits) {
        Bitmap bitmap = indexed(bits);
        bitmap.palette.clear();
        for (uint32_t& pixel : bitmap.pixels) {
            pixel = palette[pixel] | 0xAA000000;  // the alpha byte is ignored
        }
        return bitmap;
    };
    // 16 bits: X1R5G5B5 values; green's sixth bit repeats its top bit.
    Bitmap fiveBits = indexed(16);
    // 0x7E0F has red 31, green 16 and blue 15; green widens to 33, which gives 0xFC2F. In 0x8001
    // the unused top bit is set and must not reach the result, 0x0001.
    const uint16_t pixels555[5] = {0x0000, 0x7FFF, 0x4210, 0x7E0F, 0x8001};
    const std::vector<uint16_t> colours555 = {0x0000, 0xFFFF, 0x8430, 0xFC2F, 0x0001};
    for (uint32_t& pixel : fiveBits.pixels) {
        pixel = pixels555[pixel];
    }

    const struct {
        const char* name;
        Bytes file;
        std::string data;
    } cases[] = {
        {"4 bits", encodeBmp(indexed(4)), expectedColourData(colours)},
        {"8 bits", encodeBmp(indexed(8)), expectedColourData(colours)},
        {"16 bits", encodeBmp(fiveBits), expectedColourData(colours555)},
        {"24 bits", encodeBmp(direct(24)), expectedColourData(colours)},
        {"32 bits", encodeBmp(direct(32)), expectedColourData(colours)},
        {"24 bits, top-down", topDownOf(encodeBmp(direct(24)), 800, 2, 24), expectedColourData(colours)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WCompress image(800, 2);
        ASSERT_EQ(load(image, c.file), 0);
        EXPECT_TRUE(image.isColour());
        EXPECT_EQ(image.getImageData(), c.data);
    }

    // A 1-bit bitmap stays monochrome on the colour display.
    WCompress mono(800, 2);
    ASSERT_EQ(load(mono, encodeBmp(monoBitmap(800, 2, kBlack, kWhite, diagonal))), 0);
    EXPECT_FALSE(mono.isColour());
    // 800 / 8 * 2 rows = 200 bytes; colour data of this size would take 3200.
    EXPECT_EQ(mono.getImageData().size(), 200u);
}

TEST(WCompress, ImageMagickColourFilesMatchItsOwnPixels)
{
    for (const char* type : {"-type truecolor", "-type palette -colors 200", "-type truecolormatte"}) {
        SCOPED_TRACE(type);
        // The fixed seed makes the picture repeatable, and compression is turned off because
        // loadBitmap refuses run-length files.
        const Bytes file = magick(std::string("-seed 5 -size 800x3 plasma:fractal +dither -compress none ") + type, "BMP3");
        ASSERT_FALSE(file.empty());
        WCompress image(800, 3);
        ASSERT_EQ(load(image, file), 0);
        std::string expected;
        for (uint32_t argb : magickPixels(file)) {
            const uint16_t pixel = expected565(argb & 0xFFFFFF);
            expected += char(pixel >> 8);
            expected += char(pixel & 0xFF);
        }
        EXPECT_EQ(image.getImageData(), expected);
    }
}

// Rows of one byte whose reversed order zlib codes to exactly their length:
// mostly random bytes, the rest zero, tried until the sizes meet.
std::vector<uint8_t> zlibTie()
{
    // A fixed seed makes the search take the same course on every run.
    std::mt19937 random(11);
    for (int attempt = 0; attempt < 20000; ++attempt) {
        const unsigned randomShare = 800 + unsigned(attempt % 40);  // per thousand
        std::vector<uint8_t> rows(600);
        for (uint8_t& row : rows) {
            // Random bytes hardly compress and the stream adds some overhead, while zeros win
            // bytes back. A share of 80 to 83.9 percent random bytes is tried for the point where
            // the two balance.
            row = random() % 1000 < randomShare ? uint8_t(random()) : 0;
        }
        // The coder sees the rows last first, and the order can change the stream's length, so the
        // tie must be measured on the reversed data. With one byte a row, reversing the bytes
        // reverses the rows.
        const std::string reversed(rows.rbegin(), rows.rend());
        if (zipped(reversed).size() == rows.size()) {
            return rows;
        }
    }
    ADD_FAILURE() << "no tie found";
    // Still the 600 bytes an 8 x 600 display needs, so the table that uses them can be built after
    // the failure is recorded.
    return std::vector<uint8_t>(600);
}

TEST(WCompress, MonochromeCodingChoosesAsAsked)
{
    // kind is what is asked for and code what must come back. The tie pins down that zlib wins
    // when both forms are equally long.
    const struct {
        const char* name;
        int width;
        int height;
        std::vector<uint8_t> rows;
        int kind;
        int code;
    } cases[] = {
        {"white, smaller", 320, 200, whiteImage(320, 200), WCompress::kSmaller, WCompress::kMonoZlib},
        {"noise, smaller", 320, 200, noiseImage(320, 200), WCompress::kSmaller, WCompress::kMonoRaw},
        {"a tie, smaller", 8, 600, zlibTie(), WCompress::kSmaller, WCompress::kMonoZlib},
        {"white, raw", 320, 200, whiteImage(320, 200), WCompress::kRaw, WCompress::kMonoRaw},
        {"noise, zlib", 320, 200, noiseImage(320, 200), WCompress::kZlib, WCompress::kMonoZlib},
        {"dialog, run-length", 800, 480, dialogImage(800, 480), WCompress::kRunLength, WCompress::kMonoRunLength},
        {"noise, run-length", 320, 200, noiseImage(320, 200), WCompress::kRunLength, WCompress::kMonoRunLength},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WCompress image(c.width, c.height);
        ASSERT_EQ(image.setImageData(c.rows.data(), int(c.rows.size())), 0);
        std::string raw;
        image.getRawData(raw);
        std::string out;
        int code = -1;
        ASSERT_EQ(image.getCompressedData(c.kind, out, code), 0);
        EXPECT_EQ(code, c.code);
        if (code == WCompress::kMonoRaw) {
            EXPECT_EQ(out, raw);
        } else if (code == WCompress::kMonoZlib) {
            EXPECT_EQ(inflated(out, raw.size()), raw);
            // Only kSmaller promises not to exceed the raw size, and equality is allowed for the
            // tie. Zlib asked for outright may grow on noise, so there the bound is SIZE_MAX.
            EXPECT_LE(out.size(), c.kind == WCompress::kSmaller ? raw.size() : SIZE_MAX);
        } else {
            const auto decoded = decodeRle(std::vector<uint8_t>(out.begin(), out.end()), uint32_t(raw.size()));
            ASSERT_TRUE(decoded.has_value());
            EXPECT_EQ(text(*decoded), raw);
        }
    }

    WCompress image(320, 200);
    const std::vector<uint8_t> white = whiteImage(320, 200);
    ASSERT_EQ(image.setImageData(white.data(), 8000), 0);
    std::string out = "untouched";
    int code = -1;
    EXPECT_EQ(image.getCompressedData(9, out, code), 0);  // an unknown kind codes nothing
    EXPECT_EQ(out, "untouched");

    // The image itself is valid, since (4 + 7) / 8 = 1 raw byte, so the failure belongs to the
    // run-length coder alone.
    WCompress tiny(4, 1);  // (4 x 1) / 8 = no byte to run-length code
    const uint8_t pixel = 0xF0;
    ASSERT_EQ(tiny.setImageData(&pixel, 1), 0);
    EXPECT_EQ(tiny.getCompressedData(WCompress::kRunLength, out, code), -1);
    EXPECT_EQ(code, WCompress::kMonoRunLength);
}

TEST(WCompress, ColourCodingChoosesAsAsked)
{
    Bitmap plain{800, 4, 24, {}, std::vector<uint32_t>(3200, 0x00FFFFFF)};
    Bitmap noisy = plain;
    std::mt19937 random(3);
    for (uint32_t& pixel : noisy.pixels) {
        pixel = random() & 0xFFFFFF;
    }
    // Run-length has no colour form: asking for it must give the raw colour data and its code.
    const struct {
        const char* name;
        Bitmap bitmap;
        int kind;
        int code;
    } cases[] = {
        {"white, smaller", plain, WCompress::kSmaller, WCompress::kColourZlib},
        {"noise, smaller", noisy, WCompress::kSmaller, WCompress::kColourRaw},
        {"noise, zlib", noisy, WCompress::kZlib, WCompress::kColourZlib},
        {"white, raw", plain, WCompress::kRaw, WCompress::kColourRaw},
        {"white, run-length", plain, WCompress::kRunLength, WCompress::kColourRaw},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WCompress image(800, 4);
        ASSERT_EQ(load(image, encodeBmp(c.bitmap)), 0);
        std::string out;
        int code = -1;
        ASSERT_EQ(image.getCompressedData(c.kind, out, code), 0);
        EXPECT_EQ(code, c.code);
        // Colour rows are sent in the order they are kept, so the output is compared with
        // getImageData without reversal. 6400 is 800 * 4 pixels of 2 bytes.
        EXPECT_EQ(code == WCompress::kColourZlib ? inflated(out, 6400) : out, image.getImageData());
    }
}

}  // namespace
