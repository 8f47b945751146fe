#pragma once
// A log text formatted into a 512-byte buffer, the form in which the network
// classes hand texts to their log hooks; longer texts are cut.
#include <cstdarg>
#include <cstdio>

namespace de::quorvel::nubex {

class LogLine {
public:
    LogLine(const char* format, va_list arguments) { vsnprintf(mText, sizeof mText, format, arguments); }
    const char* text() const { return mText; }

private:
    char mText[512];
};

}  // namespace de::quorvel::nubex
