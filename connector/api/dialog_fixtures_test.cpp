// The shared fixtures of the dialog tests (part of the test program only).
#include "connector/api/testing/dialog_test_support.h"

#include <cstring>

// Builds and reads the data that the dialog tests compare. A picture shown on the recording device
// is kept as BMP bytes made by saveBmp, and pixelAt then reads single colours out of them. In the
// other direction, fourBitBmp makes a picture for the image loader to read, and answerText turns a
// JSON answer into text for comparison.
bool RecordingDevice::setImage(const de::quorvel::nubex::Image& image, bool standalone)
{
    if (refuseImages)
        return false;
    auto& copy = const_cast<de::quorvel::nubex::Image&>(image);
    shown.push_back({image.getWidth(), image.getHeight(), standalone, saveBmp(copy)});
    return true;
}

CaptureDeviceInfo mockDescription()
{
    CaptureDeviceInfo info;
    info.captureWidth = 1280;
    info.captureHeight = 960;
    info.displayWidth = 640;
    info.displayHeight = 480;
    info.displayBitsPerPixel = 24;
    info.pressureLevels = 512;
    return info;
}

DialogServer::DialogServer(const CaptureDeviceInfo& description) : device(new RecordingDevice(description))
{
    server.device = device;
}

std::unique_ptr<JsonValue> newRequest()
{
    return std::unique_ptr<JsonValue>(JsonValue::newObject());
}

JsonValue* stringArray(const std::vector<std::string>& items)
{
    JsonValue* array = JsonValue::newArray();
    for (const std::string& item : items)
        jsonAppend(array, JsonValue::newString(item));
    return array;
}

std::string answerText(JsonValue* answer)
{
    // Takes ownership of the answer, so the caller must not use or delete it afterwards.
    std::unique_ptr<JsonValue> owned(answer);
    return owned ? jsonToText(*owned) : "(none)";
}

std::string saveBmp(de::quorvel::nubex::Image& image)
{
    uint64_t size = 0;
    void* block = image.save(2, 0, &size);
    if (block == nullptr)
        return std::string();
    std::string bytes(static_cast<const char*>(block), size);
    // The image library allocated the block, so its own call releases it, after the bytes were
    // copied.
    de::quorvel::nubex::Image::freeMemory(block);
    return bytes;
}

// A BMP file of 4 bits per pixel: the left half palette entry 1 (red), the
// right half entry 2 (green).
std::string fourBitBmp(int width, int height)
{
    // Two pixels share a byte and rows are padded to four bytes: width 640 gives 320, width 10
    // gives 5, padded to 8.
    const int stride = (width / 2 + 3) / 4 * 4;
    const int offset = 14 + 40 + 16 * 4;
    std::string bmp;
    auto put = [&bmp](uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i)
            bmp += static_cast<char>(value >> (8 * i));
    };
    bmp += "BM";
    put(offset + stride * height, 4);
    put(0, 4);
    put(offset, 4);
    put(40, 4);
    put(width, 4);
    put(height, 4);
    put(1, 2);
    put(4, 2);
    put(0, 4);
    put(stride * height, 4);
    put(2835, 4);
    put(2835, 4);
    put(16, 4);
    put(0, 4);
    const uint32_t palette[16] = {0, 0xFF0000, 0x00FF00};
    for (uint32_t colour : palette)
        put(colour, 4);
    for (int row = 0; row < height; ++row) {
        // For width 640, bytes 0 to 159 are red and 160 to 319 green, so pixel 320 is the first
        // green one.
        for (int column = 0; column < stride; ++column)
            bmp += static_cast<char>(column < width / 4 ? 0x11 : column < width / 2 ? 0x22 : 0);
    }
    return bmp;
}

namespace {

uint32_t readLittle(const std::string& bytes, size_t at)
{
    uint32_t value = 0;
    std::memcpy(&value, bytes.data() + at, 4);
    return value;
}

}  // namespace

int pixelAt(const std::string& bmp, int x, int y)
{
    // The headers take 14 + 40 bytes, so the fields read below exist; an empty string from saveBmp
    // also ends here.
    if (bmp.size() < 54)
        return -1;
    const uint32_t offset = readLittle(bmp, 10);
    const int width = static_cast<int>(readLittle(bmp, 18));
    const int height = static_cast<int>(readLittle(bmp, 22));
    const size_t stride = (static_cast<size_t>(width) * 3 + 3) / 4 * 4;
    // Rows are stored bottom up: with height 480, y 479 starts at the pixel offset and y 0 lies
    // 479 strides further on.
    const size_t at = offset + static_cast<size_t>(height - 1 - y) * stride + static_cast<size_t>(x) * 3;
    if (x < 0 || y < 0 || x >= width || y >= height || at + 3 > bmp.size())
        return -1;
    const auto* p = reinterpret_cast<const unsigned char*>(bmp.data() + at);
    return p[2] << 16 | p[1] << 8 | p[0];
}
