#pragma once
// Text in registry string values: the store keeps strings as UTF-16LE with a
// terminating NUL unit; programs on this platform speak UTF-8 (the ANSI code
// page, platform/text/ansi_codepage.h).
#include <cstddef>
#include <string>

namespace harvox::platform {

// The bytes of a string value for the UTF-8 text, NUL unit included; false
// for text that is not UTF-8.
bool encodeRegistryString(const std::string& text, std::string* bytes);

// UTF-16LE units (size bytes, an even number, without a terminator) to UTF-8;
// false for units that do not convert (a lone surrogate).
bool decodeRegistryString(const void* units, size_t size, std::string* text);

}  // namespace harvox::platform
