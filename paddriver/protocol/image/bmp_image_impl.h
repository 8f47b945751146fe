#pragma once
// The fields behind BmpImage, shared by its reader, its writer and its
// accessors.
#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/stream/memory_output_stream.h"
#include "paddriver/protocol/image/bmp_image.h"

struct BmpImage::Impl {
    enum Mode { kReadOnly = 0, kWritable = 1, kNew = 2 };

    static constexpr int kFileHeaderSize = 14;
    static constexpr int kInfoHeaderSize = 40;

    Impl(Mode mode, int withFileHeader);
    Impl(const Impl& other);

    // Reads the headers and the palette of the caller's buffer (views).
    void read();
    // Builds the file of a new image when it changed; false when it cannot.
    bool build();

    // Bytes per row in 64 bits; 0 for a bit count without a row layout.
    uint64_t stride() const;
    // Offset of an info-header field in the data.
    int infoOffset(int field) const { return (fileHeader ? kFileHeaderSize : 0) + field; }
    // Writes a 2- or 4-byte value into the caller's buffer at offset; false
    // when it does not lie within the buffer.
    bool patch(int64_t offset, uint32_t value, int size);
    // The value of biHeight as stored: the height, negated when top-down.
    int32_t storedHeight() const { return topDown ? -int32_t(height) : int32_t(height); }

    Mode mode;
    int fileHeader;
    int state = kUnreadable;
    bool rebuild = false;

    const uint8_t* buffer = nullptr;
    uint8_t* writableBuffer = nullptr;
    int length = 0;

    uint32_t bfSize = 0;
    uint32_t bfOffBits = 0;
    uint32_t biSize = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    bool topDown = false;
    uint32_t planes = 0;
    uint32_t bitCount = 0;
    uint32_t compression = 0;
    uint32_t sizeImage = 0;
    int32_t xPelsPerMeter = 0;
    int32_t yPelsPerMeter = 0;
    uint32_t clrUsed = 0;
    uint32_t clrImportant = 0;
    // Where the palette starts in the data (views).
    int64_t paletteOffset = 0;

    std::vector<uint8_t> pixels;
    std::vector<uint32_t> palette;
    std::unique_ptr<de::quorvel::nubex::MemoryOutputStream> file;
};
