#pragma once
// The data of one chunk of a capture stream: a sample as JSON text or as 12
// binary bytes, or an event as compact JSON. Texts are filled with blanks to
// a multiple of 3 bytes, so that with the 6-digit prefix every encrypted
// payload is a whole number of Base64 groups.
#include <cstddef>
#include <string>

#include "connector/devices/capture_device.h"
#include "foundation/json/json_value.h"

// {"samples":[{"x":X,"y":Y,"p":P,"t":T}]} and blanks.
std::string formatJsonSample(const CaptureSample& sample);
// 0x00 0x00, then x, y and pressure as 16-bit and time as 32-bit
// little-endian numbers.
std::string formatBinarySample(const CaptureSample& sample);
// The value as compact JSON text and blanks.
std::string formatEvent(const de::quorvel::nubex::JsonValue& value);
// The final event of a capture that failed: {"done":{"error":text}}, as
// formatEvent gives it.
std::string formatFailedEnd(const std::string& text);

// The lower-case hex digits ahead of each chunk's data that count the bytes
// after them, and the prefix for a count.
constexpr size_t kRecordCountDigits = 6;
std::string formatRecordCount(size_t count);
