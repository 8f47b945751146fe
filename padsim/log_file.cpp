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
    if (mFile == nullptr) {
        return;
    }
    stamped(std::string(link) + (incoming ? " in " : " out ") + toHex(data, length));
}

void LogFile::stamped(const std::string& text)
{
    if (mFile == nullptr) {
        return;
    }
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    char stamp[32];
    snprintf(stamp, sizeof stamp, "%lld.%06ld ", static_cast<long long>(now.tv_sec), now.tv_nsec / 1000);
    line(stamp + text);
}

}  // namespace harvox::padsim
