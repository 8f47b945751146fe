// Decoding of dialog pictures and the bounded zlib decompression behind it.
#include <gtest/gtest.h>

#include <string>

#include "connector/dialogs/peo/pad_entry_options.h"
#include "connector/dialogs/peo/testing/peo_test_support.h"
#include "connector/dialogs/peo/zlib_inflate.h"

namespace {

struct Decoded {
    bool ok;
    std::string bytes;
    std::string error;
};

// Runs decodeImageData with fresh output strings, so that nothing from an earlier case can show up
// in a later one.
Decoded decode(const std::string& text, const std::string& filter)
{
    Decoded d;
    d.ok = peo::decodeImageData(text, filter, &d.bytes, &d.error);
    return d;
}

TEST(ImageData, Base64SkipsBlanks)
{
    // The blanks stand before, inside and after the text. Without them it is "aGVsbG8=", eight
    // characters that give the five bytes of "hello".
    const Decoded d = decode(" aGVs\r\n\tbG8=\n", "Base64");
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.bytes, "hello");
}

TEST(ImageData, Base64ZlibInflatesBeyondTwiceTheCompressedSize)
{
    const std::string original(100000, 'a');
    const std::string compressed = peotest::zlibCompress(original);
    // Makes sure that the input really has the property the test is about: the output is more than
    // twice as large as the stream, so a single buffer of twice the input size could not hold it.
    ASSERT_LT(compressed.size() * 2, original.size());
    const Decoded d = decode(peotest::base64(compressed), "Base64,zlib");
    ASSERT_TRUE(d.ok) << d.error;
    EXPECT_EQ(d.bytes, original);
}

// No text is valid Base64 for zero bytes, and so is text of blanks only. A zlib stream has at
// least a header and a checksum, so zero bytes fail in the second stage with that stage's message.
TEST(ImageData, EmptyTextDecodesToNothingButIsNoZlibStream)
{
    EXPECT_TRUE(decode("", "Base64").ok);
    EXPECT_EQ(decode(" \n ", "Base64").bytes, "");
    const Decoded z = decode("", "Base64,zlib");
    EXPECT_FALSE(z.ok);
    EXPECT_EQ(z.error, "Image: error while decompressing");
}

TEST(ImageData, Failures)
{
    // The first text has a character outside the Base64 alphabet, and the second has seven
    // characters where groups of four are needed. The third is good Base64 for "hello", which is
    // no zlib stream, and the last is a stream cut after six bytes.
    struct Case {
        std::string text;
        const char* filter;
        const char* error;
    } cases[] = {
        {"aGVs*bG8=", "Base64", "Image: Base64 decoder error"},
        {"aGVsbG8", "Base64", "Image: Base64 decoder error"},      // does not end properly
        {"aGVsbG8=", "Base64,zlib", "Image: error while decompressing"},
        {peotest::base64(peotest::zlibCompress("hello").substr(0, 6)), "Base64,zlib",
         "Image: error while decompressing"},                       // cut short
    };
    for (const Case& c : cases) {
        const Decoded d = decode(c.text, c.filter);
        EXPECT_FALSE(d.ok) << c.text;
        EXPECT_EQ(d.error, c.error) << c.text;
    }
}

// Goes through Image::decode, which takes the text and the filter from the object's own fields.
TEST(ImageData, TheModelDecodesWithItsOwnAttribute)
{
    peo::Image image;
    image.data = peotest::base64(peotest::zlibCompress("picture"));
    image.decodeAttribute = "Base64,zlib";
    std::string bytes;
    std::string error;
    ASSERT_TRUE(image.decode(&bytes, &error));
    EXPECT_EQ(bytes, "picture");
}

TEST(ZlibInflate, StopsAtTheLimit)
{
    // A bomb: 65 MiB of zeros in about 65 KiB.
    const std::string bomb = peotest::zlibCompress(std::string(peo::kMaxInflatedSize + (1 << 20), '\0'));
    // The compressed input stays below 1 MiB, so it is the size of the output that gets it
    // refused.
    ASSERT_LT(bomb.size(), size_t(1) << 20);
    std::string out;
    EXPECT_FALSE(peo::inflateZlib(bomb.data(), bomb.size(), &out));
    EXPECT_TRUE(out.empty());

    const std::string exact = peotest::zlibCompress(std::string(1000, 'x'));
    // The limit is inclusive: 1000 bytes pass with a limit of 1000 and are refused with 999.
    EXPECT_TRUE(peo::inflateZlib(exact.data(), exact.size(), &out, 1000));
    EXPECT_EQ(out.size(), 1000u);
    EXPECT_FALSE(peo::inflateZlib(exact.data(), exact.size(), &out, 999));
}

TEST(ZlibInflate, RefusesEmptyTruncatedAndCorruptStreams)
{
    std::string out;
    EXPECT_FALSE(peo::inflateZlib("", 0, &out));
    const std::string good = peotest::zlibCompress("some text that is compressed");
    // Tries every proper prefix, down to a stream that lacks only the last byte of its checksum;
    // even complete data must not be accepted without its proper end.
    for (size_t length = 1; length < good.size(); ++length)
        EXPECT_FALSE(peo::inflateZlib(good.data(), length, &out)) << length;
    std::string corrupt = good;
    // Flips four bits of a byte in the middle, which either breaks the compressed data or makes
    // the checksum disagree.
    corrupt[good.size() / 2] ^= 0x55;
    EXPECT_FALSE(peo::inflateZlib(corrupt.data(), corrupt.size(), &out));
    // Bytes after the end of the stream are ignored.
    const std::string trailing = good + "junk";
    EXPECT_TRUE(peo::inflateZlib(trailing.data(), trailing.size(), &out));
    EXPECT_EQ(out, "some text that is compressed");
}

}  // namespace
