/*
 * Turns the first SIGINT or SIGTERM into a wake event that ordinary threads can wait for, set up
 * once on the first call of stopSignalEvent.
 */
#include "platform/services/stop_signals.h"

#include <errno.h>
#include <signal.h>

#include <cstring>
#include <mutex>

#include "platform/threads/poll_wait.h"

namespace harvox::platform {

namespace {

int gStopEvent = -1;

void onStopSignal(int)
{
    const int saved = errno;
    signalWakeEvent(gStopEvent);
    errno = saved;
}

}  // namespace

int stopSignalEvent()
{
    static std::once_flag installed;
    static int failure = 0;
    std::call_once(installed, [] {
        // The event must exist before the handlers are installed, because they signal it.
        gStopEvent = createWakeEvent();
        if (gStopEvent < 0) {
            failure = errno;
            return;
        }
        struct sigaction action;
        std::memset(&action, 0, sizeof action);
        action.sa_handler = onStopSignal;
        // The handler serves once; the next signal has its default effect.
        action.sa_flags = SA_RESETHAND | SA_RESTART;
        sigemptyset(&action.sa_mask);
        sigaction(SIGINT, &action, nullptr);
        sigaction(SIGTERM, &action, nullptr);
    });
    // Later calls skip the setup, so the stored errno lets them report the first failure again.
    if (gStopEvent < 0) {
        errno = failure;
    }
    return gStopEvent;
}

}  // namespace harvox::platform
