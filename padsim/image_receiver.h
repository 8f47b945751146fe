#pragma once
// The pad's image receiver: report 0x25 opens a transfer in a mode, reports
// 0x26 (or one bulk transfer) carry the coded image, report 0x27 decodes it
// for the display.
#include <cstddef>
#include <cstdint>

#include "padsim/bytes.h"

namespace harvox::padsim {

// What the display shows: monochrome rows of (width + 7) / 8 bytes, top row
// first, a set bit bright; or RGB565 pixels, high byte first, top row first.
struct DisplayImage {
    bool color = false;
    int width = 0;
    int height = 0;
    Bytes pixels;
};

// Decodes an image of the given mode (0 raw, 1 zlib, 3 and 15 zlib RGB565,
// 0x02 and 0x12 raw RGB565, 255 run-length) for a width x height display.
// Colour modes need a colour display. False when the mode is unknown or the
// data does not decode to exactly the display's size.
bool decodeImage(uint8_t mode, const Bytes& coded, int width, int height, bool colorLcd, DisplayImage& image);

class ImageReceiver {
public:
    void begin(uint8_t mode);
    // One 0x26 report: [0x26, length LE16, data, padding]. False when the
    // length runs beyond the report.
    bool piece(const Bytes& message);
    void bulk(const Bytes& data);

    uint8_t mode() const { return mMode; }
    const Bytes& coded() const { return mCoded; }
    int pieces() const { return mPieces; }

private:
    uint8_t mMode = 0;
    Bytes mCoded;
    int mPieces = 0;
};

}  // namespace harvox::padsim
