#pragma once
// One image prepared for one pad display: checked, turned into the display's
// pixel layout, and coded raw, zlib or run-length.
//
// Layouts of the image data:
// - monochrome: height rows of (width + 7) / 8 bytes, most significant bit
//   first, a set bit the brighter colour; the rows bottom row first (the
//   order of a bottom-up bitmap and of raw caller data); every coded form
//   sends them in reverse, top row first;
// - colour (800-pixel-wide displays): height rows of width RGB565 pixels,
//   high byte first, top row first.
#include <cstdint>
#include <string>

class WCompress {
public:
    // Image codes: the mode byte of the image report.
    enum Code {
        kMonoRaw = 0,
        kMonoZlib = 1,
        kColourZlibColourLcd = 3,
        kColourZlib = 15,
        kColourRaw = 0x12,
        kMonoRunLength = 255,
    };
    // Kinds asked of getCompressedData.
    enum Kind { kSmaller = 0, kRaw = 1, kZlib = 2, kRunLength = 3 };

    WCompress(int width, int height);

    // A BMP file (data beginning with "BM") or raw monochrome rows of exactly
    // (width + 7) / 8 * height bytes. 0, or -1 after a log line.
    int setImageData(const uint8_t* data, int length);
    // A complete BMP file of the display's size: 1 bit, or for a display 800
    // pixels wide 4, 8, 16, 24 or 32 bits. 0 or -1.
    int loadBitmap(const uint8_t* data, int length);
    // Codes the image as kind asks; 0, or -1 when coding failed (out and
    // code are then undefined).
    int getCompressedData(int kind, std::string& out, int& code) const;
    // The monochrome rows in reverse order (top row first).
    void getRawData(std::string& out) const;
    // zlib stream at level 9; 0, or -1 with out emptied.
    static int zipCompress(const std::string& source, std::string& out);
    // The run-length code of the raw data; 0 or -1.
    int kvRleEncode(std::string& out) const;

    const std::string& getImageData() const { return mImageData; }
    bool isColour() const { return mColour; }

private:
    int monochromeRowBytes() const { return (mWidth + 7) / 8; }

    std::string mImageData;
    int mWidth;
    int mHeight;
    bool mColour = false;
};
