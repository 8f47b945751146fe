/*
 * Sends the events of named sources to syslog and, if one is configured, to a file, and sends
 * developer output to syslog within a budget per second. reportEvent builds one message for both
 * places, and only the file decides its result. debugOutput settles the shared budget under a lock
 * and writes after releasing it. Both put errno back, so a caller can log in the middle of
 * handling an error.
 */
#include "platform/services/event_log.h"

#include <errno.h>
#include <fcntl.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <new>
#include <string>

#include "platform/files/checked_file.h"
#include "platform/threads/ticks.h"

namespace harvox::platform {

struct EventSource {
    std::string name;
};

namespace {

const char* kindName(uint16_t type)
{
    switch (type) {
    case kEventSuccess:
        return "success";
    case kEventWarning:
        return "warning";
    case kEventInformation:
        return "information";
    case kEventAuditSuccess:
        return "audit success";
    case kEventAuditFailure:
        return "audit failure";
    // kEventError and unlisted numbers end here, in step with LOG_ERR in priorityOf.
    default:
        return "error";
    }
}

int priorityOf(uint16_t type)
{
    switch (type) {
    case kEventSuccess:
    case kEventInformation:
        return LOG_INFO;
    case kEventWarning:
        return LOG_WARNING;
    case kEventAuditSuccess:
    case kEventAuditFailure:
        return LOG_NOTICE;
    default:
        return LOG_ERR;
    }
}

bool appendToEventFile(const std::string& line)
{
    const char* path = std::getenv("HARVOX_EVENT_LOG");
    // Having no file configured counts as success, so reportEvent then returns true.
    if (path == nullptr || *path == '\0') {
        return true;
    }
    // Never through a link, never into another user's file or FIFO.
    const int fd = openLogFile(path, 0640);
    if (fd < 0) {
        return false;
    }
    // One write per line: lines of several processes do not interleave.
    const bool ok = write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    close(fd);
    // A short write is a failure too. The rest is not sent, since a second write could land behind
    // another process's line.
    return ok;
}

std::string timeStamp()
{
    const time_t now = time(nullptr);
    struct tm utc;
    char text[32];
    gmtime_r(&now, &utc);
    strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

}  // namespace

EventSource* registerEventSource(const char* name)
{
    if (name == nullptr) {
        errno = EINVAL;
        return nullptr;
    }
    EventSource* source = new (std::nothrow) EventSource;
    if (source == nullptr) {
        errno = ENOMEM;
        return nullptr;
    }
    source->name = name;
    return source;
}

void deregisterEventSource(EventSource* source)
{
    delete source;
}

bool reportEvent(EventSource* source, uint16_t type, uint16_t, uint32_t, const char* const* strings, size_t count)
{
    const int saved = errno;
    std::string message = std::string(kindName(type)) + ": ";
    // The tab goes only between strings actually written: null, "a", "b" gives "a", a tab and "b",
    // with no leading tab.
    bool first = true;
    for (size_t i = 0; i < count; ++i) {
        if (strings[i] != nullptr) {
            message += first ? "" : "\t";
            message += strings[i];
            first = false;
        }
    }
    // The message is passed as an argument, so a percent sign in an event string is not taken as a
    // format.
    syslog(LOG_DAEMON | priorityOf(type), "%s[%d]: %s", source->name.c_str(), static_cast<int>(getpid()),
           message.c_str());
    const bool ok = appendToEventFile(timeStamp() + " " + source->name + "[" + std::to_string(getpid()) +
                                      "]: " + message + "\n");
    errno = saved;
    return ok;
}

namespace {

// What debugOutput writes to: the system log, or a test's sink.
void (*gDebugSink)(const char*) = nullptr;

void writeDebugLine(const char* text)
{
    if (gDebugSink != nullptr) {
        gDebugSink(text);
    } else {
        syslog(LOG_DAEMON | LOG_DEBUG, "%s", text);
    }
}

// Lines written in the current second, and those dropped since the last
// one written.
struct DebugBudget {
    std::mutex lock;
    uint32_t second = 0;
    uint32_t lines = 0;
    unsigned long dropped = 0;
};

DebugBudget& debugBudget()
{
    // Left undeleted so that output from destructors of static objects still finds a live lock.
    static DebugBudget* const budget = new DebugBudget;  // used until the process ends
    return *budget;
}

}  // namespace

void debugOutput(const char* text)
{
    const int saved = errno;
    unsigned long dropped = 0;
    {
        DebugBudget& budget = debugBudget();
        std::lock_guard<std::mutex> hold(budget.lock);
        const uint32_t second = tickCount() / 1000;
        // Seconds are fixed slices of the tick count, not a sliding window: lines at 5990 and 6010
        // ms draw on different budgets.
        if (second != budget.second) {
            budget.second = second;
            budget.lines = 0;
        }
        if (budget.lines >= kDebugLinesPerSecond) {
            ++budget.dropped;
            errno = saved;
            return;
        }
        ++budget.lines;
        // Taken and cleared under the lock, so that each dropped line is reported by one thread
        // only. The count can span several seconds if nothing was written in between.
        dropped = budget.dropped;
        budget.dropped = 0;
    }
    // This notice is not charged to the budget, so a second can see one line more than
    // kDebugLinesPerSecond.
    if (dropped != 0) {
        writeDebugLine(("debug output: " + std::to_string(dropped) + " lines dropped").c_str());
    }
    writeDebugLine(text);
    errno = saved;
}

void setDebugSinkForTesting(void (*sink)(const char*))
{
    gDebugSink = sink;
}

}  // namespace harvox::platform
