// Reading and changing the logging state; the byte dump of the log.
#include "utility/log_state.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace utility {

// The caller must not hold fileOpenLock, as a std::mutex cannot be locked twice by one thread.
// volume.closing runs while logFile still holds the descriptor; the exchange then takes it out, so
// that it is closed once and a second call finds -1.
void closeLogFile(LogState& state)
{
    std::lock_guard<std::mutex> hold(state.fileOpenLock);
    state.volume.closing(state);
    const int fd = state.logFile.exchange(-1);
    if (fd >= 0)
        close(fd);
    state.fileOpened.store(0, std::memory_order_release);
}

}  // namespace utility

namespace {

using utility::LogState;

// Parses "<digit>[SsTt]*"; false for anything else.
bool parseLevelText(const char* text, int* level, bool* flush, bool* ids)
{
    // An empty text fails here too, since its terminator is below '0'. "3sT" gives level 3 with
    // flush and ids set. On failure the outputs may be partly written, so they count only after
    // true.
    if (text[0] < '0' || text[0] > '5')
        return false;
    *level = text[0] - '0';
    *flush = false;
    *ids = false;
    for (const char* p = text + 1; *p != '\0'; ++p) {
        if (*p == 'S' || *p == 's')
            *flush = true;
        else if (*p == 'T' || *p == 't')
            *ids = true;
        else
            return false;
    }
    return true;
}

// Without a buffer the caller gets the state's own text, not a copy. The size includes the
// terminator: "abc" needs 4, and 3 gives null with the buffer untouched. A negative size skips the
// check, so the buffer must be known to be large enough.
char* copyOut(const char* text, char* buffer, int size)
{
    if (buffer == nullptr)
        return const_cast<char*>(text);
    if (size >= 0 && std::strlen(text) + 1 > static_cast<size_t>(size))
        return nullptr;
    std::strcpy(buffer, text);
    return buffer;
}

}  // namespace

extern "C" int IsLogLevel(int level)
{
    utility::ensureLogSetUp();
    return utility::logState().configuredLevel >= level ? 1 : 0;
}

extern "C" int GetLogLevel(void)
{
    utility::ensureLogSetUp();
    return utility::logState().configuredLevel;
}

extern "C" int SetLogLevel(int level)
{
    utility::ensureLogSetUp();
    // INT32_MIN has no positive counterpart in 32 bits, so it becomes INT32_MAX; -3 becomes 3.
    const int magnitude = level < 0 ? (level == INT32_MIN ? INT32_MAX : -level) : level;
    utility::logState().configuredLevel = magnitude;
    return magnitude;
}

extern "C" int EnsureDebugSettings(void)
{
    utility::ensureLogSetUp();
    return 1;
}

extern "C" int ResetDebugSettings(void)
{
    LogState& state = utility::logState();
    if (state.setUpDone.load(std::memory_order_acquire) != 0) {
        utility::closeLogFile(state);
        state.setUpDone.store(0, std::memory_order_release);
    }
    return 0;
}

// Success is reported as an empty string, failure as a message. The checks and the opening of the
// new file come before any change to the state, so a failed call leaves the current settings in
// place.
extern "C" char* SetDebugSettings(const char* levelText, const char* path)
{
    if (levelText == nullptr || path == nullptr)
        return strdup("NULL pointer");
    int level = 0;
    bool flush = false;
    bool ids = false;
    if (!parseLevelText(levelText, &level, &flush, &ids))
        return strdup("invalid logging level");
    if (std::strlen(path) >= static_cast<size_t>(utility::kLogNameSize))
        return strdup("pathname is too long");
    char* errorText = nullptr;
    const int fd = CreateDebugFH(path, &errorText);
    if (fd < 0)
        return errorText != nullptr ? errorText : strdup("cannot create file");

    LogState& state = utility::logState();
    // Done before the block below, because closeLogFile locks fileOpenLock itself.
    if (state.setUpDone.load(std::memory_order_acquire) != 0)
        utility::closeLogFile(state);
    {
        std::lock_guard<std::mutex> hold(state.fileOpenLock);
        // Fits because the length check above used >=, which keeps a byte for the terminator.
        std::strcpy(state.logFileName, path);
        state.logDirectory[0] = '\0';
        state.logFile = fd;
        state.fileOpened.store(1, std::memory_order_release);
    }
    state.configuredLevel = level;
    state.flushEveryLine = flush ? 1 : 0;
    state.showIds = ids ? 1 : 0;
    // Stored last with release order, so a thread that sees 1 through an acquire load also sees
    // the settings written before it.
    state.setUpDone.store(1, std::memory_order_release);
    return strdup("");
}

extern "C" char* GetDebugDirN(char* buffer, int size)
{
    utility::ensureLogSetUp();
    return copyOut(utility::logState().logDirectory, buffer, size);
}

extern "C" char* GetDebugDir(char* buffer)
{
    return GetDebugDirN(buffer, -1);
}

extern "C" char* GetDebugFileN(char* buffer, int size)
{
    utility::ensureLogSetUp();
    return copyOut(utility::logState().logFileName, buffer, size);
}

extern "C" char* GetDebugFile(char* buffer)
{
    return GetDebugFileN(buffer, -1);
}

extern "C" int GetLogTimeStamp(char* buffer, int size)
{
    // Read without setting the log up first. The flag decides how much room is required; too
    // little gives 0 and writes nothing.
    const bool ids = utility::logState().showIds != 0;
    if (buffer == nullptr || size < (ids ? utility::kStampRoomWithIds : utility::kStampRoom))
        return 0;
    return utility::writeLogStamp(buffer, size, ids);
}

extern "C" void traceHexDump(int level, const char* label, const void* data, int length)
{
    if (IsLogLevel(level) == 0)
        return;
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    // Null data or a negative length is logged as 0 bytes.
    const int count = bytes != nullptr && length > 0 ? length : 0;
    std::string hex;
    // Three characters per byte, a blank and two digits: 0x4f adds " 4f".
    hex.reserve(static_cast<size_t>(count) * 3);
    static const char kDigits[] = "0123456789abcdef";
    for (int i = 0; i < count; ++i) {
        hex += ' ';
        hex += kDigits[bytes[i] >> 4];
        hex += kDigits[bytes[i] & 15];
    }
    lprintf(level, "%s - %d bytes: %s\n", label != nullptr ? label : "", count, hex.c_str());
}
