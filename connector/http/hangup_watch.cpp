#include "connector/http/hangup_watch.h"

#include "platform/threads/poll_wait.h"

namespace platform = harvox::platform;

namespace {

constexpr short kHungUp = platform::kWaitHangup | platform::kWaitClosed;

}  // namespace

bool hasHungUp(const de::quorvel::nubex::Connection& connection)
{
    platform::WaitItem item{connection.pollDescriptor(), 0, 0};
    return item.descriptor >= 0 && platform::waitForAny(&item, 1, 0) > 0 &&
           (item.found & platform::kWaitClosed) != 0;
}

HangupWatch::HangupWatch(const de::quorvel::nubex::Connection& connection, std::function<void()> onHangup)
    : HangupWatch(connection, std::move(onHangup), nullptr)
{
}

HangupWatch::HangupWatch(const de::quorvel::nubex::Connection& connection, std::function<void()> onHangup,
                         std::function<void()> onSendingEnded)
    : mDescriptor(connection.pollDescriptor()), mStopEvent(platform::createWakeEvent()),
      mOnHangup(std::move(onHangup)), mOnSendingEnded(std::move(onSendingEnded))
{
}

HangupWatch::~HangupWatch()
{
    if (mStarted)
        stopAndJoin();
    platform::closeWakeEvent(mStopEvent);
}

bool HangupWatch::watch()
{
    if (mDescriptor < 0 || mStopEvent < 0)
        return false;
    mStarted = start();
    return mStarted;
}

void HangupWatch::run()
{
    platform::WaitItem items[] = {{mStopEvent, platform::kWaitReadable, 0},
                                  {mDescriptor, platform::kWaitHangup, 0}};
    // Only the stop event is read: bytes that the peer sends meanwhile stay
    // for the connection's own reader.
    if (platform::waitForAny(items, 2, -1) <= 0 || items[0].found != 0 || (items[1].found & kHungUp) == 0)
        return;
    if (!mOnSendingEnded || (items[1].found & platform::kWaitClosed) != 0) {
        mOnHangup();
        return;
    }
    mOnSendingEnded();
    // The end of the peer's data stays reported: from now on only a
    // hang-up (which is reported unasked) ends the wait.
    items[1] = {mDescriptor, 0, 0};
    if (platform::waitForAny(items, 2, -1) > 0 && items[0].found == 0 && (items[1].found & platform::kWaitClosed) != 0)
        mOnHangup();
}

void HangupWatch::stop()
{
    platform::signalWakeEvent(mStopEvent);
}
