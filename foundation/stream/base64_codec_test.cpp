/*
 * Checks the encoder and decoder directly, with no stream around them. Encoder cases go through
 * encodeAll(), which plays the owner's loop of encode(), getOutput() and end() with a buffer of
 * chosen size, so the same input can run with ample or minimal room. Decoder cases mostly use
 * decodeOnce(), a single decode() and end() whose effects are recorded. The case about waiting
 * groups drives a decoder by hand, because it depends on what is kept between calls.
 */
#include <gtest/gtest.h>

#include <string>

#include "foundation/base/exception.h"
#include "foundation/stream/base64_decoder.h"
#include "foundation/stream/base64_encoder.h"

using namespace de::quorvel::nubex;

namespace {

// Feeds the whole input through an encoder with an output buffer of the
// given capacity, emptying it whenever it fills.
std::string encodeAll(const std::string& data, int flags, int lineLength, int capacity = 64)
{
    std::string buffer(static_cast<size_t>(capacity), '\0');
    Base64Encoder encoder(&buffer[0], capacity, flags, lineLength);
    std::string out;
    auto drain = [&] {
        int n = 0;
        char* p = encoder.getOutput(n);
        out.append(p, static_cast<size_t>(n));
    };
    size_t pos = 0;
    while (pos < data.size()) {
        int taken = encoder.encode(data.data() + pos, static_cast<int>(data.size() - pos));
        if (taken == 0) {
            drain();
            taken = encoder.encode(data.data() + pos, static_cast<int>(data.size() - pos));
            EXPECT_GT(taken, 0);
            // A second zero, now on an empty buffer, means no progress is possible; returning
            // keeps a failing test from looping forever.
            if (taken == 0) {
                return out;
            }
        }
        pos += static_cast<size_t>(taken);
    }
    // end() returns false while its output does not fit, and can be called again once the buffer
    // is empty.
    if (!encoder.end()) {
        drain();
        EXPECT_TRUE(encoder.end());
    }
    drain();
    return out;
}

struct Decoded {
    std::string bytes;
    int taken;
    int state;
    bool ended;
};

Decoded decodeOnce(const std::string& text, int flags)
{
    char buffer[256];
    Base64Decoder decoder(buffer, sizeof buffer, flags);
    Decoded d;
    d.taken = decoder.decode(text.data(), static_cast<int>(text.size()));
    // end() must run before the state and output are read: it moves the state to 3 and may still
    // add a held CR to the bytes.
    d.ended = decoder.end();
    d.state = decoder.getState();
    int n = 0;
    char* p = decoder.getOutput(n);
    d.bytes.assign(p, static_cast<size_t>(n));
    return d;
}

}  // namespace

TEST(Base64Encoder, Rfc4648Vectors)
{
    const char* vectors[][2] = {{"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},
                                {"foo", "Zm9v"},  {"foob", "Zm9vYg=="},  {"fooba", "Zm9vYmE="},
                                {"foobar", "Zm9vYmFy"}, {"abc", "YWJj"}, {"a", "YQ=="},
                                {"ab", "YWI="}};
    for (auto& v : vectors) {
        EXPECT_EQ(encodeAll(v[0], 0, 0), v[1]);
        // A buffer of only four bytes forces the encoder to stop and go on.
        EXPECT_EQ(encodeAll(v[0], 0, 0, 4), v[1]);
        Decoded d = decodeOnce(v[1], 0);
        EXPECT_EQ(d.bytes, v[0]);
        EXPECT_TRUE(d.ended);
        EXPECT_EQ(d.state, 3);
    }
}

TEST(Base64Encoder, LineEnds)
{
    EXPECT_EQ(encodeAll("abcdef", 6, 4), "YWJj\r\nZGVm\r\n");
    // A line takes whole groups: with length 10 the column stops at 8, since 8 + 4 exceeds 10.
    std::string lines = encodeAll(std::string(30, 'x'), 6, 10);
    EXPECT_EQ(lines.find("\r\n"), 8u);
    std::string one(57, 'q');
    std::string line = encodeAll(one, 4, 0);
    // 57 bytes make 19 groups, exactly 76 characters, so the line end is written with the last
    // group and end() adds no second one.
    EXPECT_EQ(line.size(), 77u);
    EXPECT_EQ(line.back(), '\n');
    std::string two = encodeAll(one + "q", 4, 0);
    EXPECT_EQ(two.size(), 77u + 5u);
    EXPECT_EQ(two.substr(77), "cQ==\n");
    // Tight buffers (line end plus one group) give the same text.
    EXPECT_EQ(encodeAll(one + "q", 4, 0, 5), two);
    EXPECT_EQ(encodeAll("abcdef", 6, 4, 6), "YWJj\r\nZGVm\r\n");
}

TEST(Base64Encoder, TextModeEncodesLfAsCrLf)
{
    EXPECT_EQ(encodeAll("a\nb", 1, 0), "YQ0KYg==");
    EXPECT_EQ(encodeAll("\n\n", 1, 0), encodeAll("\r\n\r\n", 0, 0));
    // A buffer that takes the CR but not the LF leaves the LF owed.
    for (int capacity = 4; capacity < 12; ++capacity) {
        EXPECT_EQ(encodeAll("ab\ncd\n\nef\n", 1, 0, capacity), encodeAll("ab\r\ncd\r\n\r\nef\r\n", 0, 0))
            << capacity;
    }
}

TEST(Base64Encoder, RefusesBadArguments)
{
    char buffer[8];
    EXPECT_THROW(Base64Encoder(nullptr, 8, 0, 0), InvalidArgument);
    EXPECT_THROW(Base64Encoder(buffer, 8, 8, 0), InvalidArgument);
    EXPECT_THROW(Base64Encoder(buffer, 8, -1, 0), InvalidArgument);
    EXPECT_THROW(Base64Encoder(buffer, 8, 0, 77), InvalidArgument);
    EXPECT_THROW(Base64Encoder(buffer, 8, 0, 3), InvalidArgument);
    // Two line end characters plus one group need 6 bytes, so 5 is refused and 6 accepted.
    EXPECT_THROW(Base64Encoder(buffer, 5, 6, 0), InvalidArgument);
    EXPECT_NO_THROW(Base64Encoder(buffer, 6, 6, 0));
    Base64Encoder encoder(buffer, 8, 0, 0);
    EXPECT_EQ(encoder.encode("abc", 0), 0);
    EXPECT_EQ(encoder.encode("abc", -1), 0);
}

TEST(Base64Decoder, CharactersPaddingAndStates)
{
    struct Case {
        const char* text;
        int flags;
        const char* bytes;
        int taken;
        int state;  // after end() when it succeeds, else the failing state
    };
    // A bad character is not counted as taken, so YW*Jj stops at 2, while a malformed group is, so
    // Y=== gives 4.
    const Case cases[] = {
        {"YW Jj", 0, "abc", 5, 3},
        {"YW*Jj", 0, "", 2, 4},
        {"YW*Jj", 2, "abc", 5, 3},
        {"YQ", 0, "", 2, 1},
        {"=", 0, "", 1, 3},
        {"Y===", 0, "", 4, 4},
        {"YQ=A", 0, "", 4, 4},
        {"YQ==\n", 0, "a", 5, 3},
        {"YQ==YWI=", 0, "aab", 8, 3},  // padding ends later calls, not this one
        {"YQ0KYg==", 1, "a\nb", 8, 3},
        {"YQ0=", 1, "a\r", 4, 3},
        {"DQ0K", 1, "\r\n", 4, 3},
        {"Zm-9", 0, "", 2, 4},  // the URL-safe alphabet is not accepted
    };
    for (const Case& c : cases) {
        Decoded d = decodeOnce(c.text, c.flags);
        EXPECT_EQ(d.taken, c.taken) << c.text;
        EXPECT_EQ(d.state, c.state) << c.text;
        EXPECT_EQ(d.ended, c.state == 3) << c.text;
        if (d.ended) {
            EXPECT_EQ(d.bytes, c.bytes) << c.text;
        }
    }
}

TEST(Base64Decoder, WaitsForRoomAndRefusesAfterPadding)
{
    char buffer[4];
    Base64Decoder decoder(buffer, sizeof buffer, 0);
    // "abc" leaves one free byte of four, too few for "def". All eight characters still count as
    // taken, because the decoder itself keeps the second group.
    EXPECT_EQ(decoder.decode("YWJjZGVm", 8), 8);  // second group waits for room
    int n = 0;
    EXPECT_EQ(std::string(decoder.getOutput(n), 3), "abc");
    EXPECT_EQ(decoder.decode("ZA==", 4), 4);
    char* output = decoder.getOutput(n);
    // The waiting group is written before new text is read: three bytes of "def" and one from ZA==
    // fill the buffer exactly.
    EXPECT_EQ(std::string(output, static_cast<size_t>(n)), "defd");
    EXPECT_EQ(decoder.getState(), 2);
    EXPECT_EQ(decoder.decode("YQ==", 4), 0);
    EXPECT_TRUE(decoder.end());
    // A closed decoder answers false, so a repeated end() is told apart from the first.
    EXPECT_FALSE(decoder.end());
    EXPECT_THROW(Base64Decoder(buffer, 3, 0), InvalidArgument);
    EXPECT_THROW(Base64Decoder(buffer, 4, 4), InvalidArgument);
    EXPECT_THROW(Base64Decoder(nullptr, 4, 0), InvalidArgument);
}
