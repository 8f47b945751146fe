/*
 * Runs a thread that waits on two descriptors at once, the listener and a stop event, and hands
 * each accepted socket to the callback. The stop event is what gets the thread out of its wait, so
 * stop() signals it, joins, and only then closes what the thread was using.
 */
#include "padsim/accept_loop.h"

#include <sys/socket.h>
#include <unistd.h>

#include "platform/threads/poll_wait.h"

namespace harvox::padsim {

bool AcceptLoop::start(int listener, std::function<void(int)> onConnection)
{
    mListener = listener;
    mStopEvent = platform::createWakeEvent();
    // mListener is already set here, so stop() still closes the listener after this failure.
    if (mStopEvent < 0) {
        return false;
    }
    mThread = std::thread([this, onConnection] {
        while (waitReadable(mListener)) {
            const int socket = accept4(mListener, nullptr, nullptr, SOCK_CLOEXEC);
            if (socket >= 0) {
                onConnection(socket);
            }
        }
    });
    return true;
}

void AcceptLoop::stop()
{
    if (mThread.joinable()) {
        platform::signalWakeEvent(mStopEvent);
        mThread.join();
    }
    if (mListener >= 0) {
        close(mListener);
        mListener = -1;
    }
    if (mStopEvent >= 0) {
        platform::closeWakeEvent(mStopEvent);
        mStopEvent = -1;
    }
}

bool AcceptLoop::waitReadable(int descriptor) const
{
    platform::WaitItem items[2] = {{mStopEvent, platform::kWaitReadable, 0},
                                   {descriptor, platform::kWaitReadable, 0}};
    // A signalled stop event wins over a pending connection.
    return platform::waitForAny(items, 2, -1) > 0 && items[0].found == 0;
}

}  // namespace harvox::padsim
