#pragma once
// The platform side of WindowsService: the event source, the service
// manager, the status record, the stop event, the server thread and the
// configuration read at start-up.
#include <cstdarg>
#include <string>

#include "foundation/base/mutex.h"
#include "foundation/base/thread.h"
#include "foundation/service/windows_service.h"
#include "platform/services/service_control.h"

namespace harvox::platform {
struct EventSource;
}

namespace de::quorvel::nubex {

class WindowsService::Impl {
public:
    // Internal steps throw these; each public operation turns them into the
    // Result they carry.
    class ErrorException {
    public:
        explicit ErrorException(const Result& result) : mResult(result) {}
        const Result& getResult() const { return mResult; }

    private:
        Result mResult;
    };

    // A failed platform call: code 1, the call's name, its error number.
    class OsErrorException : public ErrorException {
    public:
        OsErrorException(const char* call, unsigned long error)
            : ErrorException(Result(Result::kSystemError, call, static_cast<int>(error)))
        {
        }
    };

    class ServerThread : public Thread {
    public:
        explicit ServerThread(Impl* impl) : mImpl(impl) {}
        void run() override;

    private:
        Impl* mImpl;
    };

    Impl(WindowsService* owner, const char* serviceName);
    ~Impl();

    // Throws OsErrorException "OpenSCManager" when the manager refuses.
    void openManager();
    // Opens the installed service: code 4 when it does not exist.
    void openService();
    Result control(uint32_t control);
    Result install(const char* executable, const char* configuration, const char* displayName,
                   const char* description, int startType, int flags);
    Result uninstall();

    Result dispatch();
    void logEventV(int kind, int category, int eventId, int count, va_list strings);

    WindowsService* owner;
    std::string serviceName;
    harvox::platform::EventSource* eventSource;
    bool managerOpen;
    bool isService;

private:
    static void serviceMainEntry(int argc, char** argv);
    static void controlHandlerEntry(uint32_t control);

    void serviceMain();
    void startUp();
    void readConfiguration();
    void controlHandler(uint32_t control);
    // Sets the state (with checkpoint and wait hint) and reports the whole
    // record; updates from the service main, the server thread and the
    // control handler are serialised.
    void setState(uint32_t state);
    void reportStatus();
    // Signals the stop event; ends the process with exit code 2 when that
    // fails.
    void signalStop();

    harvox::platform::ServiceStatus mStatus;
    Mutex mStatusLock;
    int mStopEvent;
    ServerThread* mServerThread;
    std::string mConfiguration;

    static Impl* sService;  // the process's one service
};

}  // namespace de::quorvel::nubex
