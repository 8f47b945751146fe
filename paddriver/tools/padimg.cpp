/*
 * Turns hex text into run-length code, describes a BMP file field by field, or builds a 1-bit BMP
 * from hex pixels. runPadimg() picks the command by its name and argument count, and the handlers
 * index their arguments relying on that count. Results go to out and complaints to err, both
 * passed in, so the commands can run inside a test as well as in the program. The handlers keep no
 * state between calls.
 */
#include "paddriver/tools/padimg.h"

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "paddriver/protocol/image/bmp_image.h"
#include "platform/text/hex_digit.h"
#include "paddriver/protocol/image/kvrle_encode.h"

namespace {

constexpr int kFailed = 1;
constexpr int kUsage = 2;

const char kUsageText[] =
    "usage: padimg rle HEX...\n"
    "       padimg bmp FILE\n"
    "       padimg newbmp WIDTH HEIGHT HEX OUT\n";

// Appends the bytes of a hex text; false for odd lengths or other characters.
bool parseHex(const std::string& text, std::vector<uint8_t>& bytes)
{
    if (text.size() % 2 != 0) {
        return false;
    }
    for (size_t i = 0; i < text.size(); i += 2) {
        const int high = harvox::platform::hexDigitValue(static_cast<unsigned char>(text[i]));
        // A negative digit value marks a character that is not a hex digit. Bytes appended before
        // it stay in the vector, so callers drop the vector when the result is false.
        const int low = harvox::platform::hexDigitValue(static_cast<unsigned char>(text[i + 1]));
        if (high < 0 || low < 0) {
            return false;
        }
        bytes.push_back(uint8_t(high << 4 | low));
    }
    return true;
}

// A decimal number from 0 to 2^31 - 1.
bool parseSize(const std::string& text, int& value)
{
    // Ten digits are enough for 2147483647, and the limit keeps the sum below within a long long;
    // 9999999999 passes here and is refused by the range check. A minus sign fails as a non-digit.
    if (text.empty() || text.size() > 10) {
        return false;
    }
    long long number = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
        number = number * 10 + (c - '0');
    }
    if (number > INT32_MAX) {
        return false;
    }
    value = int(number);
    return true;
}

// Upper-case hex, zero-padded to digits: hex(11, 2) gives "0B". The buffer has room for 15 digits;
// the callers ask for 2 and 8.
std::string hex(uint32_t value, int digits)
{
    char text[16];
    snprintf(text, sizeof text, "%0*X", digits, value);
    return text;
}

// Joins the bytes of the arguments after the command name, so they may be split between arguments
// at will. A refusal by the encoder is a valid answer and exits with 0; bad hex is a usage error.
int rle(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err)
{
    std::vector<uint8_t> bytes;
    for (size_t i = 1; i < arguments.size(); ++i) {
        if (!parseHex(arguments[i], bytes)) {
            err << "padimg: not hex bytes: " << arguments[i] << "\n";
            return kUsage;
        }
    }
    std::vector<uint8_t> code;
    // The size is checked first because the encoder takes it as an int.
    if (bytes.size() > INT32_MAX || !kvrle_encode(code, bytes.data(), 8, int(bytes.size()))) {
        out << "refused\n";
        return 0;
    }
    std::string line;
    for (uint8_t b : code) {
        line += (line.empty() ? "" : " ") + hex(b, 2);
    }
    out << line << "\n";
    return 0;
}

// Prints what the reader reports whatever its state, so a readable file that is not a bitmap still
// exits with 0; the state line tells the difference.
int bmp(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err)
{
    std::ifstream file(arguments[1], std::ios::binary);
    if (!file) {
        err << "padimg: cannot read " << arguments[1] << "\n";
        return kFailed;
    }
    const std::vector<uint8_t> data{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    if (data.size() > INT32_MAX) {
        err << "padimg: file too big: " << arguments[1] << "\n";
        return kFailed;
    }
    BmpImage image(data.data(), int(data.size()), 1);
    out << "state " << image.getState() << "\n"
        << "width " << image.getWidth() << "\n"
        << "height " << image.getHeight() << "\n"
        << "topdown " << (image.isTopDown() ? 1 : 0) << "\n"
        << "bits " << image.getBitCount() << "\n"
        << "compression " << image.getCompression() << "\n"
        << "stride " << image.getStride() << "\n"
        << "offset " << image.getPixelOffset() << "\n"
        << "palette";
    for (unsigned i = 0; i < image.getPaletteSize(); ++i) {
        out << " " << hex(image.getPaletteEntry(i), 8);
    }
    out << "\n";
    return 0;
}

// Needs pixel bytes for whole padded rows: 10 x 2 pixels at 1 bit take 4 bytes a row, so 8 bytes.
// With too few, getData() gives null and the message names the row size.
int newbmp(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err)
{
    int width = 0;
    int height = 0;
    std::vector<uint8_t> pixels;
    if (!parseSize(arguments[1], width) || !parseSize(arguments[2], height) || !parseHex(arguments[3], pixels)) {
        err << kUsageText;
        return kUsage;
    }
    BmpImage image(1);
    image.setSize(width, height);
    image.setPixels(0, pixels.data(), unsigned(pixels.size()));
    const uint8_t* data = image.getData();
    if (data == nullptr) {
        err << "padimg: cannot build a " << width << " x " << height << " bitmap from " << pixels.size()
            << " bytes (" << image.getStride() << " bytes per row)\n";
        return kFailed;
    }
    std::ofstream file(arguments[4], std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(data), image.getFileSize());
    // Closed before the check because buffered bytes may be written just then; the one test covers
    // a failed open, write or flush.
    file.close();
    if (!file) {
        err << "padimg: cannot write " << arguments[4] << "\n";
        return kFailed;
    }
    out << arguments[4] << ": " << image.getFileSize() << " bytes\n";
    return 0;
}

}  // namespace

int runPadimg(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err)
{
    const std::string command = arguments.empty() ? "" : arguments[0];
    if (command == "rle" && arguments.size() >= 2) {
        return rle(arguments, out, err);
    }
    if (command == "bmp" && arguments.size() == 2) {
        return bmp(arguments, out, err);
    }
    if (command == "newbmp" && arguments.size() == 5) {
        return newbmp(arguments, out, err);
    }
    err << kUsageText;
    return kUsage;
}
