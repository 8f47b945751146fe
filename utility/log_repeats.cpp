/*
 * Decides for each finished log line whether it is written or only counted as a repeat. admit
 * first ends the runs that have gone quiet, then looks for the line's own run in a fixed table and
 * gives a new message a slot. Summaries are added to due, which the caller writes before the line
 * itself. Calls must be serialised, as they all change the same table.
 */
#include "utility/log_repeats.h"

#include "utility/log_state.h"

#include <cstdio>
#include <cstring>

namespace utility {

namespace {

// One less than the line buffer of log_line.cpp, so a summary is never longer than an ordinary
// line can be.
constexpr size_t kLongestLine = 16387;
const char kRepeatedFormat[] = " ... repeated %u times\n";

uint64_t hashOf(char digit, bool stamped, const char* message, size_t length)
{
    uint64_t hash = 14695981039346656037ull;  // FNV-1a
    const auto mix = [&hash](unsigned char byte) { hash = (hash ^ byte) * 1099511628211ull; };
    // Digit and stamp flag are mixed in, so the same message at another level is a run of its own.
    mix(static_cast<unsigned char>(digit));
    mix(stamped ? 1 : 0);
    for (size_t i = 0; i < length; ++i) {
        mix(static_cast<unsigned char>(message[i]));
    }
    return hash;
}

}  // namespace

bool LogRepeats::admit(const LogLine& line, uint32_t now, uint32_t written, bool withIds,
                       std::vector<std::string>& due)
{
    // Runs that ended leave their count first.
    for (Run& run : runs_) {
        // Unsigned subtraction survives a wrap of the tick count: now 5 and lastSeen 0xFFFFFFFF
        // give 6.
        if (run.used && run.held > 0 && now - run.lastSeen >= kRepeatWindowMs) {
            summarise(run, withIds, due);
        }
    }
    const char digit = line.text[0];
    const char* message = line.text + line.messageOffset;
    const size_t length = static_cast<size_t>(line.length - line.messageOffset);
    const uint64_t hash = hashOf(digit, line.stamped, message, length);
    Run* slot = nullptr;
    for (Run& run : runs_) {
        // The hash only sorts out most slots quickly; the full comparison decides, so a collision
        // cannot merge two messages.
        if (run.used && run.hash == hash && run.digit == digit && run.stamped == line.stamped &&
            run.message.size() == length && std::memcmp(run.message.data(), message, length) == 0) {
            slot = &run;
            break;
        }
    }
    if (slot != nullptr) {
        // Must be worked out before lastSeen is overwritten on the next line.
        const bool goesOn = now - slot->lastSeen < kRepeatWindowMs;
        slot->lastSeen = now;
        slot->length = goesOn ? slot->length + 1 : 1;
        if (written == 0 || slot->length <= written) {
            return true;
        }
        // summarise sets held back to 0, so the next interval starts at the first line held after
        // it.
        if (slot->held++ == 0) {
            slot->heldSince = now;
        }
        if (now - slot->heldSince >= kSummaryIntervalMs) {
            summarise(*slot, withIds, due);
        }
        return false;
    }
    // A new message takes a free slot, else the one seen longest ago.
    slot = &runs_[0];
    for (Run& run : runs_) {
        // Ages are compared as differences from now, which also holds across a wrap; a free slot
        // ends the search.
        if (!run.used || now - run.lastSeen > now - slot->lastSeen) {
            slot = &run;
            if (!run.used) {
                break;
            }
        }
    }
    // The old run's count must leave before its slot is overwritten.
    if (slot->used && slot->held > 0) {
        summarise(*slot, withIds, due);
    }
    slot->used = true;
    slot->digit = digit;
    slot->stamped = line.stamped;
    slot->hash = hash;
    slot->message.assign(message, length);
    slot->lastSeen = now;
    slot->length = 1;
    slot->held = 0;
    return true;
}

void LogRepeats::drain(bool withIds, std::vector<std::string>& due)
{
    // The runs keep their slots and lengths, so a message that goes on is still held back
    // afterwards.
    for (Run& run : runs_) {
        if (run.used && run.held > 0) {
            summarise(run, withIds, due);
        }
    }
}

void LogRepeats::summarise(Run& run, bool withIds, std::vector<std::string>& due)
{
    char prefix[kStampRoomWithIds];
    int prefixLength = 1;
    if (run.stamped) {
        // The stamp is the time of the summary, not that of a line held back.
        prefixLength = writeLogStamp(prefix, sizeof prefix, withIds);
    }
    prefix[0] = run.digit;
    char count[64];
    const int countLength = std::snprintf(count, sizeof count, kRepeatedFormat, run.held);
    size_t messageLength = run.message.size();
    if (messageLength > 0 && run.message[messageLength - 1] == '\n') {
        --messageLength;
    }
    // The message is shortened, never the count. Unstamped with 5 repeats: 16387 - (1 + 1 + 22)
    // leaves 16363 characters.
    const size_t room = kLongestLine - static_cast<size_t>(prefixLength + 1 + countLength);
    std::string summary(prefix, static_cast<size_t>(prefixLength));
    summary += ' ';
    summary.append(run.message, 0, messageLength < room ? messageLength : room);
    summary.append(count, static_cast<size_t>(countLength));
    due.push_back(std::move(summary));
    run.held = 0;
}

}  // namespace utility
