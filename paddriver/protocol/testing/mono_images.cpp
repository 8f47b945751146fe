/*
 * Draws repeatable monochrome pictures for tests. Apart from the noise, each picture starts as a
 * white Canvas on which drawing only clears bits, so shapes may overlap in any order. The dialog
 * is put together from frames, bars and lines of pseudo-random glyphs, whose fixed seeds give the
 * same marks on each call.
 */
#include "paddriver/protocol/testing/mono_images.h"

#include <random>

namespace {

class Canvas {
public:
    Canvas(int width, int height) : mWidth(width), mHeight(height), mStride((width + 7) / 8), mBytes(mStride * height, 0xFF) {}

    void black(int x, int y)
    {
        // Clipping here lets the shapes run past the edges. It also leaves the padding bits beyond
        // the width white. For x = 10 the mask clears bit 0x20 of the row's second byte.
        if (x >= 0 && y >= 0 && x < mWidth && y < mHeight) {
            mBytes[y * mStride + x / 8] &= uint8_t(~(0x80 >> (x % 8)));
        }
    }
    void fill(int x0, int y0, int x1, int y1)
    {
        for (int y = y0; y < y1; ++y) {
            for (int x = x0; x < x1; ++x) {
                black(x, y);
            }
        }
    }
    // x1 and y1 are exclusive, and the thickness grows inward from the edges.
    void frame(int x0, int y0, int x1, int y1, int thickness)
    {
        fill(x0, y0, x1, y0 + thickness);
        fill(x0, y1 - thickness, x1, y1);
        fill(x0, y0, x0 + thickness, y1);
        fill(x1 - thickness, y0, x1, y1);
    }
    std::vector<uint8_t> take() { return std::move(mBytes); }

private:
    int mWidth;
    int mHeight;
    // Must stay declared before mBytes, whose size the constructor computes from it.
    int mStride;
    std::vector<uint8_t> mBytes;
};

// Marks of a 7 x 9 cell, in one of a few shapes, like letters of a text.
void glyph(Canvas& canvas, int x, int y, unsigned shape)
{
    switch (shape % 4) {
    case 0:
        canvas.frame(x, y + 2, x + 6, y + 9, 1);
        break;
    case 1:
        canvas.fill(x + 1, y, x + 3, y + 9);
        canvas.fill(x + 1, y + 4, x + 6, y + 5);
        break;
    case 2:
        canvas.fill(x, y + 8, x + 6, y + 9);
        canvas.fill(x + 2, y + 2, x + 4, y + 9);
        break;
    default:
        for (int i = 0; i < 7; ++i) {
            canvas.black(x + i, y + 2 + i);
        }
        break;
    }
}

void textLine(Canvas& canvas, int x, int y, int characters, unsigned seed)
{
    std::minstd_rand random(seed);
    for (int i = 0; i < characters; ++i) {
        // One random number decides both whether there is a blank and, through its higher bits,
        // which shape is drawn. The pitch of 8 leaves a white column after each 7-pixel cell.
        const unsigned shape = unsigned(random());
        if (shape % 7 != 0) {  // some blanks between words
            glyph(canvas, x + i * 8, y, shape >> 3);
        }
    }
}

}  // namespace

std::vector<uint8_t> whiteImage(int width, int height)
{
    return Canvas(width, height).take();
}

std::vector<uint8_t> noiseImage(int width, int height, uint32_t seed)
{
    std::mt19937 random(seed);
    std::vector<uint8_t> bytes(size_t((width + 7) / 8) * height);
    // Whole bytes are filled, so padding bits after the width are random here too.
    for (uint8_t& byte : bytes) {
        byte = uint8_t(random());
    }
    return bytes;
}

std::vector<uint8_t> checkerboardImage(int width, int height, int side)
{
    Canvas canvas(width, height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            if ((x / side + y / side) % 2 == 0) {
                canvas.black(x, y);
            }
        }
    }
    return canvas.take();
}

std::vector<uint8_t> dialogImage(int width, int height)
{
    Canvas canvas(width, height);
    canvas.frame(4, 4, width - 4, height - 4, 3);
    canvas.fill(4, 4, width - 4, 40);  // title bar
    const int characters = (width - 40) / 8;
    // Lines stop where a glyph's bottom would reach height - 80: a height of 480 gives 21 lines.
    // The remainder shortens them by 0 to 19 characters for a ragged right edge.
    for (int line = 0; 60 + line * 16 + 9 < height - 80; ++line) {
        textLine(canvas, 20, 60 + line * 16, characters - (line * 13) % 20, unsigned(line + 1));
    }
    // OK and Cancel buttons with a caption each.
    const int top = height - 70;
    const int buttonWidth = width / 5;
    for (int button = 0; button < 2; ++button) {
        // The pair is centred with 20 pixels between: at width 640 the buttons are 128 wide and
        // start at 182 and 330.
        const int left = width / 2 - buttonWidth - 10 + button * (buttonWidth + 20);
        canvas.frame(left, top, left + buttonWidth, top + 40, 2);
        textLine(canvas, left + buttonWidth / 2 - 16, top + 15, 4, unsigned(100 + button));
    }
    // A signature line.
    canvas.fill(20, height - 90, width - 20, height - 88);
    return canvas.take();
}
