/*
 * Checks decodeRunLength against hand-made codes: complete images, a code that ends early and
 * codes that must be refused. Each failure prints the code in hex, which identifies the case in
 * its table.
 */
#include "padsim/run_length_decoder.h"

#include <gtest/gtest.h>

namespace harvox::padsim {
namespace {

Bytes repeat(size_t count, uint8_t value) { return Bytes(count, value); }

Bytes join(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes& p : parts) {
        all.insert(all.end(), p.begin(), p.end());
    }
    return all;
}

TEST(RunLengthDecoder, CodesOfTheFormatDecodeToTheirImages)
{
    // The third case chains copies: 192 + 176 0-bits make 46 bytes, then lengths 46 and 92 double
    // them to 184, and gap 68 with length 116 reaches back exactly to byte 0 and ends at 300. The
    // last case has a literal between runs, which must not change the colour.
    struct Case {
        Bytes code;
        Bytes image;
    } cases[] = {
        {{0x00, 0x20}, repeat(4, 0x00)},
        {{0xC3, 0xFF, 0xFF}, repeat(2, 0xFF)},
        {{0xC1, 0x00, 0xB0, 0xFF, 0x00, 0x2B, 0xFF, 0x00, 0x59, 0xFF, 0x44, 0x71}, repeat(300, 0x00)},
        {join({{0xCB}, repeat(10, 0x0F)}), repeat(10, 0x0F)},
        {{0x57}, join({repeat(10, 0xFF), {0xFE}})},
        {{0x57, 0x01, 0x50}, join({repeat(10, 0xFF), {0xFE}, repeat(10, 0xFF)})},
        {{0xC0, 0x00, 0x30}, repeat(30, 0xFF)},
        {{0x00, 0xA0, 0xC2, 0xA0, 0x00, 0xA0}, join({repeat(20, 0x00), {0xA0}, repeat(20, 0x00)})},
    };
    for (const Case& c : cases) {
        Bytes out;
        ASSERT_TRUE(decodeRunLength(c.code, c.image.size(), out)) << toHex(c.code);
        EXPECT_EQ(out, c.image) << toHex(c.code);
    }
}

TEST(RunLengthDecoder, ShortCodeIsFilledWithZeroBits)
{
    Bytes out;
    ASSERT_TRUE(decodeRunLength({0x04}, 3, out));  // four 1-bits, the rest 0
    EXPECT_EQ(out, (Bytes{0xF0, 0x00, 0x00}));
}

TEST(RunLengthDecoder, BrokenCodesAreRefused)
{
    // The third code has written 1 byte when it asks for 3; the fourth wants 32 bits where 24 fit.
    const struct {
        Bytes code;
        size_t size;
    } cases[] = {
        {{0xC4, 0x01, 0x02}, 8},                 // literal of 3 bytes cut off
        {{0xFF, 0x00}, 8},                       // back reference cut off
        {{0xC2, 0x01, 0xFF, 0x00, 0x00}, 8},     // source before the start
        {{0x00, 0x20}, 3},                       // more than the image
    };
    for (const auto& c : cases) {
        Bytes out;
        EXPECT_FALSE(decodeRunLength(c.code, c.size, out)) << toHex(c.code);
    }
}

}  // namespace
}  // namespace harvox::padsim
