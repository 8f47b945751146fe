/*
 * Collects the coded bytes of one image transfer and turns them into display pixels. begin()
 * empties the buffer, piece() and bulk() append to it in arrival order, and decodeImage() works on
 * the complete buffer, since the zlib modes need the whole stream.
 */
#include "padsim/image_receiver.h"

#include <zlib.h>

#include "padsim/run_length_decoder.h"

namespace harvox::padsim {
namespace {

// Inflates into exactly size bytes; false for a broken stream or another size.
bool inflateExactly(const Bytes& coded, size_t size, Bytes& out)
{
    // The spare byte exposes a stream that is too long: one extra byte fails the length test, more
    // make uncompress fail.
    out.assign(size + 1, 0);
    uLongf length = static_cast<uLongf>(out.size());
    if (uncompress(out.data(), &length, coded.data(), static_cast<uLong>(coded.size())) != Z_OK ||
        length != size) {
        return false;
    }
    out.resize(size);
    return true;
}

}  // namespace

bool decodeImage(uint8_t mode, const Bytes& coded, int width, int height, bool colorLcd, DisplayImage& image)
{
    // The image is written to even when the result is false, so a caller must not show it then.
    image.width = width;
    image.height = height;
    // Rows are padded to whole bytes: 12 x 2 pixels take 2 * 2 = 4 bytes.
    const size_t monoSize = static_cast<size_t>((width + 7) / 8) * static_cast<size_t>(height);
    const size_t colorSize = static_cast<size_t>(width) * static_cast<size_t>(height) * 2;
    switch (mode) {
    case 0:
        image.color = false;
        image.pixels = coded;
        return coded.size() == monoSize;
    case 1:
        image.color = false;
        return inflateExactly(coded, monoSize, image.pixels);
    case 255:
        image.color = false;
        return decodeRunLength(coded, static_cast<size_t>(width) * static_cast<size_t>(height) / 8,
                               image.pixels) &&
               image.pixels.size() == monoSize;
    case 3:
    case 15:
        image.color = true;
        return colorLcd && inflateExactly(coded, colorSize, image.pixels);
    case 0x02:
    case 0x12:
        image.color = true;
        image.pixels = coded;
        return colorLcd && coded.size() == colorSize;
    default:
        return false;
    }
}

void ImageReceiver::begin(uint8_t mode)
{
    mMode = mode;
    mCoded.clear();
    mPieces = 0;
}

bool ImageReceiver::piece(const Bytes& message)
{
    if (message.size() < 3) {
        return false;
    }
    const size_t length = message[1] | (message[2] << 8);
    // The size check above keeps this subtraction from wrapping. A 64-byte report can carry at
    // most 61 bytes; a rejected one leaves the buffer and the count as they were.
    if (length > message.size() - 3) {
        return false;
    }
    mCoded.insert(mCoded.end(), message.begin() + 3, message.begin() + 3 + length);
    ++mPieces;
    return true;
}

void ImageReceiver::bulk(const Bytes& data)
{
    mCoded.insert(mCoded.end(), data.begin(), data.end());
    ++mPieces;
}

}  // namespace harvox::padsim
