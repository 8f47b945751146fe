#pragma once
// The exception family thrown by the foundation library. Every class only
// adds its type; the message names the class and method that failed, as in
// "MemoryInputStream::read(): invalid argument aLen".
#include <stdexcept>
#include <string>

namespace de::quorvel::nubex {

class Exception : public std::runtime_error {
public:
    explicit Exception(const std::string& message) : std::runtime_error(message) {}
};

#define NUBEX_EXCEPTION(Name, Base)                                        \
    class Name : public Base {                                             \
    public:                                                                \
        explicit Name(const std::string& message) : Base(message) {}       \
    };

NUBEX_EXCEPTION(InvalidArgument, Exception)
NUBEX_EXCEPTION(EncodingError, Exception)
NUBEX_EXCEPTION(FormatLimitExceeded, Exception)
NUBEX_EXCEPTION(Overflow, Exception)
NUBEX_EXCEPTION(NotImplemented, Exception)
NUBEX_EXCEPTION(UnsupportedFunction, Exception)
NUBEX_EXCEPTION(JsonParserError, Exception)
NUBEX_EXCEPTION(Base64DecoderError, Exception)
NUBEX_EXCEPTION(IOError, Exception)
NUBEX_EXCEPTION(Eof, IOError)
NUBEX_EXCEPTION(BadPadding, IOError)

#undef NUBEX_EXCEPTION

}  // namespace de::quorvel::nubex
