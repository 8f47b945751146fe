// Reading the log settings from the environment.
#include "utility/kvprocess.h"
#include "utility/log_state.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace utility {

namespace {

constexpr size_t kDelegateNameLimit = 65536;
const char kLogFileBaseName[] = "logfile.log";

// Unset and empty values count as unset.
const char* environmentValue(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr && value[0] != '\0' ? value : nullptr;
}

void releaseDelegate(LogState& state)
{
    FreeDynamicModule(&state.delegateModule);
    state.delegateVLogPrintf = nullptr;
    state.delegateLogPrintf = nullptr;
    state.delegateState = -1;
}

void loadDelegate(LogState& state)
{
    const char* name = environmentValue("KVDEBUG_DELEGATE");
    if (name == nullptr || std::strlen(name) >= kDelegateNameLimit) {
        return;
    }
    KVModule module = LoadDynamicModuleU(name);
    if (module == nullptr) {
        return;
    }
    auto vLogPrintf = reinterpret_cast<LogDelegateVLogPrintf>(
        GetDynamicProcAdress(module, LOG_DELEGATE_VLOGPRINTF, nullptr));
    auto logPrintf = reinterpret_cast<LogDelegateLogPrintf>(
        GetDynamicProcAdress(module, LOG_DELEGATE_LOGPRINTF, nullptr));
    if (vLogPrintf == nullptr && logPrintf == nullptr) {
        FreeDynamicModule(&module);
        return;
    }
    state.delegateModule = module;
    state.delegateVLogPrintf = vLogPrintf;
    state.delegateLogPrintf = logPrintf;
    state.delegateState = 1;
}

// KVDEBUG: leading signs (the level is the absolute value, so they change
// nothing), the level's digits, then letters: S flush, T ids.
void readLevel(LogState& state)
{
    state.flushEveryLine = 0;
    state.showIds = 0;
    const char* p = environmentValue("KVDEBUG");
    if (p == nullptr) {
        return;
    }
    while (*p == '+' || *p == '-') {
        ++p;
    }
    long level = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        level = level * 10 + (*p - '0');
        if (level > INT_MAX) {
            level = INT_MAX;
        }
    }
    for (; *p != '\0'; ++p) {
        const int letter = std::toupper(static_cast<unsigned char>(*p));
        if (letter == 'S') {
            state.flushEveryLine = 1;
        } else if (letter == 'T') {
            state.showIds = 1;
        }
    }
    state.configuredLevel = static_cast<int>(level);
}

// KVDEBUGSIZE: bytes, or with K, M or G (either case) KiB, MiB or GiB.
// Anything else leaves the default; a size below the smallest one takes it.
void readSizeLimit(LogState& state)
{
    state.fileSizeLimit = kDefaultLogSizeLimit;
    const char* p = environmentValue("KVDEBUGSIZE");
    if (p == nullptr || *p < '0' || *p > '9') {
        return;
    }
    constexpr uint64_t kLargest = uint64_t{1} << 62;
    uint64_t size = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        size = size * 10 + static_cast<uint64_t>(*p - '0');
        if (size > kLargest) {
            size = kLargest;
        }
    }
    static const char kUnits[] = "KMG";
    const char* unit = *p != '\0' ? std::strchr(kUnits, std::toupper(static_cast<unsigned char>(*p))) : nullptr;
    if (*p != '\0' && (unit == nullptr || p[1] != '\0')) {
        return;
    }
    for (const char* u = kUnits; unit != nullptr && u <= unit; ++u) {
        size = size > (kLargest >> 10) ? kLargest : size << 10;
    }
    state.fileSizeLimit = size < kSmallestLogSizeLimit ? kSmallestLogSizeLimit : size;
}

// KVDEBUGREPEATS: the lines of a run of repeats written before the rest
// are counted (0: all); anything but digits leaves the default.
void readRepeats(LogState& state)
{
    state.repeatsWritten = kDefaultRepeatsWritten;
    const char* p = environmentValue("KVDEBUGREPEATS");
    if (p == nullptr || std::strspn(p, "0123456789") != std::strlen(p)) {
        return;
    }
    constexpr uint32_t kMostWritten = 1000000;
    uint32_t written = 0;
    for (; *p != '\0'; ++p) {
        written = std::min(kMostWritten, written * 10 + static_cast<uint32_t>(*p - '0'));
    }
    state.repeatsWritten = written;
}

bool isDirectory(const char* path)
{
    struct stat status;
    return stat(path, &status) == 0 && S_ISDIR(status.st_mode);
}

// The log file "logfile.log" in the directory; false when the name does not
// fit.
bool useDirectory(LogState& state, const char* directory)
{
    const size_t length = std::strlen(directory);
    const char* separator = length > 0 && directory[length - 1] == '/' ? "" : "/";
    char folder[kLogNameSize];
    char file[kLogNameSize];
    const int folderLength = std::snprintf(folder, sizeof folder, "%s%s", directory, separator);
    const int fileLength = std::snprintf(file, sizeof file, "%s%s", folder, kLogFileBaseName);
    if (folderLength < 0 || fileLength < 0 || fileLength >= kLogNameSize) {
        return false;
    }
    std::memcpy(state.logDirectory, folder, sizeof folder);
    std::memcpy(state.logFileName, file, sizeof file);
    return true;
}

// A KVDEBUGDIR that is too long, or a directory too long for the file name
// in it, is ignored and the default place used instead.
void chooseLogFile(LogState& state)
{
    std::strcpy(state.logDirectory, "./");
    std::strcpy(state.logFileName, kLogFileBaseName);
    const char* configured = environmentValue("KVDEBUGDIR");
    if (configured != nullptr && std::strlen(configured) < kLogNameSize) {
        if (!isDirectory(configured)) {
            std::strcpy(state.logFileName, configured);
            return;
        }
        if (useDirectory(state, configured)) {
            return;
        }
    }
    for (const char* variable : {"TEMP", "TMP"}) {
        const char* directory = environmentValue(variable);
        if (directory != nullptr && std::strlen(directory) < kLogNameSize && useDirectory(state, directory)) {
            return;
        }
    }
    char current[PATH_MAX];
    if (getcwd(current, sizeof current) != nullptr) {
        useDirectory(state, current);
    }
}

}  // namespace

void readLogSettings(LogState& state)
{
    state.configuredLevel = 0;  // messages of the set-up itself are not written
    releaseDelegate(state);
    loadDelegate(state);
    readLevel(state);
    readSizeLimit(state);
    readRepeats(state);
    chooseLogFile(state);
}

}  // namespace utility
