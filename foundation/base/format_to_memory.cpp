#include "foundation/base/format_to_memory.h"

#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "foundation/base/exception.h"

namespace de::quorvel::nubex {

namespace {

constexpr int kInitialSize = 128;
const char kLimitExceeded[] = "FormatToMemory::vformat(): maximum buffer size exceeded";
const char kFormatterFailed[] = "FormatToMemory::vformat(): vsnprintf() failed";

int callWithArguments(FormatToMemory::BoundedFormatter formatter, char* buffer, size_t size, const char* format,
                      ...)
{
    va_list arguments;
    va_start(arguments, format);
    const int result = formatter(buffer, size, format, arguments);
    va_end(arguments);
    return result;
}

int libraryFormatter(char* buffer, size_t size, const char* format, va_list arguments)
{
    return std::vsnprintf(buffer, size, format, arguments);
}

// The C library's behaviour, found out once per process: -1 not yet known,
// else the value of a Truncation.
std::atomic<int> gLibraryTruncation{-1};

}  // namespace

FormatToMemory::Truncation FormatToMemory::probeTruncation(BoundedFormatter formatter)
{
    // Format "123456" into 4 bytes of an area filled with 'x' and look at
    // what the formatter returned and left behind.
    char area[8];
    std::memset(area, 'x', sizeof area);
    const int result = callWithArguments(formatter, area, 4, "123456");
    if (result == 6 && std::memcmp(area, "123\0xxxx", sizeof area) == 0)
        return Truncation::Standard;
    if (result == -1 && std::memcmp(area, "1234xxxx", sizeof area) == 0)
        return Truncation::Legacy;
    throw Exception("FormatToMemory: snprintf() broken");
}

FormatToMemory::Truncation FormatToMemory::libraryTruncation()
{
    int known = gLibraryTruncation.load();
    if (known < 0) {
        known = static_cast<int>(probeTruncation(libraryFormatter));
        gLibraryTruncation.store(known);
    }
    return static_cast<Truncation>(known);
}

FormatToMemory::FormatToMemory(int limit) : FormatToMemory(limit, libraryFormatter, libraryTruncation()) {}

FormatToMemory::FormatToMemory(int limit, BoundedFormatter formatter)
    : FormatToMemory(limit, formatter, probeTruncation(formatter))
{
}

FormatToMemory::FormatToMemory(int limit, BoundedFormatter formatter, Truncation truncation)
    : mFormatter(formatter), mTruncation(truncation), mBuffer(nullptr), mLimit(limit), mCapacity(0), mLength(0)
{
    if (limit < 0)
        throw InvalidArgument("FormatToMemory: invalid argument aLimit");
}

FormatToMemory::~FormatToMemory()
{
    std::free(mBuffer);
}

int FormatToMemory::vformat(const char* format, va_list arguments)
{
    mLength = 0;
    if (!mBuffer)
        resize(mLimit > 0 && mLimit < kInitialSize ? mLimit : kInitialSize);
    return mTruncation == Truncation::Standard ? vformatStandard(format, arguments)
                                                : vformatLegacy(format, arguments);
}

// The formatter returns the size the whole text needs: at most one second
// call, into a buffer of exactly that size.
int FormatToMemory::vformatStandard(const char* format, va_list arguments)
{
    int result = callFormatter(mCapacity, format, arguments);
    if (result >= 0 && result < mCapacity)
        return mLength = result;
    if (result < 0)
        throw EncodingError(kFormatterFailed);
    if (result == INT_MAX)
        throw Exception("FormatToMemory::vformat(): overflow");
    const int needed = result + 1;
    if (mLimit > 0 && mLimit < needed)
        throw FormatLimitExceeded(kLimitExceeded);
    resize(needed);
    result = callFormatter(mCapacity, format, arguments);
    if (result < 0)
        throw EncodingError(kFormatterFailed);
    if (result >= mCapacity)
        throw Exception("FormatToMemory::vformat(): vsnprintf() is inconsistent");
    return mLength = result;
}

// The formatter only says that the text was cut: the buffer doubles (up to
// the limit) until it fits. It is given one byte less than the buffer, whose
// last byte holds the terminating NUL.
int FormatToMemory::vformatLegacy(const char* format, va_list arguments)
{
    for (;;) {
        mBuffer[mCapacity - 1] = '\0';
        const int result = callFormatter(mCapacity - 1, format, arguments);
        if (result >= mCapacity)
            throw Exception("FormatToMemory::vformat(): vsnprintf is broken");
        if (result >= 0)
            return mLength = result;
        int size;
        if (mLimit > 0) {
            if (mCapacity >= mLimit)
                throw FormatLimitExceeded(kLimitExceeded);
            size = mCapacity >= mLimit / 2 ? mLimit : 2 * mCapacity;
        } else if (mCapacity == INT_MAX) {
            // Still cut at the largest size: the formatter fails rather than
            // truncates (it reports an encoding failure the same way).
            throw EncodingError(kFormatterFailed);
        } else {
            size = mCapacity > (1 << 30) - 2 ? INT_MAX : 2 * mCapacity;
        }
        resize(size);
    }
}

// Each call formats from its own copy of the arguments: a va_list is used up
// by the call it is passed to.
int FormatToMemory::callFormatter(int size, const char* format, va_list arguments)
{
    va_list copy;
    va_copy(copy, arguments);
    const int result = mFormatter(mBuffer, static_cast<size_t>(size), format, copy);
    va_end(copy);
    return result;
}

void FormatToMemory::resize(int size)
{
    char* buffer = static_cast<char*>(std::realloc(mBuffer, static_cast<size_t>(size)));
    if (!buffer)
        throw std::bad_alloc();
    mBuffer = buffer;
    mCapacity = size;
}

std::string vformatString(const char* format, va_list arguments)
{
    FormatToMemory formatter(0);
    formatter.vformat(format, arguments);
    return std::string(formatter.getText(), static_cast<size_t>(formatter.getLength()));
}

std::string formatString(const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    try {
        std::string text = vformatString(format, arguments);
        va_end(arguments);
        return text;
    } catch (...) {
        va_end(arguments);
        throw;
    }
}

}  // namespace de::quorvel::nubex
