/*
 * Runs a service inside the process that the manager started: the service's main function gets a
 * thread of its own, while the calling thread waits for controllers, status reports and SIGTERM.
 * Setup takes the lock, opens the socket, makes the wake events and starts the thread, and then
 * the starter is told the result. Both threads share gDispatcher; its mutex covers status and
 * handler, and wake events bring news to the waiting loop. A report of kServiceStopped ends that
 * loop, after which the socket path is removed, the service thread joined and the run files
 * cleared away.
 */
#include "platform/services/service_dispatcher.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/base/error_numbers.h"
#include "platform/services/event_log.h"
#include "platform/threads/poll_wait.h"
#include "platform/services/service_channel.h"
#include "platform/threads/thread.h"
#include "platform/net/unix_endpoint.h"

namespace harvox::platform {

namespace {

// How long the dispatcher waits for a controller to send its request.
const int kRequestTimeoutMs = 5000;

// The dispatcher's thread alone touches stopPending, so it needs no lock. name, argv and
// serviceMain are filled in before the service thread starts and must stay unchanged while it
// runs.
struct Dispatcher {
    std::mutex lock;  // guards status and handler
    // Until the first report the service counts as starting, so an early stop is refused with
    // HX_ERROR_SERVICE_CANNOT_ACCEPT_CTRL.
    ServiceStatus status = {kServiceOwnProcess, kServiceStartPending, 0, 0, 0, 0, 0};
    ServiceControlHandler handler = nullptr;
    std::atomic<bool> running{false};
    int statusEvent = -1;  // set on every status report
    int stopSignal = -1;   // set by SIGTERM
    bool stopPending = false;
    std::string name;
    char* argv[2] = {nullptr, nullptr};
    ServiceMainFunction serviceMain = nullptr;
};

Dispatcher gDispatcher;

// Taking a mutex or calling the service's handler could deadlock in a signal handler, so this sets
// the wake event and leaves the delivery to serveControls. errno is put back because the signal
// may interrupt code that is about to read it.
void onTerminate(int)
{
    const int saved = errno;
    signalWakeEvent(gDispatcher.stopSignal);
    errno = saved;
}

void runServiceMain(void*)
{
    gDispatcher.serviceMain(1, gDispatcher.argv);
}

// The bit of controlsAccepted that a service must have set to get this control; pause and continue
// share one. deliverControl takes 0 to mean a control it does not know.
uint32_t acceptFlagFor(uint32_t control)
{
    switch (control) {
    case kControlStop:
        return kAcceptStop;
    case kControlPause:
    case kControlContinue:
        return kAcceptPauseContinue;
    default:
        return 0;
    }
}

// Hands one control to the service's handler, as the manager would.
uint32_t deliverControl(uint32_t control)
{
    ServiceControlHandler handler = nullptr;
    {
        std::lock_guard<std::mutex> hold(gDispatcher.lock);
        const uint32_t state = gDispatcher.status.currentState;
        const bool userControl = control >= 128 && control <= 255;
        // Interrogate and the user range skip the checks of state and accepted controls: 200
        // reaches a registered handler even while the service is starting. Without a handler these
        // controls still count as success, and nothing is called.
        if (control != kControlInterrogate && !userControl) {
            if (acceptFlagFor(control) == 0) {
                return HX_ERROR_INVALID_PARAMETER;
            }
            if (state == kServiceStopped) {
                return HX_ERROR_SERVICE_NOT_ACTIVE;
            }
            if (gDispatcher.handler == nullptr || state == kServiceStartPending || state == kServiceStopPending) {
                return HX_ERROR_SERVICE_CANNOT_ACCEPT_CTRL;
            }
            if ((gDispatcher.status.controlsAccepted & acceptFlagFor(control)) == 0) {
                return HX_ERROR_INVALID_SERVICE_CONTROL;
            }
        }
        // The handler is copied under the lock but called after its release: a handler that
        // reports a status through setServiceStatus takes the same mutex and would otherwise
        // deadlock.
        handler = gDispatcher.handler;
    }
    if (handler != nullptr) {
        handler(control);
    }
    return HX_ERROR_SUCCESS;
}

// A stop asked for by SIGTERM waits while the service starts.
void deliverPendingStop()
{
    // HX_ERROR_SERVICE_CANNOT_ACCEPT_CTRL keeps the stop pending for a retry at the next status
    // report. Other results settle it: a running service that does not accept stop gives
    // HX_ERROR_INVALID_SERVICE_CONTROL, and the request is dropped.
    if (gDispatcher.stopPending && deliverControl(kControlStop) != HX_ERROR_SERVICE_CANNOT_ACCEPT_CTRL) {
        gDispatcher.stopPending = false;
    }
}

void answerController(int channel)
{
    uint32_t control = 0;
    // A peer that fails the check, or sends no whole request in time, gets its channel closed
    // without an answer. This runs on the dispatcher's thread, so the loop handles nothing else
    // meanwhile.
    if (peerIsTrusted(channel, -1) && receiveExactly(channel, &control, sizeof control, kRequestTimeoutMs)) {
        ServiceAnswer answer;
        answer.error = deliverControl(control);
        {
            // The status is read after the handler has returned, so the answer includes a status
            // that the handler itself reported.
            std::lock_guard<std::mutex> hold(gDispatcher.lock);
            answer.status = gDispatcher.status;
        }
        sendExactly(channel, &answer, sizeof answer, kRequestTimeoutMs);
    }
    close(channel);
}

bool stopped()
{
    std::lock_guard<std::mutex> hold(gDispatcher.lock);
    return gDispatcher.status.currentState == kServiceStopped;
}

void serveControls(int listener)
{
    WaitItem items[] = {{listener, kWaitReadable, 0},
                        {gDispatcher.statusEvent, kWaitReadable, 0},
                        {gDispatcher.stopSignal, kWaitReadable, 0}};
    for (;;) {
        if (waitForAny(items, 3, -1) < 0) {
            return;
        }
        if (items[1].found != 0) {
            // The event is cleared before the status is read: a report that arrives in between
            // sets it again and wakes the next wait, where the opposite order could lose it.
            clearWakeEvent(gDispatcher.statusEvent);
            if (stopped()) {
                return;
            }
            deliverPendingStop();
        }
        if (items[2].found != 0) {
            clearWakeEvent(gDispatcher.stopSignal);
            gDispatcher.stopPending = true;
            deliverPendingStop();
        }
        if (items[0].found != 0) {
            const int channel = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (channel >= 0) {
                answerController(channel);
            }
        }
    }
}

// The starter receives just an error number, so the reason goes to the event log under the
// service's name.
void reportRunFolderProblem(const std::string& name, const std::string& problem)
{
    EventSource* events = registerEventSource(name.c_str());
    const char* strings[] = {problem.c_str()};
    reportEvent(events, kEventError, 0, 0, strings, 1);
    deregisterEventSource(events);
}

void tellStarter(int channel, uint32_t error)
{
    sendExactly(channel, &error, sizeof error, kRequestTimeoutMs);
    close(channel);
}

// Takes the name's lock and opens its control socket; the error number when
// that fails.
unsigned long openChannel(const std::string& name, int* lock, int* listener)
{
    // The lock and the socket that the manager trusts lie only in a folder
    // that nobody else may change.
    const std::string problem = serviceRunFolderProblem();
    if (!problem.empty()) {
        reportRunFolderProblem(name, problem);
        return HX_ERROR_ACCESS_DENIED;
    }
    *lock = lockServiceFile(name, true);
    // EWOULDBLOCK means that another process holds the lock and serves this name. The socket path
    // must not be unlinked before the lock is held, or a live dispatcher would lose its socket.
    if (*lock < 0) {
        return errno == EWOULDBLOCK ? HX_ERROR_SERVICE_ALREADY_RUNNING : errorFromErrno(errno);
    }
    const std::string path = serviceFile(name, ".sock");
    unlink(path.c_str());  // left by a dispatcher that died: the lock was free
    // With this mask the socket gets no permissions for group and others from the moment it
    // exists. The mask belongs to the whole process, so it is put back at once, before the service
    // thread runs.
    const mode_t oldMask = umask(0077);
    *listener = listenAt(path, 8);
    const int saved = errno;
    umask(oldMask);
    if (*listener < 0) {
        removeServiceFiles(name, *lock);
        *lock = -1;
        return errorFromErrno(saved);
    }
    return HX_ERROR_SUCCESS;
}

}  // namespace

bool startedByServiceManager()
{
    // The ready channel the manager passed on must be a socket: a stray
    // setting must not make the process write into some other file.
    const char* ready = std::getenv(kServiceReadyVariable);
    struct stat status;
    return std::getenv(kServiceNameVariable) != nullptr && ready != nullptr &&
           fstat(std::atoi(ready), &status) == 0 && S_ISSOCK(status.st_mode);
}

unsigned long runServiceDispatcher(const char*, ServiceMainFunction serviceMain)
{
    // A second call while a dispatcher runs is refused too, since both would share gDispatcher.
    if (!startedByServiceManager() || gDispatcher.running) {
        return HX_ERROR_FAILED_SERVICE_CONTROLLER_CONNECT;
    }
    // The manager's name decides; the variables are not passed on to the
    // service's own child processes.
    gDispatcher.name = std::getenv(kServiceNameVariable);
    // Both values are taken before unsetenv, after which the pointers from getenv may no longer be
    // valid; name holds its own copy.
    const int starter = std::atoi(std::getenv(kServiceReadyVariable));
    unsetenv(kServiceNameVariable);
    unsetenv(kServiceReadyVariable);
    // Programs that the service starts must not inherit the starter's channel.
    fcntl(starter, F_SETFD, FD_CLOEXEC);

    int lock = -1;
    int listener = -1;
    unsigned long error = openChannel(gDispatcher.name, &lock, &listener);
    gDispatcher.statusEvent = createWakeEvent();
    gDispatcher.stopSignal = createWakeEvent();
    if (error == HX_ERROR_SUCCESS && (gDispatcher.statusEvent < 0 || gDispatcher.stopSignal < 0)) {
        error = errorFromErrno(errno);
    }
    NativeThread* mainThread = nullptr;
    if (error == HX_ERROR_SUCCESS) {
        struct sigaction action;
        std::memset(&action, 0, sizeof action);
        action.sa_handler = onTerminate;
        sigaction(SIGTERM, &action, nullptr);
        // Writing to a controller that has hung up then fails with an error instead of ending the
        // process.
        signal(SIGPIPE, SIG_IGN);
        gDispatcher.argv[0] = &gDispatcher.name[0];
        gDispatcher.serviceMain = serviceMain;
        // Set before the thread starts, because registerServiceControlHandler and setServiceStatus
        // refuse calls while it is false.
        gDispatcher.running = true;
        mainThread = startThread(runServiceMain, nullptr, 0);
        if (mainThread == nullptr) {
            error = HX_ERROR_NOT_ENOUGH_MEMORY;
        }
    }
    // The starter waits for this number, so it is sent on failure as well as on success.
    tellStarter(starter, static_cast<uint32_t>(error));
    if (error == HX_ERROR_SUCCESS) {
        serveControls(listener);
        // The path goes first, so that no new controller finds the socket while the main function
        // is still finishing.
        unlink(serviceFile(gDispatcher.name, ".sock").c_str());
        joinThread(mainThread);
        // The default action returns before stopSignal is closed below, since onTerminate uses
        // that descriptor.
        signal(SIGTERM, SIG_DFL);
    }
    gDispatcher.running = false;
    if (listener >= 0) {
        close(listener);
    }
    if (lock >= 0) {
        // Nothing of a service that has ended stays in the run folder.
        removeServiceFiles(gDispatcher.name, lock);
    }
    closeWakeEvent(gDispatcher.statusEvent);
    closeWakeEvent(gDispatcher.stopSignal);
    return error;
}

unsigned long registerServiceControlHandler(ServiceControlHandler handler)
{
    if (!gDispatcher.running) {
        return HX_ERROR_FAILED_SERVICE_CONTROLLER_CONNECT;
    }
    std::lock_guard<std::mutex> hold(gDispatcher.lock);
    // A later call replaces the handler; a control already being delivered still goes to the
    // earlier one.
    gDispatcher.handler = handler;
    return HX_ERROR_SUCCESS;
}

unsigned long setServiceStatus(const ServiceStatus& status)
{
    if (!gDispatcher.running) {
        return HX_ERROR_FAILED_SERVICE_CONTROLLER_CONNECT;
    }
    {
        std::lock_guard<std::mutex> hold(gDispatcher.lock);
        // The status is stored before the event is set, or the dispatcher could wake, read the old
        // state and go back to waiting.
        gDispatcher.status = status;
    }
    signalWakeEvent(gDispatcher.statusEvent);
    return HX_ERROR_SUCCESS;
}

}  // namespace harvox::platform
