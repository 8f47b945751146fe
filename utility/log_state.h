#pragma once
// The process's one logging state, shared by every function of the log that
// lives in this library (lprintf.h). It exists once per process, in the
// shared utility library, whether a program or a dlopen'ed module logs.
//
// Fields other than the atomics are written only by the set-up (under the
// set-up lock, before setUpDone is published) and read after it.
#include "platform/modules/dynamic_module.h"
#include "utility/log_volume.h"
#include "utility/lprintf.h"

#include <atomic>
#include <mutex>

namespace utility {

constexpr int kLogNameSize = 260;  // at most 259 bytes and the terminator
constexpr int kStampRoom = 26;         // "x dd.mm.yyyy hh:mm:ss.mmm" and the terminator
constexpr int kStampRoomWithIds = 44;  // and " pppppppp-tttttttt"

struct LogState {
    std::atomic<int> setUpDone{0};  // the set-up has run
    std::mutex setUpLock;           // around the set-up: others wait for it

    std::atomic<int> configuredLevel{0};  // lines up to this level are written
    std::atomic<int> flushEveryLine{0};   // letter S
    std::atomic<int> showIds{0};          // letter T

    int delegateState = 0;  // -1 no delegate, 1 delegate module loaded
    platform::ModuleHandle delegateModule = nullptr;
    LogDelegateVLogPrintf delegateVLogPrintf = nullptr;
    LogDelegateLogPrintf delegateLogPrintf = nullptr;

    char logDirectory[kLogNameSize] = "./";  // with its final '/'
    char logFileName[kLogNameSize] = "logfile.log";

    std::mutex fileOpenLock;           // the first open of the log file
    std::atomic<int> fileOpened{0};    // the open has been tried
    std::atomic<int> logFile{-1};      // descriptor, -1 when not open
    std::atomic<uint64_t> fileSizeLimit{kDefaultLogSizeLimit};    // KVDEBUGSIZE
    std::atomic<uint32_t> repeatsWritten{kDefaultRepeatsWritten};  // KVDEBUGREPEATS

    LogVolume volume;  // every line to the file passes it

    // Runs' counts still held back leave before the process ends.
    ~LogState() { volume.closing(*this); }
};

LogState& logState();

// Runs the one-time set-up unless it has run: takes the set-up lock (other
// threads wait for the set-up to finish), runs InitDebugSettings and releases
// the lock. A log call made by the set-up itself returns at once.
void ensureLogSetUp();

// "x dd.mm.yyyy hh:mm:ss.mmm" in local time, with the ids flag followed by
// " pppppppp-tttttttt"; returns the length written.
int writeLogStamp(char* buffer, int size, bool withIds);

// formatLine, also telling where the message starts after the prefix.
int formatLogLine(int level, int latin1, const char* format, va_list args, int stamp, char* buffer, int size,
                  int* messageOffset);

// Opens (creating it if need be) a log file for appending, the name taken
// relative to the folder's descriptor (or AT_FDCWD); -1 with errno.
int openLogFileAt(int folder, const char* name);
// The message on standard error of a log file that cannot be opened.
void reportLogFileFailure(const char* path, long error);
// After the log's name was found free again and something refused put there
// (another user's file or FIFO, a link, a device: error is what opening it
// gave): says so in the event log and puts a new file of the process's own
// at the name in its place. True when the new file is there; false at once
// for other errors.
bool replaceRefusedLogFile(int folder, const char* name, const char* path, long error);

// Closes the log file if it is open and marks it not opened.
void closeLogFile(LogState& state);

// The set-up's work: reads KVDEBUG_DELEGATE, KVDEBUG and KVDEBUGDIR into the
// state (InitDebugSettings runs it once).
void readLogSettings(LogState& state);

}  // namespace utility
