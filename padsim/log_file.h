#pragma once
// A log file that several threads append whole lines to.
#include <cstdio>
#include <chrono>
#include <mutex>
#include <string>

#include "padsim/bytes.h"

namespace harvox::padsim {

class LogFile {
public:
    LogFile() = default;
    ~LogFile();
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;

    // Opens (and truncates) the file; false when it cannot be made.
    bool open(const std::string& path);
    bool isOpen() const { return mFile != nullptr; }
    // Writes the line and a newline, flushed at once; nothing when not open.
    void line(const std::string& text);
    // "<seconds.microseconds> <link> <in|out> <hex>" for the wire log.
    void bytes(const char* link, bool incoming, const uint8_t* data, size_t length);
    // "<seconds.microseconds> <text>": the monotonic clock's time now, or
    // the time given.
    void stamped(const std::string& text);
    void stamped(const std::string& text, std::chrono::steady_clock::time_point at);

private:
    std::mutex mMutex;
    FILE* mFile = nullptr;
};

}  // namespace harvox::padsim
