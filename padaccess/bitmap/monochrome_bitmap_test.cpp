// Colour pictures made into BMP files of 1 bit per pixel for black-and-white
// displays: the threshold, the row order and padding, the headers the
// driver reads, and the files that are refused.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "padaccess/bitmap/monochrome_bitmap.h"

namespace {

using harvox::padaccess::toMonochromeBitmap;

struct Rgb {
    uint8_t r, g, b;
};

void put16(std::string& s, size_t at, uint16_t v)
{
    s[at] = char(v & 0xFF);
    s[at + 1] = char(v >> 8);
}

void put32(std::string& s, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        s[at + size_t(i)] = char((v >> (8 * i)) & 0xFF);
}

uint32_t get32(const std::string& s, size_t at)
{
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = v << 8 | uint8_t(s[at + size_t(i)]);
    return v;
}

// A 24-bit BMP of the rows given top first; stored bottom up unless
// topDown. Row padding bytes are 0xEE, which must not show.
std::string colourBmp(const std::vector<std::vector<Rgb>>& rows, bool topDown = false)
{
    const size_t width = rows[0].size();
    const size_t stride = (width * 3 + 3) & ~size_t(3);
    std::string s(54 + stride * rows.size(), '\0');
    s[0] = 'B';
    s[1] = 'M';
    put32(s, 2, uint32_t(s.size()));
    put32(s, 10, 54);
    put32(s, 14, 40);
    put32(s, 18, uint32_t(width));
    put32(s, 22, topDown ? uint32_t(-int32_t(rows.size())) : uint32_t(rows.size()));
    put16(s, 26, 1);
    put16(s, 28, 24);
    put32(s, 38, 2835);
    put32(s, 42, 2835);
    for (size_t y = 0; y < rows.size(); ++y) {
        const size_t stored = topDown ? y : rows.size() - 1 - y;
        const size_t at = 54 + stored * stride;
        for (size_t x = 0; x < width; ++x) {
            s[at + 3 * x] = char(rows[y][x].b);
            s[at + 3 * x + 1] = char(rows[y][x].g);
            s[at + 3 * x + 2] = char(rows[y][x].r);
        }
        for (size_t p = at + 3 * width; p < at + stride; ++p)
            s[p] = char(0xEE);
    }
    return s;
}

// The converted picture as text, top row first: '#' black, '.' white.
std::string picture(const std::string& bmp)
{
    const int32_t height = int32_t(get32(bmp, 22));
    const size_t width = get32(bmp, 18);
    const size_t rows = size_t(height < 0 ? -height : height);
    const size_t stride = (width + 31) / 32 * 4;
    std::string text;
    for (size_t y = 0; y < rows; ++y) {
        const size_t stored = height < 0 ? y : rows - 1 - y;
        const size_t at = get32(bmp, 10) + stored * stride;
        for (size_t x = 0; x < width; ++x)
            text += (uint8_t(bmp[at + x / 8]) >> (7 - x % 8)) & 1 ? '.' : '#';
        text += '\n';
    }
    return text;
}

const Rgb K{0, 0, 0}, W{255, 255, 255}, Red{255, 0, 0}, Green{0, 255, 0}, Blue{0, 0, 255};
const Rgb Dark{127, 127, 127}, Light{128, 128, 128};

TEST(MonochromeBitmap, BrightPixelsTurnWhiteAndTheRestBlack)
{
    // Ten columns: a row of 10 bits, padded to 4 bytes; the rows in both
    // storage orders.
    const std::vector<std::vector<Rgb>> rows = {
        {K, W, K, W, K, W, K, W, K, W},
        {Dark, Light, Red, Green, Blue, W, W, W, W, K},
        {W, W, W, W, W, W, W, W, W, W},
    };
    const char* expected = "#.#.#.#.#.\n#.#.#....#\n..........\n";
    for (bool topDown : {false, true}) {
        std::string out;
        ASSERT_TRUE(toMonochromeBitmap(reinterpret_cast<const uint8_t*>(colourBmp(rows, topDown).data()),
                                       colourBmp(rows, topDown).size(), &out));
        EXPECT_EQ(picture(out), expected) << topDown;
        // The headers the driver reads: 1 bit per pixel, uncompressed, the
        // palette black then white, the pixels right after it.
        ASSERT_EQ(out.size(), 62u + 3 * 4);
        EXPECT_EQ(out.substr(0, 2), "BM");
        EXPECT_EQ(get32(out, 2), out.size());
        EXPECT_EQ(get32(out, 10), 62u);
        EXPECT_EQ(get32(out, 18), 10u);
        EXPECT_EQ(int32_t(get32(out, 22)), topDown ? -3 : 3);
        EXPECT_EQ(get32(out, 26), 1u | 1u << 16);  // planes, bits per pixel
        EXPECT_EQ(get32(out, 30), 0u);
        EXPECT_EQ(get32(out, 38), 2835u);
        EXPECT_EQ(get32(out, 54), 0x000000u);
        EXPECT_EQ(get32(out, 58), 0xFFFFFFu);
        // Row padding stays clear.
        for (size_t row = 0; row < 3; ++row) {
            EXPECT_EQ(uint8_t(out[62 + row * 4 + 1]) & 0x3F, 0) << row;
            EXPECT_EQ(out.substr(62 + row * 4 + 2, 2), std::string(2, '\0')) << row;
        }
    }
}

TEST(MonochromeBitmap, RefusesWhatItCannotRead)
{
    const std::string good = colourBmp({{K, W}, {W, K}});
    struct Case {
        const char* what;
        std::string bmp;
    };
    std::vector<Case> cases = {
        {"empty", ""},
        {"not a BMP", "PNG" + good.substr(3)},
        {"headers cut", good.substr(0, 40)},
        {"pixels cut", good.substr(0, good.size() - 1)},
        {"8 bits per pixel", good},
        {"compressed", good},
        {"pixels beyond the end", good},
        {"no width", good},
    };
    put16(cases[4].bmp, 28, 8);
    put32(cases[5].bmp, 30, 1);
    put32(cases[6].bmp, 10, uint32_t(good.size() + 1));
    put32(cases[7].bmp, 18, 0);
    for (const Case& c : cases) {
        std::string out = "untouched";
        EXPECT_FALSE(toMonochromeBitmap(reinterpret_cast<const uint8_t*>(c.bmp.data()), c.bmp.size(), &out))
            << c.what;
        EXPECT_EQ(out, "untouched") << c.what;
    }
    std::string out;
    EXPECT_FALSE(toMonochromeBitmap(nullptr, 0, &out));
}

}  // namespace
