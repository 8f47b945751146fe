#pragma once
// What keeps the log file in bounds: every line written to it passes here,
// under one lock. Repeats are summarised (log_repeats.h), and a regular file
// that a line would take past the size limit (KVDEBUGSIZE) is rolled over
// first: renamed to its name with ".old" (replacing the one before) and
// opened anew under the same descriptor number. A process that finds the
// file rolled over by another one follows it to the new file. Names are
// taken in the folder the file was opened in, whatever the current folder
// is by then.
#include "utility/log_repeats.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace utility {

struct LogState;

constexpr uint64_t kDefaultLogSizeLimit = 16u << 20;
constexpr uint64_t kSmallestLogSizeLimit = 64u << 10;

class LogVolume {
public:
    // Writes the line (and the summaries due before it) to the state's log
    // file: the bytes of the line written, 0 when it was held back, -1 when
    // the log file is not open.
    int write(LogState& state, const LogLine& line);
    // Writes the summaries still held back and forgets the file's size:
    // the file is about to be closed or replaced.
    void closing(LogState& state);

private:
    void writeBytes(LogState& state, int fd, const char* bytes, size_t length);
    // The file's kind and the folder of its name.
    void learn(LogState& state, int fd);
    void forget();
    // Follows the name to the file another process rolled over to.
    void follow(LogState& state, int fd);
    void rollOver(LogState& state, int fd);
    // The file of the name opened again in place of fd (what another user put
    // at the name replaced by a new file); logging ends when it cannot be
    // opened.
    void reopen(LogState& state, int fd);
    // Ends the logging to the file: a file that cannot be kept in bounds.
    void stop(LogState& state, int fd);

    std::mutex lock_;
    LogRepeats repeats_;
    std::vector<std::string> due_;
    bool known_ = false;  // learn() has run for the file open now
    bool regular_ = false;
    uint64_t sinceCheck_ = 0;
    int folder_ = -1;   // the folder of the file's name (O_PATH), or -1
    std::string name_;  // the file's name in it
};

}  // namespace utility
