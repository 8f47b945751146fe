/*
 * Runs one epoll set in which a wake event sits beside the watched descriptors, told apart by its
 * token of 0. The wake event is level-triggered, so it ends waits for as long as it stays set,
 * while descriptors are edge-triggered. wait clears it after an ordinary wake but leaves it set
 * once endWaits has raised mEnded.
 */
#include "platform/threads/readiness_set.h"

#include <errno.h>
#include <sys/epoll.h>
#include <unistd.h>

#include "platform/threads/poll_wait.h"

namespace harvox::platform {

namespace {

constexpr size_t kBatch = 64;
// The wake event's token; a descriptor's is never 0.
constexpr uint64_t kWakeToken = 0;

}  // namespace

ReadinessSet::ReadinessSet() : mSet(epoll_create1(EPOLL_CLOEXEC)), mWake(createWakeEvent())
{
    if (mSet >= 0 && mWake >= 0) {
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.u64 = kWakeToken;
        if (epoll_ctl(mSet, EPOLL_CTL_ADD, mWake, &event) != 0) {
            // With mWake back at -1, isOpen gives false and the destructor does not close the
            // event twice.
            closeWakeEvent(mWake);
            mWake = -1;
        }
    }
}

ReadinessSet::~ReadinessSet()
{
    if (mWake >= 0) {
        closeWakeEvent(mWake);
    }
    if (mSet >= 0) {
        close(mSet);
    }
}

bool ReadinessSet::isOpen() const
{
    return mSet >= 0 && mWake >= 0;
}

bool ReadinessSet::watch(int descriptor, uint64_t token)
{
    epoll_event event{};
    event.events = EPOLLIN | EPOLLRDHUP | EPOLLET;
    event.data.u64 = token;
    return epoll_ctl(mSet, EPOLL_CTL_ADD, descriptor, &event) == 0;
}

void ReadinessSet::wake()
{
    signalWakeEvent(mWake);
}

void ReadinessSet::endWaits()
{
    // Set before the signal: in the other order a waiter could see the event, find mEnded still
    // false and clear it for the other waiters.
    mEnded.store(true);
    signalWakeEvent(mWake);
}

int ReadinessSet::wait(Report* reports, size_t capacity, int timeoutMs, bool* woken)
{
    *woken = false;
    epoll_event events[kBatch];
    // The wake event takes one of these places too: with capacity 1, a wake can come back as 0
    // reports and woken true.
    const int most = static_cast<int>(capacity < kBatch ? capacity : kBatch);
    int ready = -1;
    do {
        ready = epoll_wait(mSet, events, most, timeoutMs);
    } while (ready < 0 && errno == EINTR);
    if (ready < 0) {
        return -1;
    }
    int count = 0;
    for (int i = 0; i < ready; ++i) {
        if (events[i].data.u64 == kWakeToken) {
            if (!mEnded.load()) {
                clearWakeEvent(mWake);
            }
            *woken = true;
        } else {
            // epoll reports EPOLLHUP and EPOLLERR even though watch does not ask for them.
            const bool peerEnded = (events[i].events & (EPOLLRDHUP | EPOLLHUP | EPOLLERR)) != 0;
            reports[count++] = Report{events[i].data.u64, peerEnded};
        }
    }
    return count;
}

}  // namespace harvox::platform
