#pragma once
// The process's one logger: messages go to the service's event log, or to
// standard error in a console and in a worker started with "-d". The
// routine messages of loopback connections that browsers reset or close are
// dropped; a page that closes its connection normally is no error and
// reaches only the debug output. Any message is written at most once a
// second, with the count of its repeats (RepeatLimit): what clients can
// cause with each connection or request never floods the log.
#include <atomic>

#include "connector/common/logger.h"
#include "platform/services/repeat_limit.h"

namespace de::quorvel::nubex {
class WindowsService;
}

class ServiceLogger : public Logger {
public:
    // The service whose event log receives the messages; not owned.
    explicit ServiceLogger(de::quorvel::nubex::WindowsService* service);

    void log(const char* text) override;
    // A warning event in the event log; a line on standard error otherwise.
    void warn(const char* text) override;
    void setEventLog(bool on) { mEventLog = on; }
    bool isEventLog() const { return mEventLog; }

    // True for the messages that are never logged.
    static bool isRoutine(const char* text);
    // True for the message of a peer that closed its connection normally.
    static bool isNormalClose(const char* text);

private:
    void write(int eventKind, const std::string& text);

    de::quorvel::nubex::WindowsService* mService;
    std::atomic<bool> mEventLog{true};
    // Last: their counts still held back are written before the rest ends.
    harvox::platform::RepeatLimit mErrors;
    harvox::platform::RepeatLimit mWarnings;
};
