// Building the file of a new BMP image in memory.
#include "paddriver/protocol/image/bmp_image_impl.h"

#include <climits>

#include "foundation/stream/data_output_stream.h"

using de::quorvel::nubex::DataOutputStream;
using de::quorvel::nubex::MemoryOutputStream;

// Serialises the header fields, palette and pixels into a fresh memory stream held in file.
// Nothing is done unless rebuild is set. A false return comes before any member changes, so the
// next call checks again.
bool BmpImage::Impl::build()
{
    if (!rebuild) {
        return true;
    }
    if (width == 0 || height == 0 || stride() == 0 || planes != 1 ||
        !(bitCount == 1 || bitCount == 4 || bitCount == 8)) {
        return false;
    }
    const uint32_t entries = 1u << bitCount;
    if (palette.size() < entries) {
        return false;
    }
    // A 4-bit image has 16 palette entries, so 64 bytes. Without a file header the offset counts
    // from the info header.
    const uint64_t offset = (fileHeader ? kFileHeaderSize : 0) + kInfoHeaderSize + 4 * entries;
    const uint64_t pixelBytes = stride() * height;
    // write() takes the pixel count as an int, so the INT_MAX limit keeps that cast and the 32-bit
    // size fields exact.
    if (pixels.size() < pixelBytes || offset + pixelBytes > INT_MAX) {
        return false;
    }
    biSize = kInfoHeaderSize;
    bfOffBits = uint32_t(offset);
    bfSize = uint32_t(offset + pixelBytes);

    file = std::make_unique<MemoryOutputStream>();
    DataOutputStream out(*file);
    if (fileHeader) {
        out.write("BM", 2);
        out.writeUInt32(bfSize);
        out.writeUInt16(0);
        out.writeUInt16(0);
        out.writeUInt32(bfOffBits);
    }
    out.writeUInt32(biSize);
    out.writeUInt32(width);
    out.writeInt32(storedHeight());
    out.writeUInt16(uint16_t(planes));
    out.writeUInt16(uint16_t(bitCount));
    out.writeUInt32(compression);
    out.writeUInt32(0);  // biSizeImage: derived from the rows
    out.writeInt32(xPelsPerMeter);
    out.writeInt32(yPelsPerMeter);
    out.writeUInt32(clrUsed);
    out.writeUInt32(clrImportant);
    // Palette entries beyond 2^bitCount are left out, otherwise the pixels would not start at
    // offset.
    for (uint32_t i = 0; i < entries; ++i) {
        out.writeUInt32(palette[i]);
    }
    out.write(pixels.data(), int(pixelBytes));
    rebuild = false;
    return true;
}
