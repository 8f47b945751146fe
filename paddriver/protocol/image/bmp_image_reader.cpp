// Reading the headers and the palette of a BMP held in a caller's buffer.
#include "paddriver/protocol/image/bmp_image_impl.h"

#include <climits>

#include "foundation/base/exception.h"
#include "foundation/stream/data_input_stream.h"
#include "foundation/stream/memory_input_stream.h"

using de::quorvel::nubex::Exception;
using de::quorvel::nubex::DataInputStream;
using de::quorvel::nubex::MemoryInputStream;

namespace {

// The 14-byte file header plus the smallest info header, 40 bytes; it bounds both the stated file
// size and the pixel offset.
constexpr uint32_t kMinFileSize = 54;
constexpr uint32_t kMaxCompression = 5;

bool hasPalette(uint32_t bitCount)
{
    return bitCount == 1 || bitCount == 4 || bitCount == 8;
}

}  // namespace

// Runs once, from a view constructor: entries are appended to palette, so a second run would add
// them again. A failed check leaves the state unreadable, but fields read until then keep their
// values.
void BmpImage::Impl::read()
{
    state = kUnreadable;
    if (buffer == nullptr || length <= 0) {
        return;
    }
    if (!fileHeader) {
        // Without a stated size the whole buffer counts as the file.
        bfSize = uint32_t(length);
    }
    try {
        MemoryInputStream source(buffer, size_t(length));
        DataInputStream in(source);
        if (fileHeader) {
            char type[2];
            in.readFully(type, 2);
            if (type[0] != 'B' || type[1] != 'M') {
                return;
            }
            bfSize = in.readUInt32();
            // The two reads must happen in this order, as each one moves the stream on to the next
            // field.
            if (bfSize < kMinFileSize || in.readUInt16() != 0 || in.readUInt16() != 0) {
                return;
            }
            bfOffBits = in.readUInt32();
            if (bfOffBits < kMinFileSize) {
                return;
            }
        }
        biSize = in.readUInt32();
        if (biSize < uint32_t(kInfoHeaderSize)) {
            return;
        }
        width = in.readUInt32();
        const int32_t signedHeight = in.readInt32();
        // INT32_MIN is refused first because negating it below would overflow.
        if (int32_t(width) < 0 || signedHeight == INT32_MIN) {
            return;
        }
        topDown = signedHeight < 0;
        height = uint32_t(topDown ? -signedHeight : signedHeight);
        planes = in.readUInt16();
        bitCount = in.readUInt16();
        compression = in.readUInt32();
        if (compression > kMaxCompression) {
            return;
        }
        sizeImage = in.readUInt32();
        xPelsPerMeter = in.readInt32();
        yPelsPerMeter = in.readInt32();
        if (xPelsPerMeter < 0 || yPelsPerMeter < 0) {
            return;
        }
        clrUsed = in.readUInt32();
        clrImportant = in.readUInt32();

        // The palette follows the info header, whatever its size (V4 and V5
        // headers carry colour masks after the first 40 bytes).
        paletteOffset = infoOffset(0) + int64_t(biSize);
        if (hasPalette(bitCount)) {
            // Checked in 64 bits, so the cast to int in seek() cannot lose anything.
            if (paletteOffset > length) {
                return;
            }
            source.seek(int(paletteOffset));
            uint32_t entries = 1u << bitCount;
            // A count of 0 or one above the maximum means the full palette: 2, 16 or 256 entries.
            if (clrUsed > 0 && clrUsed < entries) {
                entries = clrUsed;
            }
            for (uint32_t i = 0; i < entries; ++i) {
                palette.push_back(in.readUInt32());
            }
        }
    } catch (const Exception&) {
        return;  // the data ends early
    }
    if (!fileHeader) {
        const uint64_t pixelOffset = uint64_t(paletteOffset) + 4 * palette.size();
        if (pixelOffset > UINT32_MAX) {
            return;
        }
        bfOffBits = uint32_t(pixelOffset);
    }
    // The pixel rows' end; all factors are below 2^33, so no product wraps.
    const uint64_t rowBytes = stride();
    // Dividing keeps the rows' end within 32 bits without computing it first, and height > 0
    // avoids a division by zero. With offset 54 and 2^18 rows, at most 16383 bytes per row pass.
    if (rowBytes > INT_MAX || (height > 0 && rowBytes > (UINT32_MAX - bfOffBits) / height)) {
        return;
    }
    state = kHeaders;
    const uint64_t end = bfOffBits + rowBytes * height;
    // Both the stated size and the real buffer must cover the rows.
    if (end <= bfSize && end <= uint64_t(length)) {
        state = kComplete;
    }
}
