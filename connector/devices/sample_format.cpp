/*
 * Builds the bytes that one chunk of a capture stream carries. The JSON forms all end in
 * fillToTriple, while the binary sample has a fixed length of 12 and needs no filling.
 */
#include "connector/devices/sample_format.h"

#include <memory>

#include "connector/common/json_helpers.h"
#include "foundation/base/format_to_memory.h"

using de::quorvel::nubex::formatString;

namespace {

std::string fillToTriple(std::string text)
{
    // The outer remainder turns a fill of 3 into 0: a length of 7 gets two blanks, a length of 6
    // none.
    text.append((3 - text.size() % 3) % 3, ' ');
    return text;
}

void putLittleEndian(std::string& bytes, unsigned value, int size)
{
    // Lowest byte first: 1000 in two bytes becomes e8 03.
    for (int i = 0; i < size; ++i)
        bytes += static_cast<char>((value >> (8 * i)) & 0xff);
}

}  // namespace

std::string formatJsonSample(const CaptureSample& sample)
{
    return fillToTriple(formatString("{\"samples\":[{\"x\":%d,\"y\":%d,\"p\":%d,\"t\":%d}]}", sample.x,
                                     sample.y, sample.pressure, sample.time));
}

std::string formatBinarySample(const CaptureSample& sample)
{
    std::string bytes(2, '\0');
    putLittleEndian(bytes, static_cast<unsigned>(sample.x), 2);
    putLittleEndian(bytes, static_cast<unsigned>(sample.y), 2);
    putLittleEndian(bytes, static_cast<unsigned>(sample.pressure), 2);
    putLittleEndian(bytes, static_cast<unsigned>(sample.time), 4);
    return bytes;
}

std::string formatEvent(const de::quorvel::nubex::JsonValue& value)
{
    return fillToTriple(jsonToText(value));
}

std::string formatFailedEnd(const std::string& text)
{
    using de::quorvel::nubex::JsonValue;
    std::unique_ptr<JsonValue> inner(JsonValue::newObject());
    jsonSetString(inner.get(), "error", text);
    std::unique_ptr<JsonValue> outer(JsonValue::newObject());
    // The outer object takes over the inner one, hence the release.
    jsonSetMember(outer.get(), "done", inner.release());
    return formatEvent(*outer);
}

std::string formatRecordCount(size_t count)
{
    // The precision pads with zeros: a count of 12 becomes 00000c.
    return formatString("%.*zx", static_cast<int>(kRecordCountDigits), count);
}
