#pragma once
// Waiting on sockets and wake events together: an eventfd stands for an event
// that another thread signals (a stop, a queued request, a finished request),
// and poll() waits for any of them and for socket readiness at once.
#include <cstddef>

namespace harvox::platform {

// A wake event: an eventfd, close-on-exec and non-blocking. Returns the
// descriptor, or -1 with errno set.
int createWakeEvent();

// Sets the event; it stays set until cleared. False with errno on failure.
bool signalWakeEvent(int event);

// Clears the event (an auto-reset wait calls this for the event it saw).
// True when it was set.
bool clearWakeEvent(int event);

void closeWakeEvent(int event);

// What a wait item asks for and what it found.
enum WaitFlags : short {
    kWaitReadable = 1,  // data to read, a connection to accept, an event set
    kWaitWritable = 2,  // room to send
    kWaitClosed = 4,    // (found only) the peer hung up or the socket failed
    kWaitHangup = 8,    // the peer closed its sending side (POLLRDHUP)
};

struct WaitItem {
    int descriptor;
    short wanted;  // kWaitReadable, kWaitWritable and/or kWaitHangup
    short found;   // set by waitForAny
};

constexpr size_t kMaxWaitItems = 8;

// Waits until at least one item is ready, at most timeoutMs milliseconds
// (-1: no limit). Interrupted waits go on with the time that remains.
// Returns the number of ready items, 0 on time-out, -1 with errno on failure
// (EBADF when a descriptor is not open, EINVAL for more than kMaxWaitItems).
int waitForAny(WaitItem* items, size_t count, int timeoutMs);

}  // namespace harvox::platform
