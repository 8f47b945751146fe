#pragma once
// Helpers of the PadEntryOptions tests: Base64 and zlib encoding, pictures
// made with the image library, and JSON values as compact text.
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "foundation/image/image.h"
#include "foundation/json/json_value.h"
#include "foundation/json/json_writer.h"
#include "foundation/stream/base64_encode_output_stream.h"
#include "foundation/stream/string_output_stream.h"

namespace peotest {

inline std::string base64(const std::string& bytes)
{
    std::string text;
    de::quorvel::nubex::StringOutputStream sink(text);
    de::quorvel::nubex::Base64EncodeOutputStream encoder(&sink, 0, 0);
    encoder.write(bytes.data(), static_cast<int>(bytes.size()));
    encoder.close();
    return text;
}

inline std::string zlibCompress(const std::string& bytes)
{
    uLongf size = compressBound(bytes.size());
    std::string out(size, '\0');
    if (compress2(reinterpret_cast<Bytef*>(&out[0]), &size, reinterpret_cast<const Bytef*>(bytes.data()),
                  bytes.size(), Z_BEST_SPEED) != Z_OK)
        return std::string();
    out.resize(size);
    return out;
}

// A picture of one colour (0xRRGGBB) in a file format (2 BMP, 3 PNG, ...).
inline std::string picture(int width, int height, int color, int format = 2)
{
    de::quorvel::nubex::Image image;
    if (!image.allocate(width, height, 24, color))
        return std::string();
    uint64_t size = 0;
    void* block = image.save(format, 0, &size);
    if (block == nullptr)
        return std::string();
    std::string bytes(static_cast<const char*>(block), size);
    de::quorvel::nubex::Image::freeMemory(block);
    return bytes;
}

inline std::string jsonText(const de::quorvel::nubex::JsonValue& value)
{
    std::string text;
    de::quorvel::nubex::StringOutputStream sink(text);
    de::quorvel::nubex::JsonWriter writer(sink, 0);
    writer.write(value);
    return text;
}

}  // namespace peotest
