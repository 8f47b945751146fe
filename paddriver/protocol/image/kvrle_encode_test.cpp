/*
 * Tests the run-length coder against several yardsticks. Short inputs have their exact code
 * written out; generated and random inputs must give the same bytes as a plain reference coder and
 * decode back to the input; large images must survive two decoders. The helpers pass data as rows
 * of one byte, which one test shows to give the same code as wider rows. Random inputs come from
 * fixed seeds, so a failing one comes back on the next run.
 */
#include "paddriver/protocol/image/kvrle_encode.h"

#include "paddriver/protocol/testing/kvrle_decode.h"
#include "paddriver/protocol/testing/kvrle_reference.h"
#include "paddriver/protocol/testing/mono_images.h"
#include "padsim/run_length_decoder.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace {

std::vector<uint8_t> bytesOf(std::initializer_list<std::pair<int, uint8_t>> pieces)
{
    std::vector<uint8_t> bytes;
    for (const auto& [count, value] : pieces) {
        bytes.insert(bytes.end(), size_t(count), value);
    }
    return bytes;
}

// Two upper-case digits per byte with single spaces between, the notation of Example::code.
std::string hex(const std::vector<uint8_t>& bytes)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    for (uint8_t b : bytes) {
        if (!text.empty()) {
            text += ' ';
        }
        text += digits[b >> 4];
        text += digits[b & 15];
    }
    return text;
}

// EXPECT does not stop the test, so a refused input yields an empty code that the caller goes on
// to compare.
std::vector<uint8_t> encode(const std::vector<uint8_t>& data)
{
    std::vector<uint8_t> code;
    EXPECT_TRUE(kvrle_encode(code, data.data(), 8, int(data.size())));
    return code;
}

// The code equals the plain algorithm's and decodes back to the data.
void expectFaithful(const std::vector<uint8_t>& data, const std::string& what)
{
    SCOPED_TRACE(what);
    const std::vector<uint8_t> code = encode(data);
    std::vector<uint8_t> reference;
    // ASSERT leaves only this helper; the calling test goes on, which is why the random test asks
    // HasFailure().
    ASSERT_TRUE(referenceRleEncode(reference, data.data(), 8, int(data.size())));
    EXPECT_EQ(code, reference);
    const auto decoded = decodeRle(code, uint32_t(data.size()));
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(*decoded, data);
}

struct Example {
    const char* name;
    std::vector<uint8_t> data;
    const char* code;
};

TEST(KvRleEncode, CodesTheDocumentedExamplesByteForByte)
{
    // Ten FF and an FE start with 87 one bits, coded 57 in hex, and the last zero bit is left out.
    // When ten more FF follow, that bit needs its own code 01, and 50 covers the next 80 bits. Of
    // the 300 zero bytes, 46 go as runs (192 + 176 bits), and references of 46, 92 and 116 bytes
    // supply the rest.
    const Example examples[] = {
        {"four zero bytes", bytesOf({{4, 0x00}}), "00 20"},
        {"two FF", bytesOf({{2, 0xFF}}), "C3 FF FF"},
        {"300 zero bytes", bytesOf({{300, 0x00}}), "C1 00 B0 FF 00 2B FF 00 59 FF 44 71"},
        {"ten 0F", bytesOf({{10, 0x0F}}), "CB 0F 0F 0F 0F 0F 0F 0F 0F 0F 0F"},
        {"ten FF, FE", bytesOf({{10, 0xFF}, {1, 0xFE}}), "57"},
        {"ten FF, FE, ten FF", bytesOf({{10, 0xFF}, {1, 0xFE}, {10, 0xFF}}), "57 01 50"},
        {"thirty FF", bytesOf({{30, 0xFF}}), "C0 00 30"},
        {"zeros around A0", bytesOf({{20, 0x00}, {1, 0xA0}, {20, 0x00}}), "00 A0 C2 A0 00 A0"},
    };
    for (const Example& example : examples) {
        SCOPED_TRACE(example.name);
        const std::vector<uint8_t> code = encode(example.data);
        EXPECT_EQ(hex(code), example.code);
        std::vector<uint8_t> reference;
        ASSERT_TRUE(referenceRleEncode(reference, example.data.data(), 8, int(example.data.size())));
        // Holding the reference coder to the same text shows that the two coders do not merely
        // agree with each other.
        EXPECT_EQ(hex(reference), example.code);
        EXPECT_EQ(decodeRle(code, uint32_t(example.data.size())), example.data);
    }
}

TEST(KvRleEncode, RefusesBadArgumentsAndLeavesTheOutputAlone)
{
    // The last case claims 1024 bytes times 2^18 rows, exactly 2^28, over a 64-byte buffer, so it
    // must be refused before any data is read.
    const std::vector<uint8_t> data(64, 0x5A);
    struct Case {
        const char* name;
        const uint8_t* data;
        int bitsPerRow;
        int rows;
    } cases[] = {
        {"bits per row 12", data.data(), 12, 4},
        {"bits per row 0", data.data(), 0, 4},
        {"negative bits per row", data.data(), -8, 4},
        {"no rows", data.data(), 8, 0},
        {"negative rows", data.data(), 8, -1},
        {"no data", nullptr, 8, 4},
        {"2^28 bytes", data.data(), 8 * 1024, 1 << 18},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Three known bytes reveal any change to the output on refusal.
        std::vector<uint8_t> output = {1, 2, 3};
        EXPECT_FALSE(kvrle_encode(output, c.data, c.bitsPerRow, c.rows));
        EXPECT_EQ(output, (std::vector<uint8_t>{1, 2, 3}));
    }
}

TEST(KvRleEncode, RowsOfSeveralBytesAreCodedAsOneByteString)
{
    const std::vector<uint8_t> data = dialogImage(64, 40);
    std::vector<uint8_t> byRows;
    // This call reads 8 x 40 = 320 bytes as rows of 8 bytes, while encode() passes one-byte rows.
    ASSERT_TRUE(kvrle_encode(byRows, data.data(), 64, 40));
    EXPECT_EQ(byRows, encode(data));
}

TEST(KvRleEncode, MatchesThePlainAlgorithmOnGeneratedImages)
{
    expectFaithful(whiteImage(320, 200), "white 320 x 200");
    expectFaithful(noiseImage(320, 200), "noise 320 x 200");
    expectFaithful(checkerboardImage(320, 100, 8), "checkerboard of 8");
    expectFaithful(checkerboardImage(320, 100, 1), "checkerboard of 1");
    expectFaithful(checkerboardImage(320, 100, 5), "checkerboard of 5");
    expectFaithful(checkerboardImage(320, 100, 200), "checkerboard of 200");
    expectFaithful(dialogImage(320, 200), "dialog 320 x 200");
    expectFaithful(dialogImage(800, 480), "dialog 800 x 480");
}

TEST(KvRleEncode, MatchesThePlainAlgorithmOnRandomInputs)
{
    std::mt19937 random(2026);
    for (int round = 0; round < 300; ++round) {
        // The first 250 rounds use up to 200 bytes, the last 50 up to 3000. The size is at least 1
        // because the coder refuses zero rows.
        const size_t size = 1 + random() % (round < 250 ? 200 : 3000);
        std::vector<uint8_t> data(size);
        const int style = round % 4;
        for (size_t i = 0; i < size; ++i) {
            switch (style) {
            case 0:  // any bytes
                data[i] = uint8_t(random());
                break;
            case 1:  // sparse: mostly white, some marks
                data[i] = random() % 16 == 0 ? uint8_t(random()) : 0xFF;
                break;
            case 2:  // long runs of either colour
                // The first byte is 0 and needs no predecessor; later bytes repeat the one before,
                // inverted about once in 40.
                data[i] = i == 0 || random() % 40 != 0 ? (i ? data[i - 1] : 0) : uint8_t(~data[i - 1]);
                break;
            default:  // a few repeated short strings
                // Indexes 0..4 include the leading zero byte and stay short of the terminator. The
                // XOR now and then flips one bit, which breaks up a repeat.
                data[i] = uint8_t("\x00\xFF\x0F\xF0\xAA"[random() % 5] ^ (random() % 50 == 0 ? 0x10 : 0));
                break;
            }
        }
        expectFaithful(data, "round " + std::to_string(round) + ", style " + std::to_string(style));
        if (HasFailure()) {
            break;
        }
    }
}

TEST(KvRleEncode, LargeImagesDecodeBackToThemselves)
{
    std::mt19937 random(7);
    std::vector<uint8_t> repeated(48000);
    for (size_t i = 0; i < repeated.size(); ++i) {
        // Copies come from 700 or 699 bytes back, beyond the 513 bytes that the reference search
        // covers.
        repeated[i] = i < 700 ? uint8_t(random()) : repeated[i - 700 + (random() % 97 == 0 ? 1 : 0)];
    }
    const std::pair<const char*, std::vector<uint8_t>> images[] = {
        {"noise", noiseImage(800, 480, 3)},
        {"sparse", [&] {
             std::vector<uint8_t> d(48000, 0xFF);
             // Positions may coincide, so at most 400 bytes differ from FF.
             for (int i = 0; i < 400; ++i) {
                 d[random() % d.size()] = uint8_t(random());
             }
             return d;
         }()},
        {"repeated", repeated},
        {"white", whiteImage(800, 480)},
        {"checkerboard", checkerboardImage(800, 480, 8)},
        {"dialog", dialogImage(800, 480)},
    };
    for (const auto& [name, data] : images) {
        SCOPED_TRACE(name);
        std::vector<uint8_t> code;
        ASSERT_TRUE(kvrle_encode(code, data.data(), 8, int(data.size())));
        EXPECT_EQ(decodeRle(code, uint32_t(data.size())), data);
        // The pad simulator's decoder, written apart from this coder, agrees.
        std::vector<uint8_t> simulated;
        ASSERT_TRUE(harvox::padsim::decodeRunLength(code, data.size(), simulated));
        EXPECT_EQ(simulated, data);
    }
}

}  // namespace
