/*
 * Builds wake events from eventfd counters and waits for them and for sockets in one poll call. A
 * signal adds to the counter, which keeps the descriptor readable until clearWakeEvent reads it
 * back to zero. waitForAny only reports readiness, so the caller clears the event itself.
 */
#include "platform/threads/poll_wait.h"

#include <errno.h>
#include <poll.h>
#include <stdint.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include "platform/threads/ticks.h"

namespace harvox::platform {

int createWakeEvent()
{
    return eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

bool signalWakeEvent(int event)
{
    const uint64_t one = 1;
    for (;;) {
        if (write(event, &one, sizeof one) == static_cast<ssize_t>(sizeof one)) {
            return true;
        }
        if (errno == EAGAIN) {
            return true;  // the counter is saturated: the event is set anyway
        }
        if (errno != EINTR) {
            return false;
        }
    }
}

bool clearWakeEvent(int event)
{
    // One read takes the whole count, so several signals merge into one. On a zero counter the
    // non-blocking read fails at once, which gives false.
    uint64_t value = 0;
    return read(event, &value, sizeof value) == static_cast<ssize_t>(sizeof value);
}

void closeWakeEvent(int event)
{
    if (event >= 0) {
        close(event);
    }
}

int waitForAny(WaitItem* items, size_t count, int timeoutMs)
{
    pollfd fds[kMaxWaitItems];
    if (count > kMaxWaitItems) {
        errno = EINVAL;
        return -1;
    }
    for (size_t i = 0; i < count; ++i) {
        fds[i].fd = items[i].descriptor;
        fds[i].events = static_cast<short>(((items[i].wanted & kWaitReadable) ? POLLIN : 0) |
                                           ((items[i].wanted & kWaitWritable) ? POLLOUT : 0) |
                                           ((items[i].wanted & kWaitHangup) ? POLLRDHUP : 0));
        fds[i].revents = 0;
        // Cleared up front, so a time-out leaves no result of an earlier wait.
        items[i].found = 0;
    }
    const uint32_t start = tickCount();
    int remaining = timeoutMs;
    for (;;) {
        const int ready = poll(fds, count, remaining);
        if (ready >= 0) {
            for (size_t i = 0; i < count; ++i) {
                const short r = fds[i].revents;
                // poll counts a descriptor that is not open as ready; here it becomes an error
                // instead.
                if (r & POLLNVAL) {
                    errno = EBADF;
                    return -1;
                }
                // poll reports POLLHUP and POLLERR unasked, so kWaitClosed can appear whatever the
                // item wanted.
                items[i].found = static_cast<short>(((r & POLLIN) ? kWaitReadable : 0) |
                                                    ((r & POLLOUT) ? kWaitWritable : 0) |
                                                    ((r & POLLRDHUP) ? kWaitHangup : 0) |
                                                    ((r & (POLLHUP | POLLERR)) ? kWaitClosed : 0));
            }
            return ready;
        }
        if (errno != EINTR) {
            return -1;
        }
        // After a signal, poll gets only the time left: of 5000 ms with 1200 elapsed, 3800. A
        // negative limit stays as it is.
        if (timeoutMs >= 0) {
            const uint32_t elapsed = tickCount() - start;
            if (elapsed >= static_cast<uint32_t>(timeoutMs)) {
                return 0;
            }
            remaining = timeoutMs - static_cast<int>(elapsed);
        }
    }
}

}  // namespace harvox::platform
