/*
 * Converts session data between raw bytes and its text forms. The decoders build their result in a
 * local string and swap it in at the end, so a false return comes before the caller's text is
 * touched. Encoding cannot report failure through its return value. No state is kept between
 * calls.
 */
#include "connector/session/session_codecs.h"

#include <cstdio>

#include "connector/dialogs/peo/base64_text.h"
#include "foundation/stream/base64_encode_output_stream.h"
#include "foundation/stream/string_output_stream.h"

using namespace de::quorvel::nubex;

namespace {

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

const char kHexDigits[] = "0123456789abcdef";

}  // namespace

bool decodeBase16(std::string& text)
{
    std::string bytes;
    size_t i = 0;
    while (i < text.size()) {
        // Blanks are skipped only where a pair may start: in "0 a" the blank is read as the low
        // digit and refused.
        if (text[i] == ' ') {
            ++i;
            continue;
        }
        if (i + 1 >= text.size())
            return false;
        const int high = hexDigit(text[i]);
        const int low = hexDigit(text[i + 1]);
        if (high < 0 || low < 0)
            return false;
        // "7F" gives 7 * 16 + 15 = 127.
        bytes += static_cast<char>(high * 16 + low);
        i += 2;
    }
    text.swap(bytes);
    return true;
}

bool decodeBase64(std::string& text, bool urlSafe)
{
    std::string input = text;
    if (urlSafe) {
        for (char& c : input) {
            if (c == '+' || c == '/')
                return false;
            if (c == '-')
                c = '+';
            else if (c == '_')
                c = '/';
        }
    }
    std::string bytes;
    if (!peo::decodeBase64Text(input, &bytes))
        return false;
    text.swap(bytes);
    return true;
}

void encodeBase16(std::string& text)
{
    std::string encoded;
    encoded.reserve(text.size() * 3);
    // Unsigned, so that 0xff >> 4 is 15; a negative char would index outside the digit table.
    for (unsigned char byte : text) {
        encoded += ' ';
        encoded += kHexDigits[byte >> 4];
        encoded += kHexDigits[byte & 15];
    }
    text.swap(encoded);
}

std::string encodeBase64(const std::string& bytes)
{
    std::string text;
    StringOutputStream target(text);
    Base64EncodeOutputStream encoder(&target, 0, 0);
    encoder.write(bytes.data(), static_cast<int>(bytes.size()));
    // Closing writes the last incomplete group with its padding: of the bytes 00 01 02 03 the last
    // one becomes "Aw==".
    encoder.close();
    return text;
}

void printHex(const char* label, const unsigned char* bytes, size_t length, int bytesPerLine)
{
    std::printf("%s:", label);
    if (bytesPerLine > 0)
        std::printf("\n");
    // Tells whether the output stands at a line start: 4 bytes at 2 per line need no closing
    // newline, 3 bytes do.
    bool lineEnded = bytesPerLine > 0;
    for (size_t i = 0; i < length; ++i) {
        std::printf(" %.2x", bytes[i]);
        lineEnded = bytesPerLine > 0 && (i + 1) % static_cast<size_t>(bytesPerLine) == 0;
        if (lineEnded)
            std::printf("\n");
    }
    if (!lineEnded)
        std::printf("\n");
}

std::string toHex(const std::string& bytes)
{
    std::string hex;
    hex.reserve(bytes.size() * 2);
    for (unsigned char byte : bytes) {
        hex += kHexDigits[byte >> 4];
        hex += kHexDigits[byte & 15];
    }
    return hex;
}
