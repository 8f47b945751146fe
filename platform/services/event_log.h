#pragma once
// The event log: reports of a named source go to syslog (facility daemon,
// the source name as ident, the process id beside it). When HARVOX_EVENT_LOG
// names a file, every report is also appended to it as one line:
//   <UTC time> <source>[<pid>]: <kind>: <string 1>[<tab><string 2>...]
// Debugger output (text meant for a developer) goes to syslog at debug level.
#include <cstddef>
#include <cstdint>

namespace harvox::platform {

// Event types as the platform numbers them.
enum EventType : uint16_t {
    kEventSuccess = 0,
    kEventError = 1,
    kEventWarning = 2,
    kEventInformation = 4,
    kEventAuditSuccess = 8,
    kEventAuditFailure = 16,
};

struct EventSource;

// Null when memory runs out (errno ENOMEM) or the name is null (EINVAL).
EventSource* registerEventSource(const char* name);
void deregisterEventSource(EventSource* source);

// Writes one event with its strings (null strings are skipped). False when
// the event file could not be written; errno is kept as it was.
bool reportEvent(EventSource* source, uint16_t type, uint16_t category, uint32_t eventId,
                 const char* const* strings, size_t count);

// Lines of developer output written in one second at most: beyond them a
// line is dropped (a client that opens and closes connections as fast as
// it can must not make the server wait for the system log), and the next
// line written is preceded by one that says how many were.
constexpr uint32_t kDebugLinesPerSecond = 100;

// One line of developer output, to the system log at debug priority.
void debugOutput(const char* text);
// Tests: the lines go to the sink instead (null: the system log again).
void setDebugSinkForTesting(void (*sink)(const char*));

}  // namespace harvox::platform
