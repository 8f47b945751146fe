#pragma once
// Repeated log lines, counted instead of written: a message (the line after
// its level digit and stamp) that comes again within kRepeatWindowMs of its
// last coming is written a number of times in a row (KVDEBUGREPEATS, 10 by
// default; 0: every time), then held back and counted. The count leaves as one line of the same level, stamped when the
// message was: the last message held back, its line end replaced by
// " ... repeated N times" and a line feed. That summary is written when the
// run of the message ends (kRepeatWindowMs without it, seen at the next line
// of any message), every kSummaryIntervalMs while the run goes on, when its
// slot is needed for another message, and when the log file closes.
//
// Not locked: the owner (LogVolume) serialises the calls.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace utility {

constexpr uint32_t kRepeatWindowMs = 2000;
constexpr uint32_t kSummaryIntervalMs = 10000;
constexpr uint32_t kDefaultRepeatsWritten = 10;

// One finished line: level digit, stamp (or none), a blank, the message.
struct LogLine {
    const char* text;
    int length;
    int messageOffset;  // where the message starts
    bool stamped;
};

class LogRepeats {
public:
    // Whether the line is to be written now (now: the tick count; written:
    // the lines of a run written before the rest are counted, 0 for all).
    // Lines that are due before it, the summaries of runs that ended, are
    // added to due; so is the summary of the line's own run when its
    // interval is up.
    bool admit(const LogLine& line, uint32_t now, uint32_t written, bool withIds, std::vector<std::string>& due);
    // The summaries of every run that holds lines back.
    void drain(bool withIds, std::vector<std::string>& due);

private:
    struct Run {
        bool used = false;
        char digit = '0';
        bool stamped = false;
        uint64_t hash = 0;
        std::string message;
        uint32_t lastSeen = 0;    // tick of its last line
        uint32_t length = 0;      // lines of the run so far
        uint32_t held = 0;        // lines held back since the last summary
        uint32_t heldSince = 0;   // tick of the first of them
    };

    void summarise(Run& run, bool withIds, std::vector<std::string>& due);

    std::array<Run, 32> runs_;
};

}  // namespace utility
