// The running service: the dispatcher, the service main, the server thread
// and the control handler.
#include <cstdlib>
#include <new>

#include "foundation/base/registry.h"
#include "foundation/service/windows_service_impl.h"
#include "platform/base/error_numbers.h"
#include "platform/threads/poll_wait.h"
#include "platform/services/service_dispatcher.h"

namespace de::quorvel::nubex {

namespace {

const uint32_t kWaitHintMs = 2000;
const int kInvalidData = 13;

}  // namespace

WindowsService::Impl* WindowsService::Impl::sService = nullptr;

WindowsService::Result WindowsService::Impl::dispatch()
{
    // The dispatcher calls back through plain functions that carry no object, so both entry
    // functions find the service through this pointer. It must be set before the dispatcher
    // starts.
    sService = this;
    isService = true;
    // The state stays 0 until serviceMain reports start pending. Pause is missing from the
    // accepted controls, so the manager answers a pause request with error 1052.
    mStatus = {harvox::platform::kServiceOwnProcess, 0,
               harvox::platform::kAcceptStop | harvox::platform::kAcceptShutdown, 0, 0, 0, 0};
    const unsigned long error = harvox::platform::runServiceDispatcher(serviceName.c_str(), serviceMainEntry);
    if (error != HX_ERROR_SUCCESS) {
        const Result result(Result::kSystemError, "StartServiceCtrlDispatcher", static_cast<int>(error));
        owner->reportResult(result);
        return result;
    }
    return Result();
}

void WindowsService::Impl::serviceMainEntry(int, char**)
{
    sService->serviceMain();
}

void WindowsService::Impl::controlHandlerEntry(uint32_t control)
{
    sService->controlHandler(control);
}

void WindowsService::Impl::serviceMain()
{
    const unsigned long error = harvox::platform::registerServiceControlHandler(controlHandlerEntry);
    if (error != HX_ERROR_SUCCESS) {
        owner->reportResult(Result(Result::kSystemError, "RegisterServiceCtrlHandler", static_cast<int>(error)));
        // Ends the process at once with code 2, without running destructors or exit handlers.
        std::_Exit(2);
    }
    // Set before the first report, because setState keeps the hint for start pending and clears it
    // for other states.
    mStatus.waitHint = kWaitHintMs;
    setState(harvox::platform::kServiceStartPending);
    mStopEvent = harvox::platform::createWakeEvent();
    if (mStopEvent < 0) {
        owner->reportResult(Result(Result::kSystemError, "CreateEvent",
                                   static_cast<int>(harvox::platform::errorFromErrno(errno))));
        setState(harvox::platform::kServiceStopped);
        return;
    }
    Result failure;
    try {
        startUp();
    } catch (const ErrorException& e) {
        // Also receives OsErrorException, whose call name and error number already sit in the
        // Result it carries.
        failure = e.getResult();
    } catch (const std::bad_alloc&) {
        failure = Result(Result::kError, "out of memory");
    } catch (...) {
        failure = Result(Result::kException, "startup()");
    }
    if (failure.code != Result::kSuccess) {
        setState(harvox::platform::kServiceStopped);
        owner->reportResult(failure);
        return;
    }
    setState(harvox::platform::kServiceRunning);
    owner->reportResult(Result(Result::kStarted));

    // Waits without a time limit. Both the stop control and the end of the server thread signal
    // this event, so either way the service stops through the lines below.
    harvox::platform::WaitItem stop = {mStopEvent, harvox::platform::kWaitReadable, 0};
    if (harvox::platform::waitForAny(&stop, 1, -1) < 0) {
        owner->reportResult(Result(Result::kSystemError, "WaitForSingleObject",
                                   static_cast<int>(harvox::platform::errorFromErrno(errno))));
    } else {
        // Must come before the join, which would otherwise wait for a run() that nobody asked to
        // end. It is also called when run() has already returned by itself, so requestStop has to
        // cope with that.
        owner->requestStop();
        setState(harvox::platform::kServiceStopPending);
        mServerThread->join();
        owner->reportResult(Result(Result::kStopped));
    }
    setState(harvox::platform::kServiceStopped);
}

void WindowsService::Impl::startUp()
{
    readConfiguration();
    // Shows progress to the service manager: the first report had checkpoint 1, this one has 2,
    // and running sets it back to 0.
    setState(harvox::platform::kServiceStartPending);
    mServerThread = new ServerThread(this);
    if (!mServerThread->start()) {
        throw ErrorException(Result(Result::kError, "cannot create thread"));
    }
}

void WindowsService::Impl::readConfiguration()
{
    ConstRegistryKey root;
    root.setRoot(ConstRegistryKey::kLocalMachine);
    ConstRegistryKey key;
    if (key.open(root, ("SYSTEM\\CurrentControlSet\\Services\\" + serviceName).c_str()) != kRegistryOk) {
        throw OsErrorException("RegOpenKeyEx", key.getLastError());
    }
    RegistryValue value;
    const int result = value.query(key, "Configuration");
    // A service installed without a configuration has no such value. That is no error, and run()
    // then gets an empty string, not null.
    if (result == kRegistryNotFound) {
        mConfiguration.clear();
        return;
    }
    if (result != kRegistryOk) {
        throw OsErrorException("RegQueryValueEx", value.getLastError());
    }
    // The value exists but holds no string, which is reported as "RegQueryValueEx: Windows error
    // 13".
    if (value.getString() == nullptr) {
        throw OsErrorException("RegQueryValueEx", kInvalidData);
    }
    mConfiguration = value.getString();
}

void WindowsService::Impl::ServerThread::run()
{
    try {
        // The pointer stays valid and needs no lock, since mConfiguration is written only in
        // startUp, before this thread exists.
        mImpl->owner->run(mImpl->mConfiguration.c_str());
    } catch (...) {
        mImpl->owner->reportResult(Result(Result::kException, "run()"));
    }
    mImpl->setState(harvox::platform::kServiceStopPending);
    mImpl->signalStop();
}

void WindowsService::Impl::controlHandler(uint32_t control)
{
    switch (control) {
    case harvox::platform::kControlStop:
        // Reported before the signal. The other way round, serviceMain could already have reported
        // stopped, and this call would set the state back to stop pending.
        setState(harvox::platform::kServiceStopPending);
        signalStop();
        break;
    case harvox::platform::kControlInterrogate: {
        // reportStatus takes no lock itself: setState calls it with the lock held, so this caller
        // must take it too.
        MutexLock hold(mStatusLock);
        reportStatus();
        break;
    }
    case harvox::platform::kControlShutdown:
        owner->onShutdown();
        break;
    default:
        break;
    }
}

void WindowsService::Impl::setState(uint32_t state)
{
    MutexLock hold(mStatusLock);
    if (state == harvox::platform::kServiceStartPending) {
        ++mStatus.checkPoint;
    } else {
        mStatus.checkPoint = 0;
        mStatus.waitHint = 0;
    }
    mStatus.currentState = state;
    reportStatus();
}

void WindowsService::Impl::reportStatus()
{
    const unsigned long error = harvox::platform::setServiceStatus(mStatus);
    if (error != HX_ERROR_SUCCESS) {
        owner->reportResult(Result(Result::kSystemError, "SetServiceStatus", static_cast<int>(error)));
    }
}

void WindowsService::Impl::signalStop()
{
    if (!harvox::platform::signalWakeEvent(mStopEvent)) {
        owner->reportResult(Result(Result::kSystemError, "SetEvent",
                                   static_cast<int>(harvox::platform::errorFromErrno(errno))));
        // Without the event serviceMain would wait forever, so stopped is reported here and the
        // process ends.
        setState(harvox::platform::kServiceStopped);
        std::_Exit(2);
    }
}

}  // namespace de::quorvel::nubex
