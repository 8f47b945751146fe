// Building and writing one log line.
#include "utility/lformat.h"
#include "utility/log_state.h"

#include <sys/time.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <ctime>

namespace {

// With 4 bytes held back, 16384 remain for stamp and message, terminator included. A cut line can
// thus reach 16383 + 3 + 1 = 16387 characters, and its terminator takes the last byte.
constexpr int kLineBufferSize = 16388;
constexpr int kHeldBack = 4;         // room kept for "...", a line feed and the terminator

int levelDigitIndex(int level)
{
    // Widened first, as the magnitude of the smallest int does not fit an int. Levels 7 and -7
    // both give 5.
    const long long magnitude = level < 0 ? -static_cast<long long>(level) : level;
    return magnitude > 5 ? 5 : static_cast<int>(magnitude);
}

bool endsWithLineFeed(const char* text)
{
    const size_t length = text != nullptr ? std::strlen(text) : 0;
    return length > 0 && text[length - 1] == '\n';
}

// The log file is opened by the first line written, once per process.
int openedLogFile(utility::LogState& state)
{
    // The acquire load pairs with the release store below, so a thread that sees 1 also sees
    // logFile. A failed open sets the flag too, and later calls then return the negative value
    // without another try.
    if (state.fileOpened.load(std::memory_order_acquire) == 0) {
        std::lock_guard<std::mutex> hold(state.fileOpenLock);
        if (state.fileOpened.load(std::memory_order_relaxed) == 0) {
            state.logFile = CreateDebugFH(state.logFileName, nullptr);
            state.fileOpened.store(1, std::memory_order_release);
        }
    }
    return state.logFile;
}

}  // namespace

namespace utility {

// "x dd.mm.yyyy hh:mm:ss.mmm" in local time, with the ids flag followed by
// " pppppppp-tttttttt"; returns the length written.
int writeLogStamp(char* buffer, int size, bool withIds)
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    tm local{};
    localtime_r(&now.tv_sec, &local);
    // The leading x only holds the place of the level digit, which the caller writes over it. The
    // caller must provide room for the whole stamp, since the ids are appended at the returned
    // length.
    int length = lsnprintf(buffer, static_cast<unsigned>(size), "x %02d.%02d.%04d %02d:%02d:%02d.%03d", local.tm_mday,
                           local.tm_mon + 1, local.tm_year + 1900, local.tm_hour, local.tm_min, local.tm_sec,
                           static_cast<int>(now.tv_nsec / 1000000));
    if (withIds) {
        length += lsnprintf(buffer + length, static_cast<unsigned>(size - length), " %08x-%08x",
                            static_cast<unsigned>(getpid()), static_cast<unsigned>(gettid()));
    }
    return length;
}

}  // namespace utility

namespace utility {

int formatLogLine(int level, int latin1, const char* format, va_list args, int stamp, char* buffer, int size,
                  int* messageOffset)
{
    *messageOffset = 0;
    // Two bytes are the least for a digit and a terminator; a single byte still gets an empty
    // string.
    if (buffer == nullptr || size < 2) {
        if (buffer != nullptr && size == 1) {
            buffer[0] = '\0';
        }
        return 0;
    }
    const bool holdBack = size >= 16;
    const int usable = holdBack ? size - kHeldBack : size;
    const bool withIds = utility::logState().showIds != 0;
    int length = 0;
    // A stamp that does not fit is left out whole, never cut; length 1 then reserves the place of
    // the digit.
    if (stamp != 0 && usable >= (withIds ? utility::kStampRoomWithIds : utility::kStampRoom)) {
        length = utility::writeLogStamp(buffer, usable, withIds);
    } else {
        length = 1;
    }
    buffer[0] = "012345"[levelDigitIndex(level)];
    if (length + 1 < usable) {
        buffer[length++] = ' ';
    }
    *messageOffset = length;
    va_list message;
    // The copy is consumed instead of args, which stays usable for the caller.
    va_copy(message, args);
    length += lvsnprintf(buffer + length, static_cast<unsigned>(usable - length), format, message,
                         latin1 != 0 ? 0 : LFORMAT_UTF8);
    va_end(message);

    const bool formatEndsLine = endsWithLineFeed(format);
    // This needs lvsnprintf to return the length written, not the length wanted. Text that reaches
    // usable - 1 has used all its room and counts as cut.
    if (length >= usable - 1 && holdBack) {
        // Cut: mark it, and keep the line end the caller asked for.
        std::memcpy(buffer + length, "...", 3);
        length += 3;
        if (formatEndsLine) {
            buffer[length++] = '\n';
        }
        buffer[length] = '\0';
    } else if (formatEndsLine && buffer[length - 1] != '\n') {
        // The line feed was lost without a cut at the mark above. It is appended if a byte is
        // free, else it replaces the last character: with size 8 and length 7, buffer[6] becomes
        // the line feed.
        if (length + 1 < size) {
            buffer[length++] = '\n';
            buffer[length] = '\0';
        } else {
            buffer[length - 1] = '\n';
        }
    }
    return length;
}

}  // namespace utility

extern "C" int formatLine(int level, int latin1, const char* format, va_list args, int stamp, char* buffer, int size)
{
    int messageOffset = 0;
    return utility::formatLogLine(level, latin1, format, args, stamp, buffer, size, &messageOffset);
}

extern "C" int printLine(int level, int latin1, const char* format, va_list args, int stamp)
{
    utility::LogState& state = utility::logState();
    const int digit = levelDigitIndex(level);
    // A delegate taking format and arguments comes first, then one taking finished text, and only
    // without either is the log file opened.
    if (state.delegateState == 1 && state.delegateVLogPrintf != nullptr) {
        return state.delegateVLogPrintf(digit, latin1 != 0 ? 1 : 2, format, args, stamp);
    }
    char line[kLineBufferSize];
    if (state.delegateState == 1 && state.delegateLogPrintf != nullptr) {
        formatLine(digit, latin1, format, args, stamp, line, sizeof line);
        // The mode is 2 (UTF-8) whatever latin1 says, because formatting has already converted the
        // strings.
        return state.delegateLogPrintf(digit, 2, line);
    }
    if (openedLogFile(state) < 0) {
        return -1;
    }
    int messageOffset = 0;
    const int length = utility::formatLogLine(digit, latin1, format, args, stamp, line, sizeof line, &messageOffset);
    if (length < 1) {
        return 0;
    }
    // The offset lets repeats be recognised by the message alone, as the stamps differ.
    return state.volume.write(state, utility::LogLine{line, length, messageOffset, stamp != 0});
}
