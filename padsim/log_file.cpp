/*
 * Builds each log line completely before taking the lock, then writes text, newline and flush
 * under it, so lines from different threads do not mix. open() has to come before the threads
 * start logging, because the file pointer is tested without the lock.
 */
#include "padsim/log_file.h"

#include <time.h>

namespace harvox::padsim {

LogFile::~LogFile()
{
    if (mFile != nullptr) {
        fclose(mFile);
    }
}

bool LogFile::open(const std::string& path)
{
    // The "e" sets close-on-exec, so programs started later do not inherit the file.
    mFile = fopen(path.c_str(), "we");
    return mFile != nullptr;
}

void LogFile::line(const std::string& text)
{
    if (mFile == nullptr) {
        return;
    }
    std::lock_guard<std::mutex> lock(mMutex);
    fputs(text.c_str(), mFile);
    fputc('\n', mFile);
    fflush(mFile);
}

void LogFile::bytes(const char* link, bool incoming, const uint8_t* data, size_t length)
{
    // Saves the hex conversion when there is no log.
    if (mFile == nullptr) {
        return;
    }
    stamped(std::string(link) + (incoming ? " in " : " out ") + toHex(data, length));
}

void LogFile::stamped(const std::string& text)
{
    stamped(text, std::chrono::steady_clock::now());
}

// The steady clock is CLOCK_MONOTONIC, which every process reads alike.
void LogFile::stamped(const std::string& text, std::chrono::steady_clock::time_point at)
{
    if (mFile == nullptr) {
        return;
    }
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(at.time_since_epoch()).count();
    char stamp[32];
    // The fraction is zero-padded: 12000345 microseconds print as 12.000345.
    snprintf(stamp, sizeof stamp, "%lld.%06lld ", static_cast<long long>(micros / 1000000),
             static_cast<long long>(micros % 1000000));
    line(stamp + text);
}

}  // namespace harvox::padsim
