#pragma once
// printf-style formatting into memory.
#include <cstdarg>
#include <cstddef>
#include <string>

#include "foundation/base/non_copyable.h"

namespace de::quorvel::nubex {

// Formats into a heap buffer that it owns and reuses from call to call,
// growing it as needed up to an optional limit.
class FormatToMemory : private NonCopyable {
public:
    // A bounded formatter with the signature of vsnprintf.
    using BoundedFormatter = int (*)(char* buffer, size_t size, const char* format, va_list arguments);

    // Formats with the C library's vsnprintf. limit: largest buffer size in
    // bytes, 0 for none; a negative limit throws InvalidArgument
    // "FormatToMemory: invalid argument aLimit".
    explicit FormatToMemory(int limit);
    // The same over another bounded formatter. How it reports truncation is
    // found out here: either it returns the length the whole text needs and
    // always terminates, or it returns -1 and leaves the buffer unterminated.
    // Any other behaviour throws Exception "FormatToMemory: snprintf() broken".
    FormatToMemory(int limit, BoundedFormatter formatter);
    ~FormatToMemory();

    // Formats and returns the length of the text (without the NUL). Throws
    // FormatLimitExceeded when the text needs more than the limit,
    // EncodingError when the formatter fails; the object stays usable.
    int vformat(const char* format, va_list arguments);

    // The text of the last successful vformat, NUL-terminated (null before
    // the first one), and its length (0 after a failure).
    const char* getText() const { return mBuffer; }
    int getLength() const { return mLength; }
    // Current buffer size in bytes.
    int getCapacity() const { return mCapacity; }

private:
    enum class Truncation { Standard, Legacy };

    FormatToMemory(int limit, BoundedFormatter formatter, Truncation truncation);

    static Truncation probeTruncation(BoundedFormatter formatter);
    static Truncation libraryTruncation();

    int vformatStandard(const char* format, va_list arguments);
    int vformatLegacy(const char* format, va_list arguments);
    int callFormatter(int size, const char* format, va_list arguments);
    void resize(int size);

    BoundedFormatter mFormatter;
    Truncation mTruncation;
    char* mBuffer;
    int mLimit;
    int mCapacity;
    int mLength;
};

// Format with a FormatToMemory without a limit over the C library's
// vsnprintf and return the text.
std::string formatString(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string vformatString(const char* format, va_list arguments) __attribute__((format(printf, 1, 0)));

}  // namespace de::quorvel::nubex
