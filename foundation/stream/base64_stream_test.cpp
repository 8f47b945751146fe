/*
 * Tests the two Base64 streams from outside, mostly through a target that collects into a string.
 * Encoded text is compared with the output of the base64 command, and that output is decoded back,
 * for sizes around the line and buffer limits and in different piece sizes. Further tests fix when
 * output reaches the target, which message each kind of bad text gives, and that destructors drop
 * failures.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>

#include "foundation/base/exception.h"
#include "foundation/stream/base64_decode_output_stream.h"
#include "foundation/stream/base64_encode_output_stream.h"
#include "foundation/stream/string_output_stream.h"

using namespace de::quorvel::nubex;

namespace {

// Runs coreutils base64 over the data in a private temporary directory.
std::string coreutilsBase64(const std::string& data, const std::string& options)
{
    char dir[] = "/tmp/base64streamXXXXXX";
    if (mkdtemp(dir) == nullptr) {
        ADD_FAILURE() << "mkdtemp";
        return "";
    }
    std::string in = std::string(dir) + "/in", out = std::string(dir) + "/out";
    // The temporary stream is destroyed at the end of this statement, which closes the file before
    // the command reads it.
    std::ofstream(in, std::ios::binary) << data;
    std::string cmd = "base64 " + options + " " + in + " > " + out;
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    std::ifstream file(out, std::ios::binary);
    std::string result((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::remove(in.c_str());
    std::remove(out.c_str());
    rmdir(dir);
    return result;
}

std::string binaryData(size_t n)
{
    std::string data(n, '\0');
    for (size_t i = 0; i < n; ++i) {
        // Multiples of an odd number run through all byte values, and the slow i >> 5 term keeps
        // the pattern from repeating every 256 bytes.
        data[i] = static_cast<char>(i * 89 + (i >> 5));
    }
    return data;
}

std::string encodeStream(const std::string& data, int flags, int lineLength, size_t piece)
{
    std::string out;
    StringOutputStream target(out);
    Base64EncodeOutputStream stream(&target, flags, lineLength);
    for (size_t pos = 0; pos < data.size(); pos += piece) {
        stream.write(data.data() + pos, static_cast<int>(std::min(piece, data.size() - pos)));
    }
    stream.close();
    return out;
}

std::string decodeStream(const std::string& text, size_t piece)
{
    std::string out;
    StringOutputStream target(out);
    Base64DecodeOutputStream stream(&target, 0);
    for (size_t pos = 0; pos < text.size(); pos += piece) {
        stream.write(text.data() + pos, static_cast<int>(std::min(piece, text.size() - pos)));
    }
    stream.close();
    return out;
}

}  // namespace

TEST(Base64Streams, AgreeWithCoreutils)
{
    // 57 bytes fill one line of 76 characters, and 97 bytes need 132 characters, more than the 128
    // of the buffer.
    for (size_t n : {0, 1, 2, 3, 56, 57, 58, 97, 1000, 5000}) {
        std::string data = binaryData(n);
        std::string oneLine = coreutilsBase64(data, "-w 0");
        // Pieces of 7 leave bytes held between writes, while with larger data a piece of 1000
        // fills the buffer several times.
        EXPECT_EQ(encodeStream(data, 0, 0, 7), oneLine) << n;
        EXPECT_EQ(encodeStream(data, 0, 0, 1000), oneLine) << n;
        // coreutils wraps at 76 with LF and ends the last line with LF.
        std::string wrapped = coreutilsBase64(data, "");
        EXPECT_EQ(encodeStream(data, 4, 0, 13), wrapped) << n;
        // Line ends after the padding must come in the same write as it.
        EXPECT_EQ(decodeStream(wrapped, wrapped.size() + 1), data) << n;
        // With pieces of one character the last LF would come in a write of its own after the
        // padding and be refused, so it is cut off. Empty data has no LF, hence n > 0.
        EXPECT_EQ(decodeStream(wrapped.substr(0, wrapped.size() - (n > 0)), 1), data) << n;
        EXPECT_EQ(decodeStream(oneLine, 300), data) << n;
    }
}

TEST(Base64Streams, EncoderBuffersUpTo128Characters)
{
    std::string out;
    StringOutputStream target(out);
    Base64EncodeOutputStream stream(&target, 0, 0);
    std::string data = binaryData(97);
    stream.write(data.data(), 97);
    // 96 bytes fill the buffer with 128 characters. The last byte finds no room, which causes the
    // flush, and stays in the encoder until close() writes it as four padded characters.
    EXPECT_EQ(out.size(), 128u);
    stream.close();
    EXPECT_EQ(out.size(), 132u);
    stream.close();
    EXPECT_EQ(out.size(), 132u);
    EXPECT_THROW(stream.write("x", -1), InvalidArgument);
}

TEST(Base64Streams, DecoderErrors)
{
    struct Case {
        std::vector<std::string> writes;
        bool failsOnWrite;
        const char* message;
    };
    // The message depends on the position: a bad first character means nothing is taken, while a
    // later one is found after two characters were.
    const Case cases[] = {
        {{"*YQ=="}, true, "Base64DecodeOutputStream::write(): decoding failed"},
        {{"YW*Jj"}, true, "Base64DecodeOutputStream::write(): encoding error"},
        {{"YQ==", "\n"}, true, "Base64DecodeOutputStream::write(): decoding failed"},
        {{"YQ"}, false, "Base64Decoder::close(): premature end of input data"},
    };
    for (const Case& c : cases) {
        std::string out;
        // Declared before the stream and so destroyed after it, because the stream's destructor
        // closes and may still write here.
        StringOutputStream target(out);
        Base64DecodeOutputStream stream(&target, 0);
        try {
            for (const std::string& w : c.writes) {
                stream.write(w.data(), static_cast<int>(w.size()));
            }
            EXPECT_FALSE(c.failsOnWrite) << c.message;
            stream.close();
            ADD_FAILURE() << c.message;
        } catch (const Base64DecoderError& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
    std::string out;
    StringOutputStream target(out);
    Base64DecodeOutputStream stream(&target, 0);
    stream.write("YQ==\n", 5);
    stream.close();
    EXPECT_EQ(out, "a");
    EXPECT_THROW(stream.write("x", -1), InvalidArgument);
}

namespace {
class FailingStream : public StringOutputStream {
public:
    explicit FailingStream(std::string& s) : StringOutputStream(s) {}
    void write(const void*, int) override { throw IOError("disk full"); }
};
}  // namespace

TEST(Base64Streams, DestructorsNeverThrow)
{
    std::string out;
    FailingStream failing(out);
    // The encoded text stays in the buffer, so the first write to the failing target comes from
    // the destructor.
    EXPECT_NO_THROW({
        Base64EncodeOutputStream stream(&failing, 0, 0);
        stream.write("abcd", 4);
    });
    StringOutputStream target(out);
    // The text stops inside a group, so closing fails in the decoder before the target is
    // involved.
    EXPECT_NO_THROW({
        Base64DecodeOutputStream stream(&target, 0);
        stream.write("YQ", 2);
    });
    // This text is complete, and it is passing on the decoded "abc" that fails.
    EXPECT_NO_THROW({
        Base64DecodeOutputStream stream(&failing, 0);
        stream.write("YWJj", 4);
    });
}
