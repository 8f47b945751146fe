#pragma once
// UTF-16 and UTF-8 conversions of the pad utilities. Text that does not
// convert (a lone surrogate, bytes that are not UTF-8) fails with -1.
#include <string>

// The UTF-8 byte count; 0 for a null or empty text; -1 on failure. The
// string is emptied in both cases.
int UnicodeToUtf8(const char16_t* text, std::string& utf8);
// Copies the text with its terminator when it is shorter than size bytes,
// else -1; a null buffer or negative size is -1 first; 0 for a null or
// empty text (the buffer is not touched).
int UnicodeToUtf8(const char16_t* text, char* buffer, int size);

// The UTF-16 unit count; as UnicodeToUtf8.
int Utf8ToUnicode(const char* text, std::u16string& unicode);
// Size in units; as UnicodeToUtf8.
int Utf8ToUnicode(const char* text, char16_t* buffer, int size);

// The UTF-8 form of a text for names and log lines (empty for a null text or
// one that does not convert).
std::string utf8Of(const char16_t* text);
