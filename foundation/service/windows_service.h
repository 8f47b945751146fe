#pragma once
// Turns a console program into a service and back: the command switches
// that install, remove, start, stop, pause and resume the service, the
// dispatcher when the service manager started the process, the service
// status from start-up to stop, the stored configuration text, the server
// thread that runs the real work, and the event log. The program derives its
// service from it and supplies run, requestStop and reportResult.
#include <string>

#include "foundation/base/non_copyable.h"

namespace de::quorvel::nubex {

class WindowsService : private NonCopyable {
public:
    // The result of every operation: {code, context text, system error}.
    struct Result {
        enum Code {
            kSuccess = 0,
            kSystemError = 1,      // a platform call failed; text names it
            kInvalidArgument = 2,
            kException = 3,
            kNotInstalled = 4,
            kAlreadyInstalled = 5,
            kAlreadyRunning = 6,
            kNotRunning = 7,
            kExecutableNotFound = 8,
            kExecutableNotAccessible = 9,
            kStarted = 10,
            kStopped = 11,
            kError = 12,           // an error described by the text alone
            kNotice = 13,          // a notice described by the text alone
        };

        Result(int code = kSuccess, const char* text = nullptr, int error = 0)
            : code(code), text(text != nullptr ? text : ""), error(error)
        {
        }

        // The message, such as "OpenService: Windows error 5".
        std::string toString() const;
        // The event kind of logEvent: 4 information, 0 success, 3 error.
        int getEventKind() const;

        int code;
        std::string text;
        int error;
    };

    // Event kinds of logEvent.
    enum EventKind {
        kEventSuccess = 0,
        kEventAuditFailure = 1,
        kEventAuditSuccess = 2,
        kEventError = 3,
        kEventInformation = 4,
        kEventWarning = 5,
    };

    // Registers the event source under the service name; without it events
    // go to the debugger output.
    explicit WindowsService(const char* serviceName);
    virtual ~WindowsService();

    // Installs with the program's own file, the configuration (may be null),
    // the service name as display name and description, automatic start.
    virtual Result install(const char* configuration);
    // startType 0 starts on demand, 1 automatically; flags bit 0 makes the
    // service interactive.
    virtual Result install(const char* executable, const char* configuration, const char* displayName,
                           const char* description, int startType, int flags);
    virtual Result start();
    virtual Result stop();
    virtual Result pause();
    virtual Result resume();
    virtual Result uninstall();

    // Writes a result to the event log or the console.
    virtual void reportResult(const Result& result) = 0;
    // The service's work; returns when the service should end.
    virtual void run(const char* configuration) = 0;
    // Makes a running run() return soon; called from another thread.
    virtual void requestStop() = 0;
    virtual void onShutdown();

    // Handles the command line: 0 done, 1 nothing done, 2 failed.
    int main(int argc, char** argv);

    // True once main started the dispatcher in this process.
    bool isService() const;

    // Writes an event with up to 8 strings (count of them follow); the
    // caller's errno is kept.
    void logEvent(int kind, int category, int eventId, int count, ...);

    class Impl;

private:
    Impl* mImpl;
};

}  // namespace de::quorvel::nubex
