// Reading BMP files: files written by ImageMagick, FreeImage and Python, and
// hand-made headers at the limits.
#include "paddriver/protocol/image/bmp_image.h"

#include <gtest/gtest.h>

#include <climits>
#include <sstream>

#include "foundation/image/image.h"
#include "foundation/image/testing/image_test_support.h"

using namespace imagetest;

namespace {

// What identify -verbose reports of a file.
struct Identified {
    // Both stay 0 when the report has no geometry line, so a failed run cannot match a real image.
    int width = 0;
    int height = 0;
    std::vector<uint32_t> colormap;  // 0x00RRGGBB
};

// Serves as the independent truth for the reader: the bytes go through a temporary file to
// ImageMagick, and its text report is scanned line by line.
Identified identifyVerbose(const Bytes& file)
{
    TempFolder folder;
    writeFile(folder.file("image.bmp"), file);
    std::istringstream lines(run("identify -verbose " + folder.file("image.bmp") + " 2>/dev/null"));
    Identified result;
    bool inColormap = false;
    std::string line;
    while (std::getline(lines, line)) {
        unsigned index;
        unsigned r;
        unsigned g;
        unsigned b;
        // Leading blanks in the format match any amount of white space, and 2 means that both
        // numbers were found.
        if (sscanf(line.c_str(), "  Geometry: %dx%d", &result.width, &result.height) == 2) {
            continue;
        }
        if (line == "  Colormap:") {
            inColormap = true;
        } else if (inColormap && sscanf(line.c_str(), " %u: (%u,%u,%u)", &index, &r, &g, &b) == 4) {
            result.colormap.push_back(r << 16 | g << 8 | b);
        } else {
            // The first line that is not an entry ends the list, so lines of the same shape
            // elsewhere in the report are not taken for palette colours.
            inColormap = false;
        }
    }
    return result;
}

std::vector<uint32_t> paletteOf(const BmpImage& image)
{
    std::vector<uint32_t> palette;
    for (unsigned i = 0; i < image.getPaletteSize(); ++i) {
        // The fourth byte of an entry is masked off, because the colours from identify carry only
        // red, green and blue.
        palette.push_back(image.getPaletteEntry(i) & 0x00FFFFFF);
    }
    return palette;
}

Bytes freeImageBmp(int width, int height, int bits)
{
    de::quorvel::nubex::Image image;
    // ASSERT_TRUE returns without a value and so cannot be used in a function that returns Bytes;
    // a failure is recorded and the function goes on.
    EXPECT_TRUE(image.allocate(width, height, bits, 0));
    return saved(image, 2, 0);
}

// Twenty colours, one per column: ImageMagick keeps them in an 8-bit palette.
std::string twentyColours()
{
    std::string arguments;
    for (int i = 1; i <= 20; ++i) {
        char colour[64];
        // Each component stays between 5 and 245, so two hex digits are enough. Column 1 is
        // #0a05f5 and column 20 is #c86437; twenty different colours are more than 4 bits can
        // index.
        snprintf(colour, sizeof colour, "-size 1x2 xc:#%02x%02x%02x ", i * 10, i * 5, 255 - i * 10);
        arguments += colour;
    }
    return arguments + "+append -type palette -compress none";
}

// bits and infoSize are stated by hand for each file; dimensions and palette are compared with
// identify instead.
struct Source {
    const char* name;
    Bytes file;
    int bits;
    int infoSize;
};

TEST(BmpImageRead, ReadsWhatImageMagickAndFreeImageWrite)
{
    // Most widths are chosen so that rows need padding: 17 pixels take 20 bytes at 8 bits and 52
    // at 24 bits.
    const Source sources[] = {
        {"ImageMagick 1 bit, V4 header", magick("-size 16x3 pattern:gray50 -type bilevel", "BMP"), 1, 108},
        {"ImageMagick 1 bit, BMP3", magick("-size 13x3 pattern:gray50 -type bilevel", "BMP3"), 1, 40},
        {"ImageMagick 4 bits, V5 header", magick("-size 99x5 gradient:red-blue +dither -colors 12 -type palette", "BMP"), 4, 124},
        {"ImageMagick 8 bits, V5 header", magick(twentyColours(), "BMP"), 8, 124},
        {"ImageMagick 8 bits, BMP3", magick(twentyColours(), "BMP3"), 8, 40},
        {"ImageMagick 16 bits", magick("-size 7x2 xc:red -define bmp:subtype=RGB565", "BMP"), 16, 124},
        {"ImageMagick 24 bits", magick("-size 9x3 xc:white -type truecolor", "BMP3"), 24, 40},
        {"ImageMagick 32 bits", magick("-size 9x3 xc:white -type truecolormatte", "BMP"), 32, 124},
        {"FreeImage 1 bit", freeImageBmp(17, 4, 1), 1, 40},
        {"FreeImage 8 bits", freeImageBmp(17, 4, 8), 8, 40},
        {"FreeImage 24 bits", freeImageBmp(17, 4, 24), 24, 40},
        {"FreeImage 32 bits", freeImageBmp(17, 4, 32), 32, 40},
    };
    for (const Source& source : sources) {
        SCOPED_TRACE(source.name);
        // An empty result means that the writing tool delivered nothing, which would make the
        // comparisons below pointless.
        ASSERT_FALSE(source.file.empty());
        const Identified truth = identifyVerbose(source.file);
        BmpImage image(source.file.data(), int(source.file.size()), 1);
        EXPECT_EQ(image.getState(), BmpImage::kComplete);
        EXPECT_EQ(image.getWidth(), truth.width);
        EXPECT_EQ(image.getHeight(), truth.height);
        EXPECT_EQ(image.getBitCount(), source.bits);
        EXPECT_FALSE(image.isTopDown());
        EXPECT_EQ(image.getInfoSize(), source.infoSize);
        // Above 8 bits the reader loads no palette, so this also expects identify to list no
        // colormap.
        EXPECT_EQ(paletteOf(image), truth.colormap);
        EXPECT_EQ(image.getStride(), int(imagetest::stride(truth.width, source.bits)));
    }
}

TEST(BmpImageRead, HonoursATopDownFileWithAShortPalette)
{
    // 5 x 3 pixels, 8 bits, three colours, written top-down by Python.
    TempFolder folder;
    // The script pads each row of 5 pixels to 8 bytes and stores the height as -3. The file is 14
    // + 40 + 12 + 24 = 90 bytes long.
    const std::string path = folder.file("topdown.bmp");
    run("python3 -c '"
        "import struct, sys\n"
        "palette = [0x00102030, 0x00FFFFFF, 0x00000000]\n"
        "rows = bytes([0,1,2,1,0, 0,0,0]) * 3\n"
        "offset = 14 + 40 + 4 * len(palette)\n"
        "head = struct.pack(\"<2sIHHI\", b\"BM\", offset + len(rows), 0, 0, offset)\n"
        "info = struct.pack(\"<IiiHHIIiiII\", 40, 5, -3, 1, 8, 0, 0, 2835, 2835, len(palette), 0)\n"
        "open(sys.argv[1], \"wb\").write(head + info + struct.pack(\"<3I\", *palette) + rows)\n"
        "' " + path);
    const Bytes file = readFile(path);
    const Identified truth = identifyVerbose(file);
    // Makes sure the reference tool saw the short palette before the reader is measured against
    // it.
    ASSERT_EQ(truth.colormap.size(), 3u);

    BmpImage image(file.data(), int(file.size()), 1);
    EXPECT_EQ(image.getState(), BmpImage::kComplete);
    EXPECT_TRUE(image.isTopDown());
    EXPECT_EQ(image.getWidth(), truth.width);
    EXPECT_EQ(image.getHeight(), truth.height);
    // The sign is only visible through isTopDown(); the height itself comes back positive.
    EXPECT_EQ(image.getHeight(), 3);
    EXPECT_EQ(image.getClrUsed(), 3u);
    EXPECT_EQ(paletteOf(image), truth.colormap);
    // 14 + 40 + 3 * 4: the pixels start right behind three entries, not behind the 256 that 8 bits
    // could use.
    EXPECT_EQ(image.getPixelOffset(), 66);
    EXPECT_EQ(image.getXPelsPerMeter(), 2835);
}

// A file header and a 40-byte info header with the given fields, a palette
// of paletteEntries and zero pixel bytes up to the total length.
struct Header {
    uint32_t fileSize = 0;  // 0: the total length
    // 14 + 40 + 2 * 4, right behind a palette of two entries.
    uint32_t pixelOffset = 62;
    int32_t width = 16;
    int32_t height = 2;
    uint16_t bits = 1;
    uint32_t compression = 0;
    int32_t xPels = 0;
    uint32_t clrUsed = 0;
    uint32_t paletteEntries = 2;
    // The 8 bytes are two rows of 16 one-bit pixels, each padded to 4 bytes. With the defaults the
    // image is complete.
    size_t total = 62 + 8;
};

// Offsets count from the start of the file, so an info-header field lies 14 further on than in the
// info header: biWidth at 18, biClrUsed at 46.
Bytes headerBytes(const Header& h)
{
    // The buffer is first made large enough for the whole palette and cut to total at the end, so
    // that a case can end in the middle of the palette without writing out of bounds.
    Bytes b(std::max<size_t>(h.total, 54 + 4 * h.paletteEntries), 0);
    b[0] = 'B';
    b[1] = 'M';
    put32(b, 2, h.fileSize != 0 ? h.fileSize : uint32_t(h.total));
    put32(b, 10, h.pixelOffset);
    put32(b, 14, 40);
    put32(b, 18, uint32_t(h.width));
    put32(b, 22, uint32_t(h.height));
    put16(b, 26, 1);
    put16(b, 28, h.bits);
    put32(b, 30, h.compression);
    put32(b, 38, uint32_t(h.xPels));
    put32(b, 46, h.clrUsed);
    for (uint32_t i = 0; i < h.paletteEntries; ++i) {
        // Entry 0 is black and the others are white.
        put32(b, 54 + 4 * i, i == 0 ? 0 : 0x00FFFFFF);
    }
    b.resize(h.total);
    return b;
}

TEST(BmpImageRead, StatesAtTheLimits)
{
    // A row of 800 pixels takes 100 bytes, so the rows end at 62 + 100 * 480 = 48062. The next two
    // headers shorten the buffer and the stated file size by one byte each, which must have the
    // same effect.
    Header mono800;
    mono800.width = 800;
    mono800.height = 480;
    mono800.fileSize = 48062;
    mono800.total = 48062;
    Header mono800Short = mono800;
    mono800Short.total = 48061;
    Header fileSizeShort = mono800;
    fileSizeShort.fileSize = 48061;
    fileSizeShort.total = 48062;

    // Depths without a row layout have a stride of 0, so the rows end at the pixel offset and 54
    // bytes are already complete.
    Header twoBits;
    twoBits.bits = 2;
    twoBits.pixelOffset = 54;
    twoBits.total = 54;
    Header twelveBits = twoBits;
    twelveBits.bits = 12;

    Header minimumHeight;
    // This height has no positive counterpart in 32 bits and must be refused before it is negated.
    minimumHeight.height = INT_MIN;
    Header negativeWidth;
    negativeWidth.width = -16;
    Header hugeRows;  // 4 * 0x7FFFFFFF bytes per row
    hugeRows.bits = 32;
    hugeRows.width = INT_MAX;
    hugeRows.paletteEntries = 0;
    hugeRows.pixelOffset = 54;
    Header sizeWraps;  // bfOffBits + stride x height passes 2^32
    sizeWraps.width = 1 << 20;
    sizeWraps.height = 1 << 18;
    sizeWraps.bits = 32;
    sizeWraps.paletteEntries = 0;
    sizeWraps.pixelOffset = 54;
    Header compressionSix;
    compressionSix.compression = 6;
    Header negativePels;
    negativePels.xPels = -1;
    Header smallOffset;
    // One below the 54 bytes of the two headers.
    smallOffset.pixelOffset = 53;
    Header paletteCut;  // the second entry is missing
    // 54 + 4: the data ends right after the first entry.
    paletteCut.total = 58;
    Header shortPalette;  // biClrUsed 1 of 2: one entry read
    shortPalette.clrUsed = 1;

    // For unreadable files, stride and palette size show how far the reader came: fields read
    // before the failure keep their values. Compression 6 is refused after the bit count, so the
    // stride is 4, while a negative width is refused before it, so the stride is 0.
    const struct {
        const char* name;
        Bytes file;
        int state;
        int stride;
        unsigned paletteSize;
    } cases[] = {
        {"800 x 480, 1 bit, complete", headerBytes(mono800), BmpImage::kComplete, 100, 2},
        {"800 x 480, buffer one byte short", headerBytes(mono800Short), BmpImage::kHeaders, 100, 2},
        {"800 x 480, bfSize one byte short", headerBytes(fileSizeShort), BmpImage::kHeaders, 100, 2},
        {"2 bits: no palette, no rows", headerBytes(twoBits), BmpImage::kComplete, 0, 0},
        {"12 bits: no palette, no rows", headerBytes(twelveBits), BmpImage::kComplete, 0, 0},
        {"height INT_MIN", headerBytes(minimumHeight), BmpImage::kUnreadable, 0, 0},
        {"negative width", headerBytes(negativeWidth), BmpImage::kUnreadable, 0, 0},
        {"rows wider than an int", headerBytes(hugeRows), BmpImage::kUnreadable, 0, 0},
        {"size beyond 32 bits", headerBytes(sizeWraps), BmpImage::kUnreadable, 1 << 22, 0},
        {"compression 6", headerBytes(compressionSix), BmpImage::kUnreadable, 4, 0},
        {"negative resolution", headerBytes(negativePels), BmpImage::kUnreadable, 4, 0},
        {"bfOffBits 53", headerBytes(smallOffset), BmpImage::kUnreadable, 0, 0},
        {"palette cut off", headerBytes(paletteCut), BmpImage::kUnreadable, 4, 1},
        {"biClrUsed below 2^bits", headerBytes(shortPalette), BmpImage::kComplete, 4, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const BmpImage image(c.file.data(), int(c.file.size()), 1);
        EXPECT_EQ(image.getState(), c.state);
        EXPECT_EQ(image.getStride(), c.stride);
        EXPECT_EQ(image.getPaletteSize(), c.paletteSize);
    }
}

TEST(BmpImageRead, RefusesBrokenFileHeaders)
{
    Bytes notBm = headerBytes(Header());
    notBm[1] = 'A';
    Bytes reserved = headerBytes(Header());
    reserved[6] = 1;
    Bytes twentyBytes = headerBytes(Header());
    // The data ends at byte 20, inside the width field, so the reader runs out of input.
    twentyBytes.resize(20);
    Bytes infoTooSmall = headerBytes(Header());
    put32(infoTooSmall, 14, 39);
    Bytes infoBeyondData = headerBytes(Header());  // the palette would lie past the end
    // The palette offset becomes 14 + 0x7FFFFFF0, still a valid int but far past the data.
    put32(infoBeyondData, 14, 0x7FFFFFF0);
    for (const Bytes& file : {notBm, reserved, twentyBytes, infoTooSmall, infoBeyondData}) {
        EXPECT_EQ(BmpImage(file.data(), int(file.size()), 1).getState(), BmpImage::kUnreadable);
    }
    // The cast picks the const overload, since a bare nullptr would be ambiguous. The length of
    // 100 must be ignored for null data.
    EXPECT_EQ(BmpImage(static_cast<const uint8_t*>(nullptr), 100, 1).getState(), BmpImage::kUnreadable);
}

TEST(BmpImageRead, PixelsOfAHeaderlessImageFollowItsPalette)
{
    const Bytes file = headerBytes(Header());
    // Dropping the 14-byte file header leaves 56 bytes that begin with the info header.
    const Bytes info(file.begin() + 14, file.end());
    BmpImage image(info.data(), int(info.size()), 0);
    EXPECT_EQ(image.getState(), BmpImage::kComplete);
    EXPECT_EQ(image.getFileSize(), int(info.size()));
    // No offset is stored in such data, so it is computed: 40 + 2 * 4.
    EXPECT_EQ(image.getPixelOffset(), 48);
    EXPECT_EQ(image.getPixels(), info.data() + 48);
    EXPECT_EQ(image.getPaletteEntry(1), 0x00FFFFFFu);
}

}  // namespace
