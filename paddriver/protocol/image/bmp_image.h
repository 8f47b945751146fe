#pragma once
// A Windows BMP file held in memory: reads the file header, the info header
// and the palette of a caller's buffer, or builds a new file from fields,
// palette and pixel bytes set one by one. All values are little-endian.
//
// Three modes: a read-only view of a caller's buffer, a writable view (the
// setters that apply also patch the buffer), and a new image built in
// memory (1, 4 or 8 bits per pixel with a palette).
#include <cstdint>
#include <memory>

class BmpImage {
public:
    // State: 0 not readable, 1 headers read, 2 the pixel rows lie within the
    // data as well.
    enum { kUnreadable = 0, kHeaders = 1, kComplete = 2 };

    // Views of a caller's buffer, which must outlive the image; the headers
    // are read at once. withFileHeader 0: the data begins with the info
    // header and the pixels follow the palette.
    BmpImage(const uint8_t* data, int length, int withFileHeader);
    BmpImage(uint8_t* data, int length, int withFileHeader);
    // A new, empty image.
    explicit BmpImage(int withFileHeader);

    BmpImage(const BmpImage& other);
    BmpImage& operator=(const BmpImage& other);
    ~BmpImage();

    int getState() const;
    int getWidth() const;
    int getHeight() const;
    bool isTopDown() const;
    int getPlanes() const;
    int getBitCount() const;
    uint32_t getCompression() const;
    uint32_t getSizeImage() const;
    int getXPelsPerMeter() const;
    int getYPelsPerMeter() const;
    uint32_t getClrUsed() const;
    uint32_t getClrImportant() const;
    // Bytes per pixel row, 0 for a bit count without a row layout (and for
    // a row that would not fit an int).
    int getStride() const;
    // 0x00RRGGBB as stored; 0 outside the palette.
    uint32_t getPaletteEntry(unsigned index) const;
    unsigned getPaletteSize() const;

    // The whole file; a new image is built first when it changed (null when
    // it cannot be built: see getState, and only 1, 4 and 8 bits are built).
    const uint8_t* getData();
    int getFileSize();
    int getInfoSize();
    int getPixelOffset();
    const uint8_t* getPixels();

    // Each returns false and changes nothing when the mode or the value does
    // not fit (see the comments); a writable view also patches its buffer.
    bool setWidth(int width);                 // new image; >= 0
    bool setHeight(int height);               // new image; >= 0
    bool setTopDown(int flag);                // new image
    bool setPlanes(int planes);               // new image; <= 0xFFFF
    bool setBitCount(int bitCount);           // new image; <= 0xFFFF; palette grows to 2^bits (white)
    bool setCompression(uint32_t compression);  // new image
    bool setXPelsPerMeter(int value);         // writable or new; >= 0
    bool setYPelsPerMeter(int value);         // writable or new; >= 0
    bool setClrUsed(uint32_t value);          // writable or new
    bool setClrImportant(uint32_t value);     // writable or new
    bool setPaletteEntry(unsigned index, uint32_t value);  // writable or new; inside the palette
    // New image: a 1-bit bitmap of that size, palette {white, black}.
    bool setSize(int width, int height);
    // New image: the pixel bytes grow to hold the bytes at position. Writable
    // view: copied at the pixel offset + position when that lies within the
    // buffer. Read-only view: false.
    bool setPixels(unsigned position, const uint8_t* bytes, unsigned count);

    struct Impl;

private:
    std::unique_ptr<Impl> mImpl;
};
