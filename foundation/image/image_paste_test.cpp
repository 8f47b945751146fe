/*
 * Exercises Image::paste as a round trip: BMP bytes built in memory are loaded into a target and a
 * source, the source is pasted, and the target is saved as BMP and read back by the tests' own
 * decoder. Results are therefore compared as raw palette indices up to 8 bits and as 0xAARRGGBB
 * above. The fourth argument of paste is a mode (0 copies, 1 goes by alpha, 2 keeps the darker
 * pixel), the fifth says what happens when colours do not fit the target's palette (0 refuses, 1
 * makes the target true colour, 2 takes near entries). A paste can change the target's depth as
 * well as its pixels, so cases that need the earlier state load it again.
 */
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "foundation/image/image.h"
#include "foundation/image/testing/image_test_support.h"

namespace {

using de::quorvel::nubex::Image;
using namespace imagetest;

// The alpha byte is FF because the BMP reader reports each 24-bit pixel as opaque.
constexpr uint32_t kWhite = 0xFFFFFFFF;
constexpr uint32_t kBlack = 0xFF000000;

// Each pixel carries its own position, x in the low four bits and y above them, so a pasted pixel
// tells where it came from: (3, 2) is 0xFF000023. Positions stay distinct up to a width of 16.
Bitmap numbered24(int width, int height)
{
    return makeBitmap(width, height, 24, {}, [](int x, int y) { return 0xFF000000u | uint32_t(y * 16 + x); });
}

// The value is a palette index for depths up to 8 bits and a colour above; at 24 bits its alpha
// byte is not stored.
Bitmap filled(int width, int height, int bits, uint32_t value, std::vector<uint32_t> palette = {})
{
    return makeBitmap(width, height, bits, std::move(palette), [=](int, int) { return value; });
}

// gtest builds a new fixture for each test, so both images start out empty and nothing carries
// over between tests.
class ImagePaste : public ::testing::Test {
protected:
    void load(Image& image, const Bitmap& bitmap) { loadInto(image, encodeBmp(bitmap)); }
    Image target;
    Image source;
};

TEST_F(ImagePaste, ClipsAtEveryEdge)
{
    load(source, numbered24(8, 8));
    // The source is larger than the 6x6 target, so it can overhang on two sides at once. -8 and 6
    // are the first offsets that miss the target completely, and the INT_MIN and INT_MAX rows
    // would overflow an int if the offset were negated or the size added to it.
    const struct {
        int x, y;
        int firstSourceX, firstSourceY;  // source pixel that lands on target (0, 0); -1: none
    } cases[] = {{-5, -5, 5, 5}, {0, 0, 0, 0}, {-7, 0, 7, 0}, {-8, 0, -1, -1}, {6, 6, -1, -1},
                 {INT_MIN, INT_MIN, -1, -1}, {INT_MAX, 0, -1, -1}, {0, INT_MAX, -1, -1}, {INT_MIN + 1, -3, -1, -1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y));
        load(target, filled(6, 6, 24, kWhite));
        ASSERT_TRUE(target.paste(c.x, c.y, source, 0, 0)) << target.getErrorText();
        const Bitmap b = contents(target);
        for (int y = 0; y < 6; ++y) {
            for (int x = 0; x < 6; ++x) {
                // At (-5, -5) target pixel (2, 2) shows source (7, 7), while (3, 3) would need
                // source (8, 8), which does not exist, and so stays white.
                const int sx = c.firstSourceX + x - (c.x > 0 ? c.x : 0);
                const int sy = c.firstSourceY + y - (c.y > 0 ? c.y : 0);
                const bool inside = c.firstSourceX >= 0 && sx >= 0 && sx < 8 && sy >= 0 && sy < 8;
                EXPECT_EQ(b.at(x, y), inside ? 0xFF000000u | uint32_t(sy * 16 + sx) : kWhite) << x << "," << y;
            }
        }
    }
    // A source placed at (2, 3) covers the target from there on.
    load(target, filled(6, 6, 24, kWhite));
    ASSERT_TRUE(target.paste(2, 3, source, 0, 0));
    const Bitmap b = contents(target);
    EXPECT_EQ(b.at(1, 3), kWhite);
    EXPECT_EQ(b.at(2, 2), kWhite);
    EXPECT_EQ(b.at(2, 3), 0xFF000000u);
    // Target (5, 5) less the offset (2, 3) is source (3, 2), numbered 2 * 16 + 3.
    EXPECT_EQ(b.at(5, 5), 0xFF000000u | (2 * 16 + 3));
}

TEST_F(ImagePaste, PalettisedSourceIntoSamePaletteCopiesIndices)
{
    load(target, filled(5, 4, 8, 7, greyPalette()));
    load(source, makeBitmap(3, 2, 8, greyPalette(), [](int x, int y) { return uint32_t(100 + x + 10 * y); }));
    ASSERT_TRUE(target.paste(1, 1, source, 0, 0)) << target.getErrorText();
    const Bitmap b = contents(target);
    EXPECT_EQ(b.bits, 8);
    EXPECT_EQ(b.at(0, 0), 7u);
    EXPECT_EQ(b.at(1, 1), 100u);
    // Source pixel (2, 1): 100 + 2 + 10 * 1. The source is three wide and starts at column 1, so
    // column 4 keeps its 7.
    EXPECT_EQ(b.at(3, 2), 112u);
    EXPECT_EQ(b.at(4, 1), 7u);
}

TEST_F(ImagePaste, ColoursMissingFromThePalette)
{
    std::vector<uint32_t> noWhite = greyPalette();
    // White now has no exact entry, while black still has one at index 0.
    noWhite[255] = 0xFEFEFE;
    load(target, filled(4, 4, 8, 0, noWhite));
    load(source, makeBitmap(2, 2, 1, {0x000000, 0xFFFFFF}, [](int x, int) { return uint32_t(x); }));
    EXPECT_FALSE(target.paste(0, 0, source, 0, 0));
    EXPECT_STREQ(target.getErrorText(), "color 0xffffffff not in target palette");

    // Options 1: the target becomes true colour (24 bits: all colours opaque).
    ASSERT_TRUE(target.paste(1, 1, source, 0, 1)) << target.getErrorText();
    Bitmap b = contents(target);
    EXPECT_EQ(b.bits, 24);
    // Outside the pasted area the old index 0 has become the colour it stood for.
    EXPECT_EQ(b.at(0, 0), kBlack);
    EXPECT_EQ(b.at(2, 2), kWhite);
    EXPECT_EQ(b.at(1, 2), kBlack);

    // Options 2: white goes to the nearest entry, 0xFEFEFE at 255.
    load(target, filled(4, 4, 8, 9, noWhite));
    ASSERT_TRUE(target.paste(2, 0, source, 0, 2)) << target.getErrorText();
    b = contents(target);
    EXPECT_EQ(b.bits, 8);
    // The fill of 9 differs from the pasted black, index 0, so an untouched pixel can be told from
    // a written one.
    EXPECT_EQ(b.at(1, 0), 9u);
    EXPECT_EQ(b.at(2, 0), 0u);
    // Entry 254 of the grey ramp is 0xFEFEFE as well, so two entries are equally near to white;
    // the higher index is expected.
    EXPECT_EQ(b.at(3, 1), 255u);
}

TEST_F(ImagePaste, TrueColourIntoPalettisedTarget)
{
    load(source, makeBitmap(4, 2, 24, {}, [](int x, int) { return x < 2 ? 0xFF404040u : 0xFFC0C0C0u; }));

    load(target, filled(4, 2, 8, 0, greyPalette()));
    // Both greys of the source are in the target's palette, yet the paste is refused: with options
    // 0 the depth alone decides for a true-colour source.
    EXPECT_FALSE(target.paste(0, 0, source, 0, 0));
    EXPECT_STREQ(target.getErrorText(), "cannot paste truecolor image into palettized image");

    ASSERT_TRUE(target.paste(0, 0, source, 0, 1)) << target.getErrorText();
    Bitmap b = contents(target);
    EXPECT_EQ(b.bits, 24);
    EXPECT_EQ(b.at(0, 0), 0xFF404040u);
    EXPECT_EQ(b.at(3, 1), 0xFFC0C0C0u);

    // Loaded again because options 1 has left the target with 24 bits and no palette.
    load(target, filled(4, 2, 8, 0, greyPalette()));
    ASSERT_TRUE(target.paste(0, 0, source, 0, 2)) << target.getErrorText();
    b = contents(target);
    EXPECT_EQ(b.bits, 8);
    EXPECT_EQ(b.palette, greyPalette());
    // In the grey palette the index equals the grey level, so 0xFF404040 becomes index 0x40.
    EXPECT_EQ(b.at(0, 0), 0x40u);
    EXPECT_EQ(b.at(3, 1), 0xC0u);

    // 32-bit sources are reduced to 24 bits before quantizing.
    Image source32;
    load(source32, filled(2, 2, 32, 0xFF808080u));
    load(target, filled(2, 2, 1, 0, {0x000000, 0xFFFFFF}));
    ASSERT_TRUE(target.paste(0, 0, source32, 0, 2)) << target.getErrorText();
    // Only the depth is checked; whether the middle grey turns black or white is left open.
    EXPECT_EQ(contents(target).bits, 1);
}

TEST_F(ImagePaste, AlphaMode)
{
    // Alpha 0, 128 and 255 over a 24-bit target: only the opaque pixel lands.
    const uint32_t alphas[] = {0x00FF0000, 0x80FF0000, 0xFFFF0000};
    load(source, makeBitmap(3, 1, 32, {}, [&](int x, int) { return alphas[x]; }));
    load(target, filled(3, 1, 24, kWhite));
    ASSERT_TRUE(target.paste(0, 0, source, 1, 0));
    // There is no blending: the half-transparent pixel leaves the white as it was, as if a 24-bit
    // target pixel had alpha 255.
    EXPECT_EQ(contents(target).pixels, (std::vector<uint32_t>{kWhite, kWhite, 0xFFFF0000}));

    // Over a 32-bit target a pixel lands when its alpha is at least the target's.
    load(target, filled(3, 1, 32, 0x80000000u));
    ASSERT_TRUE(target.paste(0, 0, source, 1, 0));
    // Against the target's alpha of 0x80, 0x00 is less and stays out, 0x80 is equal and lands. A
    // landing pixel replaces the old one whole, alpha included.
    EXPECT_EQ(contents(target).pixels, (std::vector<uint32_t>{0x80000000, 0x80FF0000, 0xFFFF0000}));
}

// Index 0 fully transparent black, index 1 opaque black (palette and
// transparency table of a PNG).
Bytes transparentAndBlack()
{
    // +append joins the two pixels from left to right, so the transparent one is at x = 0 and the
    // black one at x = 1.
    return magick("-size 1x1 xc:none -size 1x1 xc:black +append", "png8");
}

TEST_F(ImagePaste, PaletteEntriesCarryTheirTransparency)
{
    loadInto(source, transparentAndBlack());
    load(target, filled(2, 1, 8, 0x80, greyPalette()));
    // The target's palette does have black, but an opaque one; black with alpha 0 counts as a
    // different colour and is not found.
    EXPECT_FALSE(target.paste(0, 0, source, 0, 0));
    EXPECT_STREQ(target.getErrorText(), "color 0x000000 not in target palette");
    // In alpha mode transparent indices are not looked up, and not written.
    ASSERT_TRUE(target.paste(0, 0, source, 1, 0)) << target.getErrorText();
    // The transparent pixel leaves index 0x80 in place, and opaque black is written as index 0.
    EXPECT_EQ(contents(target).pixels, (std::vector<uint32_t>{0x80, 0}));

    load(target, filled(2, 1, 24, kWhite));
    ASSERT_TRUE(target.paste(0, 0, source, 1, 0));
    EXPECT_EQ(contents(target).pixels, (std::vector<uint32_t>{kWhite, kBlack}));

    load(target, filled(2, 1, 32, 0x80FFFFFF));
    ASSERT_TRUE(target.paste(0, 0, source, 0, 0));
    // Mode 0 copies the transparent pixel too, so the target's white and its alpha of 0x80 are
    // both lost.
    EXPECT_EQ(contents(target).pixels, (std::vector<uint32_t>{0x00000000, kBlack}));

    // Options 1 with a transparent colour missing: the target becomes 32 bits.
    load(target, filled(2, 1, 8, 0x80, greyPalette()));
    ASSERT_TRUE(target.paste(0, 0, source, 0, 1)) << target.getErrorText();
    const Bitmap b = contents(target);
    // 24 bits would lose the alpha of the first pixel, so the target grows to 32 instead.
    EXPECT_EQ(b.bits, 32);
    EXPECT_EQ(b.pixels, (std::vector<uint32_t>{0x00000000, kBlack}));
}

TEST_F(ImagePaste, DarkerMode)
{
    load(source, filled(2, 2, 24, kBlack));
    load(target, filled(2, 2, 24, kWhite));
    ASSERT_TRUE(target.paste(0, 0, source, 2, 0));
    EXPECT_EQ(contents(target).pixels, std::vector<uint32_t>(4, kBlack));

    load(source, filled(2, 2, 24, kWhite));
    load(target, filled(2, 2, 24, kBlack));
    ASSERT_TRUE(target.paste(0, 0, source, 2, 0));
    EXPECT_EQ(contents(target).pixels, std::vector<uint32_t>(4, kBlack));

    // Equal sums count as darker; palettised pixels compare by their colour.
    load(source, makeBitmap(2, 1, 8, greyPalette(), [](int x, int) { return uint32_t(x == 0 ? 0x20 : 0x90); }));
    load(target, filled(2, 1, 8, 0x20, greyPalette()));
    ASSERT_TRUE(target.paste(0, 0, source, 2, 0));
    // The channel sums are 96 against 96 for the first pixel and 432 against 96 for the second, so
    // both end as 0x20.
    EXPECT_EQ(contents(target).pixels, (std::vector<uint32_t>{0x20, 0x20}));
}

TEST_F(ImagePaste, EveryDepthPair)
{
    const Bitmap grey = makeBitmap(2, 1, 8, greyPalette(), [](int x, int) { return uint32_t(x == 0 ? 0 : 0xAB); });
    const Bitmap mono = makeBitmap(2, 1, 1, {0x000000, 0xFFFFFF}, [](int x, int) { return uint32_t(x); });
    const Bitmap rgb = makeBitmap(2, 1, 24, {}, [](int x, int) { return x == 0 ? 0xFF102030u : 0xFFA0B0C0u; });
    // The alpha of 0x11 shows whether a transfer keeps it (32 <- 32) or drops it (24 <- 32, where
    // 0x11223344 becomes 0xFF223344).
    const Bitmap rgba = makeBitmap(2, 1, 32, {}, [](int x, int) { return x == 0 ? 0x11223344u : 0xFFA0B0C0u; });
    // The palettised colours are chosen so that each lookup succeeds with options 0. That is why
    // "1 <- 8" has a source of its own: 0xAB has no entry in a black and white palette. The 8, 24
    // and 32-bit targets are filled with values that occur in no result, so a pixel that was not
    // written shows up.
    const struct {
        const char* name;
        Bitmap target;
        Bitmap source;
        std::vector<uint32_t> result;
    } cases[] = {
        {"8 <- 8", filled(2, 1, 8, 5, greyPalette()), grey, {0, 0xAB}},
        {"8 <- 1", filled(2, 1, 8, 5, greyPalette()), mono, {0, 0xFF}},
        {"1 <- 1", filled(2, 1, 1, 1, {0x000000, 0xFFFFFF}), mono, {0, 1}},
        {"1 <- 8", filled(2, 1, 1, 1, {0x000000, 0xFFFFFF}),
         makeBitmap(2, 1, 8, greyPalette(), [](int x, int) { return uint32_t(x == 0 ? 0 : 0xFF); }), {0, 1}},
        {"24 <- 1", filled(2, 1, 24, 0xFF777777), mono, {kBlack, kWhite}},
        {"24 <- 8", filled(2, 1, 24, 0xFF777777), grey, {kBlack, 0xFFABABAB}},
        {"24 <- 24", filled(2, 1, 24, 0xFF777777), rgb, rgb.pixels},
        {"24 <- 32", filled(2, 1, 24, 0xFF777777), rgba, {0xFF223344, 0xFFA0B0C0}},
        {"32 <- 8", filled(2, 1, 32, 0x77777777), grey, {kBlack, 0xFFABABAB}},
        {"32 <- 1", filled(2, 1, 32, 0x77777777), mono, {kBlack, kWhite}},
        {"32 <- 24", filled(2, 1, 32, 0x77777777), rgb, rgb.pixels},
        {"32 <- 32", filled(2, 1, 32, 0x77777777), rgba, rgba.pixels},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        load(target, c.target);
        load(source, c.source);
        ASSERT_TRUE(target.paste(0, 0, source, 0, 0)) << target.getErrorText();
        EXPECT_EQ(contents(target).pixels, c.result);
    }
}

TEST_F(ImagePaste, RefusedRequests)
{
    Image empty;
    load(source, filled(2, 2, 24, kBlack));
    EXPECT_FALSE(empty.paste(0, 0, source, 0, 0));
    EXPECT_STREQ(empty.getErrorText(), "no image loaded");
    load(target, filled(2, 2, 24, kWhite));
    // The error is reported by the image being pasted into, even when the source is the empty one.
    EXPECT_FALSE(target.paste(0, 0, empty, 0, 0));
    EXPECT_STREQ(target.getErrorText(), "no image loaded");

    for (unsigned options : {3u, 4u, 0xFFFFFFFFu}) {
        // The options are checked before clipping: at (100, 100) nothing would be copied, and the
        // call still fails.
        EXPECT_FALSE(target.paste(100, 100, source, 0, options));  // even without overlap
        EXPECT_STREQ(target.getErrorText(), "invalid argument");
    }

    // A mode that writes nothing still succeeds.
    EXPECT_TRUE(target.paste(0, 0, source, 7, 0));
    // Success also clears the text left by the refused calls above.
    EXPECT_STREQ(target.getErrorText(), "");
    EXPECT_EQ(contents(target).pixels, std::vector<uint32_t>(4, kWhite));

    // 4-bit images take part in no transfer.
    Image nibbles;
    const std::vector<uint32_t> grey = greyPalette();
    // The sixteen darkest greys, 0x000000 to 0x0F0F0F.
    const std::vector<uint32_t> sixteen(grey.begin(), grey.begin() + 16);
    load(nibbles, filled(2, 2, 4, 3, sixteen));
    load(target, filled(2, 2, 8, 0, greyPalette()));
    // Options 1 does not help here, although it lets other sources into a palettised target.
    EXPECT_FALSE(target.paste(0, 0, nibbles, 0, 1));
    EXPECT_STREQ(target.getErrorText(), "invalid argument");
    load(target, filled(2, 2, 24, kWhite));
    EXPECT_FALSE(target.paste(0, 0, nibbles, 0, 0));
    EXPECT_STREQ(target.getErrorText(), "invalid argument");
    load(source, filled(2, 2, 8, 3, grey));  // colours the 4-bit palette has
    // Index 3 has the same colour in both palettes, so the refusal comes from the target's depth
    // and not from a missing colour.
    EXPECT_FALSE(nibbles.paste(0, 0, source, 0, 0));
    EXPECT_STREQ(nibbles.getErrorText(), "invalid argument");
}

}  // namespace
