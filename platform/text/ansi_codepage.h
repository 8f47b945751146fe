#pragma once
// The system's "ANSI code page": the single byte encoding that Windows
// programs convert from with MultiByteToWideChar(CP_ACP). On Linux it is
// strict UTF-8, whatever the locale says: overlong forms, encoded surrogates,
// codes above U+10FFFF and cut-off sequences are rejected, never repaired.
// See platform/README.md.
#include <cstddef>
#include <string>

namespace platform {

// Converts length bytes in the ANSI code page to UTF-16 (host byte order)
// and stores the result in *out. False, with *out unchanged, when the bytes
// are not a valid text of the code page.
bool ansiToUtf16(const char* bytes, size_t length, std::u16string* out);

// The other way: size bytes of UTF-16LE units (an even number, without a
// terminator) to the ANSI code page. False, with *out unchanged, for units
// that do not convert (a lone surrogate, an odd size).
bool utf16LeToAnsi(const void* units, size_t size, std::string* out);

}  // namespace platform
