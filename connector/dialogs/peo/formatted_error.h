#pragma once
// Throws an exception of type Error whose message is formatted printf-style
// (a format without '%' stands unchanged).
#include <cstdarg>
#include <string>

#include "foundation/base/format_to_memory.h"

namespace peo {

template <typename Error>
[[noreturn]] void throwFormatted(const char* format, ...) __attribute__((format(printf, 1, 2)));

template <typename Error>
void throwFormatted(const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    std::string message;
    try {
        message = de::quorvel::nubex::vformatString(format, arguments);
    } catch (...) {
        va_end(arguments);
        throw;
    }
    va_end(arguments);
    throw Error(message);
}

}  // namespace peo
