/*
 * Waits on a thread for either the process's stop signal or the object's own done event, and calls
 * the stop function only for the signal.
 */
#include "connector/hosting/console_stop.h"

#include "platform/threads/poll_wait.h"
#include "platform/services/stop_signals.h"

using harvox::platform::WaitItem;

ConsoleStop::ConsoleStop(std::function<void()> stop)
    : mStop(std::move(stop)), mDone(harvox::platform::createWakeEvent())
{
    const int signalEvent = harvox::platform::stopSignalEvent();
    if (signalEvent >= 0 && mDone >= 0)
        mThread = std::thread([this, signalEvent] { watch(signalEvent); });
}

ConsoleStop::~ConsoleStop()
{
    if (mThread.joinable()) {
        harvox::platform::signalWakeEvent(mDone);
        // Joined before mDone is closed, because watch waits on it.
        mThread.join();
    }
    harvox::platform::closeWakeEvent(mDone);
}

void ConsoleStop::watch(int signalEvent)
{
    WaitItem items[] = {{signalEvent, harvox::platform::kWaitReadable, 0},
                        {mDone, harvox::platform::kWaitReadable, 0}};
    // The done event wins when both are ready.
    if (harvox::platform::waitForAny(items, 2, -1) > 0 && items[1].found == 0)
        mStop();
}
