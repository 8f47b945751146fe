// Building BMP files, the setters of the three modes, and copies.
#include "paddriver/protocol/image/bmp_image.h"

#include <gtest/gtest.h>

#include "foundation/image/testing/image_test_support.h"

using namespace imagetest;

namespace {

// getData() is called first because it builds the file that getFileSize() then measures. The bytes
// are copied, so later changes to the image do not affect the result; an image that cannot be
// built gives an empty vector.
Bytes fileOf(BmpImage& image)
{
    const uint8_t* data = image.getData();
    return data != nullptr ? Bytes(data, data + image.getFileSize()) : Bytes();
}

// The header fields as Python's struct module reads them.
std::string pythonFields(const Bytes& file)
{
    // The palette length is derived from the gap between the info header and the pixels, for
    // example (62 - 14 - 40) / 4 = 2 entries.
    TempFolder folder;
    writeFile(folder.file("image.bmp"), file);
    return run("python3 -c '"
               "import struct, sys\n"
               "d = open(sys.argv[1], \"rb\").read()\n"
               "t, size, r1, r2, off = struct.unpack_from(\"<2sIHHI\", d, 0)\n"
               "f = struct.unpack_from(\"<IiiHHIIiiII\", d, 14)\n"
               "pal = struct.unpack_from(\"<%dI\" % ((off - 14 - f[0]) // 4), d, 14 + f[0])\n"
               "print(t.decode(), size, off, *f, [hex(p) for p in pal], d[off:].hex(), len(d))\n"
               "' " + folder.file("image.bmp"));
}

TEST(BmpImageWrite, BuildsAOneBitFileThatOthersRead)
{
    BmpImage image(1);
    ASSERT_TRUE(image.setSize(10, 2));
    // Ten pixels fill two bytes and are padded to four. The highest bit is the leftmost pixel, so
    // 0xC0 sets pixels 0 and 1, and 0x40 in the second byte sets pixel 9.
    const uint8_t rows[8] = {0xC0, 0x40, 0, 0, 0x80, 0x00, 0, 0};  // bottom row first
    ASSERT_TRUE(image.setPixels(0, rows, 8));
    EXPECT_EQ(image.getState(), BmpImage::kComplete);

    const Bytes file = fileOf(image);
    // 14 + 40 + 2 * 4 bytes of headers and palette, then 2 * 4 bytes of rows.
    ASSERT_EQ(file.size(), 70u);
    EXPECT_EQ(image.getPixelOffset(), 62);
    EXPECT_EQ(image.getInfoSize(), 40);
    EXPECT_EQ(image.getPixels(), image.getData() + 62);
    // Each entry is stored with its low byte first, so white is FF FF FF 00.
    EXPECT_EQ(Bytes(file.begin() + 54, file.begin() + 62), (Bytes{0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0}));

    EXPECT_EQ(pythonFields(file),
              "BM 70 62 40 10 2 1 1 0 0 0 0 0 0 ['0xffffff', '0x0'] c040000080000000 70\n");
    EXPECT_EQ(identify(file, "%wx%h %z"), "10x2 1");
    // Index 1 is black: the top row has pixel 0 black, the bottom row pixels 0, 1 and 9.
    std::vector<uint32_t> expected(20, 0xFFFFFFFF);
    // The expected list starts with the top row, so the bottom row's pixels 0, 1 and 9 are at 10,
    // 11 and 19.
    expected[0] = expected[10] = expected[11] = expected[19] = 0xFF000000;
    EXPECT_EQ(magickPixels(file), expected);

    BmpImage reread(file.data(), int(file.size()), 1);
    EXPECT_EQ(reread.getState(), BmpImage::kComplete);
    EXPECT_EQ(reread.getWidth(), 10);
    EXPECT_EQ(reread.getPaletteEntry(0), 0x00FFFFFFu);
    EXPECT_EQ(reread.getPaletteEntry(2), 0u);
    EXPECT_EQ(reread.getSizeImage(), 0u);
}

TEST(BmpImageWrite, BuildsTopDownAndPaletteDepthsAndNothingElse)
{
    BmpImage topDown(1);
    ASSERT_TRUE(topDown.setSize(3, 2));
    ASSERT_TRUE(topDown.setTopDown(1));
    ASSERT_TRUE(topDown.setPixels(7, nullptr, 0));  // grows to 7 bytes: one short
    EXPECT_EQ(topDown.getState(), BmpImage::kHeaders);
    EXPECT_EQ(topDown.getData(), nullptr);
    const uint8_t one = 0x80;
    // Three one-bit pixels use only the first byte of a row, so this byte is mere padding, yet the
    // file is not built until it is there.
    ASSERT_TRUE(topDown.setPixels(7, &one, 1));
    const Bytes file = fileOf(topDown);
    // biHeight lies at 14 + 8 and holds the negated height.
    EXPECT_EQ(get32(file, 22), uint32_t(-2));
    EXPECT_EQ(identify(file, "%wx%h"), "3x2");

    // setSize() is left out on purpose: planes starts at 0, so it has to be set by hand before the
    // image counts as readable.
    BmpImage fourBits(0);  // without the file header
    ASSERT_TRUE(fourBits.setWidth(3));
    ASSERT_TRUE(fourBits.setHeight(1));
    ASSERT_TRUE(fourBits.setPlanes(1));
    ASSERT_TRUE(fourBits.setBitCount(4));
    EXPECT_EQ(fourBits.getPaletteSize(), 16u);
    EXPECT_EQ(fourBits.getPaletteEntry(15), 0x00FFFFFFu);
    ASSERT_TRUE(fourBits.setPaletteEntry(15, 0x00123456));
    ASSERT_TRUE(fourBits.setPixels(0, Bytes{0xF0, 0, 0, 0}.data(), 4));
    const Bytes headerless = fileOf(fourBits);
    EXPECT_EQ(headerless.size(), 40u + 64u + 4u);
    EXPECT_EQ(fourBits.getPixelOffset(), 104);
    // Without a file header the palette starts at 40, and entry 15 lies 15 * 4 bytes further on.
    EXPECT_EQ(get32(headerless, 40 + 60), 0x00123456u);

    BmpImage trueColour(1);
    ASSERT_TRUE(trueColour.setSize(4, 4));
    ASSERT_TRUE(trueColour.setBitCount(24));
    ASSERT_TRUE(trueColour.setPixels(0, Bytes(48).data(), 48));
    // Four rows of 12 bytes are all present, so the state is complete, although this depth is not
    // built and the file getters return null or 0.
    EXPECT_EQ(trueColour.getState(), BmpImage::kComplete);
    EXPECT_EQ(trueColour.getData(), nullptr);
    EXPECT_EQ(trueColour.getFileSize(), 0);
    EXPECT_EQ(trueColour.getPixels(), nullptr);

    BmpImage empty(1);
    EXPECT_EQ(empty.getState(), BmpImage::kUnreadable);
    EXPECT_EQ(empty.getData(), nullptr);
}

TEST(BmpImageWrite, SettersKeepToTheirModesAndValues)
{
    BmpImage image(1);
    EXPECT_FALSE(image.setWidth(-1));
    EXPECT_FALSE(image.setSize(4, -1));
    EXPECT_FALSE(image.setPlanes(0x10000));
    EXPECT_FALSE(image.setBitCount(0x10000));
    EXPECT_FALSE(image.setXPelsPerMeter(-5));
    EXPECT_FALSE(image.setPaletteEntry(0, 1));  // no palette yet
    EXPECT_FALSE(image.setPixels(0, nullptr, 1));
    // 0xFFFFFFF0 + 32 would pass the 32-bit limit, so the call must be refused before the vector
    // grows.
    EXPECT_FALSE(image.setPixels(0xFFFFFFF0u, Bytes(32).data(), 32));
    EXPECT_EQ(image.getWidth(), 0);

    const Bytes file = magick("-size 16x3 pattern:gray50 -type bilevel", "BMP");  // V4 header
    const BmpImage readOnly(file.data(), int(file.size()), 1);
    // The copy is not const, so the setters can be called, but it keeps the read-only mode and
    // they must refuse.
    BmpImage view = readOnly;
    EXPECT_FALSE(view.setXPelsPerMeter(100));
    EXPECT_FALSE(view.setPixels(0, file.data(), 1));
    EXPECT_FALSE(view.setWidth(3));

    Bytes buffer = file;
    // buffer is not const, so this picks the overload that makes a writable view.
    BmpImage writable(buffer.data(), int(buffer.size()), 1);
    ASSERT_EQ(writable.getState(), BmpImage::kComplete);
    EXPECT_FALSE(writable.setWidth(3));
    EXPECT_FALSE(writable.setSize(3, 3));
    EXPECT_TRUE(writable.setXPelsPerMeter(0x01020304));
    EXPECT_TRUE(writable.setClrImportant(2));
    EXPECT_TRUE(writable.setPaletteEntry(1, 0x00ABCDEF));
    const uint8_t row[2] = {0x12, 0x34};
    // Three rows of 4 bytes make 12 pixel bytes; positions 10 and 11 are the last two.
    EXPECT_TRUE(writable.setPixels(10, row, 2));
    EXPECT_FALSE(writable.setPixels(11, row, 2));  // would end past the buffer

    // The info header here is longer than 40 bytes, so the palette position has to come from its
    // stored size.
    const uint32_t paletteAt = 14 + get32(file, 14);
    Bytes expected = file;
    put32(expected, 38, 0x01020304);
    // clrImportant lies at 14 + 36 in the file, as the resolution above lies at 14 + 24.
    put32(expected, 50, 2);
    put32(expected, paletteAt + 4, 0x00ABCDEF);
    expected[get32(file, 10) + 10] = 0x12;
    expected[get32(file, 10) + 11] = 0x34;
    // Comparing the whole buffer also proves that the refused calls wrote nothing.
    EXPECT_EQ(buffer, expected);
    EXPECT_EQ(writable.getXPelsPerMeter(), 0x01020304);
    EXPECT_EQ(BmpImage(buffer.data(), int(buffer.size()), 1).getPaletteEntry(1), 0x00ABCDEFu);
}

TEST(BmpImageWrite, CopiesAreIndependent)
{
    BmpImage original(1);
    ASSERT_TRUE(original.setSize(8, 1));
    const uint8_t black[4] = {0xFF, 0, 0, 0};
    ASSERT_TRUE(original.setPixels(0, black, 4));
    // Building before the copies are made checks that a copy does not rely on the original's
    // finished file.
    const Bytes before = fileOf(original);

    BmpImage copy(original);
    // Starts without a file header; the assignment must take over that setting too, or the result
    // would be 14 bytes shorter.
    BmpImage assigned(0);
    assigned = original;
    const uint8_t white[4] = {0x00, 0, 0, 0};
    ASSERT_TRUE(original.setPixels(0, white, 4));
    ASSERT_TRUE(original.setPaletteEntry(0, 0x00FF0000));

    EXPECT_EQ(fileOf(copy), before);
    EXPECT_EQ(fileOf(assigned), before);
    EXPECT_NE(fileOf(original), before);
    // Each image builds into its own stream, so the pointers must differ.
    EXPECT_NE(copy.getData(), original.getData());
}

}  // namespace
