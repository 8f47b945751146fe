/*
 * Converts in two stages: the source's headers are read and checked, then the new file is built in
 * memory row by row. Sizes are worked out in 64 bits and checked against the file's length before
 * a pixel is read. Rows are taken in stored order, which is why the signed height goes over
 * unchanged. The caller's string changes in the last step, when nothing can be refused any more.
 */
#include "padaccess/bitmap/monochrome_bitmap.h"

#include "foundation/base/exception.h"
#include "foundation/stream/data_input_stream.h"
#include "foundation/stream/data_output_stream.h"
#include "foundation/stream/memory_input_stream.h"
#include "foundation/stream/string_output_stream.h"

namespace harvox::padaccess {

namespace {

using de::quorvel::nubex::DataInputStream;
using de::quorvel::nubex::DataOutputStream;
using de::quorvel::nubex::Exception;
using de::quorvel::nubex::MemoryInputStream;
using de::quorvel::nubex::StringOutputStream;

constexpr uint32_t kFileHeaderSize = 14;
constexpr uint32_t kInfoHeaderSize = 40;
constexpr uint32_t kPaletteSize = 2 * 4;

// What the conversion reads of the source's headers.
struct Source {
    uint32_t pixelOffset;
    int32_t width;
    int32_t height;  // negative: rows top down
    int32_t xPixelsPerMetre;
    int32_t yPixelsPerMetre;
};

// Fills source while it reads, so the fields count when the result is true. An Exception from the
// streams, as on headers cut short, becomes false.
bool readHeaders(const uint8_t* bmp, size_t length, Source* source)
{
    try {
        MemoryInputStream bytes(bmp, length);
        DataInputStream in(bytes);
        if (in.readUInt8() != 'B' || in.readUInt8() != 'M') {
            return false;
        }
        in.readUInt32();  // file size
        in.readUInt32();  // reserved
        source->pixelOffset = in.readUInt32();
        const uint32_t headerSize = in.readUInt32();
        source->width = in.readInt32();
        source->height = in.readInt32();
        const uint16_t planes = in.readUInt16();
        const uint16_t bits = in.readUInt16();
        const uint32_t compression = in.readUInt32();
        in.readUInt32();  // image size
        source->xPixelsPerMetre = in.readInt32();
        source->yPixelsPerMetre = in.readInt32();
        return headerSize >= kInfoHeaderSize && planes == 1 && bits == 24 && compression == 0 &&
               source->width > 0 && source->height != 0 && source->height != INT32_MIN;
    } catch (const Exception&) {
        return false;
    }
}

bool isBright(const uint8_t* bgr)
{
    // The bytes lie in the order blue, green, red. The weights add up to 1000, so no fractions are
    // needed: grey 127 gives 127000 and is black, grey 128 gives 128000 and is white, pure green
    // gives 149685 and is white.
    return 299u * bgr[2] + 587u * bgr[1] + 114u * bgr[0] >= 128u * 1000u;
}

}  // namespace

bool toMonochromeBitmap(const uint8_t* bmp, size_t length, std::string* out)
{
    Source source;
    if (bmp == nullptr || !readHeaders(bmp, length, &source)) {
        return false;
    }
    const uint64_t width = uint64_t(source.width);
    const uint64_t rows = source.height < 0 ? uint64_t(-int64_t(source.height)) : uint64_t(source.height);
    // Source rows are padded to 4 bytes: 10 pixels need 30 bytes and take 32.
    const uint64_t sourceStride = (width * 24 + 31) / 32 * 4;
    // The width is above 0, so the stride is at least 4 and the division is defined. Dividing the
    // bytes that are left, instead of multiplying rows by stride, cannot overflow.
    if (source.pixelOffset > length || (length - source.pixelOffset) / sourceStride < rows) {
        return false;
    }
    const uint64_t stride = (width + 31) / 32 * 4;
    const uint64_t pixelOffset = kFileHeaderSize + kInfoHeaderSize + kPaletteSize;
    const uint64_t fileSize = pixelOffset + stride * rows;
    if (fileSize > UINT32_MAX) {
        return false;
    }

    std::string file;
    file.reserve(size_t(fileSize));
    StringOutputStream target(file);
    DataOutputStream data(target);
    data.writeUInt8('B');
    data.writeUInt8('M');
    data.writeUInt32(uint32_t(fileSize));
    data.writeUInt32(0);
    data.writeUInt32(uint32_t(pixelOffset));
    data.writeUInt32(kInfoHeaderSize);
    data.writeInt32(source.width);
    data.writeInt32(source.height);
    data.writeUInt16(1);
    data.writeUInt16(1);
    data.writeUInt32(0);
    data.writeUInt32(uint32_t(stride * rows));
    data.writeInt32(source.xPixelsPerMetre);
    data.writeInt32(source.yPixelsPerMetre);
    data.writeUInt32(2);  // colours used
    data.writeUInt32(2);  // colours important
    data.writeUInt32(0x00000000);  // entry 0: black
    data.writeUInt32(0x00FFFFFF);  // entry 1: white

    std::string row;
    for (uint64_t y = 0; y < rows; ++y) {
        const uint8_t* pixels = bmp + source.pixelOffset + y * sourceStride;
        // Black is palette entry 0, so a cleared row is all black with clean padding, and the loop
        // sets bits for white pixels alone.
        row.assign(size_t(stride), '\0');
        for (uint64_t x = 0; x < width; ++x) {
            if (isBright(pixels + 3 * x)) {
                // The leftmost pixel is the highest bit: x = 9 sets 0x40 in byte 1.
                row[size_t(x / 8)] = char(uint8_t(row[size_t(x / 8)]) | (0x80u >> (x % 8)));
            }
        }
        file += row;
    }
    out->swap(file);
    return true;
}

}  // namespace harvox::padaccess
