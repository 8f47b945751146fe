/*
 * Checks wake events and waitForAny on real descriptors. One test shows that an event outlives
 * waits and repeated signals until it is cleared. The other waits on an event beside a socket,
 * then takes that socket through writable, hung up and closed.
 */
#include "platform/threads/poll_wait.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

namespace harvox::platform {
namespace {

TEST(WakeEvent, StaysSetUntilCleared)
{
    const int event = createWakeEvent();
    ASSERT_GE(event, 0);
    WaitItem item{event, kWaitReadable, 0};
    EXPECT_EQ(0, waitForAny(&item, 1, 0));
    EXPECT_FALSE(clearWakeEvent(event));
    EXPECT_TRUE(signalWakeEvent(event));
    // The counter is now 2, yet the single clear below must unset the event.
    EXPECT_TRUE(signalWakeEvent(event));
    EXPECT_EQ(1, waitForAny(&item, 1, -1));
    EXPECT_EQ(kWaitReadable, item.found);
    EXPECT_EQ(1, waitForAny(&item, 1, 0));  // still set: a stop is remembered
    EXPECT_TRUE(clearWakeEvent(event));
    EXPECT_EQ(0, waitForAny(&item, 1, 10));
    closeWakeEvent(event);
}

TEST(WaitForAny, WakesOnEventFromAnotherThreadAndReportsSockets)
{
    int pair[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair));
    const int event = createWakeEvent();
    WaitItem items[2] = {{pair[0], kWaitReadable, 0}, {event, kWaitReadable, 0}};
    std::thread signaller([event] {
        // The delay lets the wait begin first as a rule; an earlier signal gives the same result,
        // since the event stays set.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        signalWakeEvent(event);
    });
    EXPECT_EQ(1, waitForAny(items, 2, 5000));
    signaller.join();
    EXPECT_EQ(0, items[0].found);
    EXPECT_EQ(kWaitReadable, items[1].found);
    WaitItem writable{pair[0], kWaitWritable, 0};
    EXPECT_EQ(1, waitForAny(&writable, 1, 0));
    EXPECT_EQ(kWaitWritable, writable.found);
    close(pair[1]);
    WaitItem closed{pair[0], kWaitReadable, 0};
    EXPECT_EQ(1, waitForAny(&closed, 1, 1000));
    // Tested as a bit, because the end of the stream makes the socket readable too.
    EXPECT_TRUE(closed.found & kWaitClosed);
    close(pair[0]);
    EXPECT_EQ(-1, waitForAny(&closed, 1, 0));
    EXPECT_EQ(EBADF, errno);
    closeWakeEvent(event);
}

}  // namespace
}  // namespace harvox::platform
