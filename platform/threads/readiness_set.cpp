#include "platform/threads/readiness_set.h"

#include <errno.h>
#include <sys/epoll.h>
#include <unistd.h>

#include "platform/threads/poll_wait.h"

namespace harvox::platform {

namespace {

constexpr size_t kBatch = 64;

}  // namespace

ReadinessSet::ReadinessSet() : mSet(epoll_create1(EPOLL_CLOEXEC)), mWake(createWakeEvent())
{
    if (mSet >= 0 && mWake >= 0) {
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.ptr = nullptr;
        if (epoll_ctl(mSet, EPOLL_CTL_ADD, mWake, &event) != 0) {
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

bool ReadinessSet::watchOnce(int descriptor, void* key, bool again)
{
    epoll_event event{};
    event.events = EPOLLIN | EPOLLRDHUP | EPOLLONESHOT;
    event.data.ptr = key;
    if (again && epoll_ctl(mSet, EPOLL_CTL_MOD, descriptor, &event) == 0) {
        return true;
    }
    if (again && errno != ENOENT) {
        return false;
    }
    return epoll_ctl(mSet, EPOLL_CTL_ADD, descriptor, &event) == 0;
}

void ReadinessSet::forget(int descriptor)
{
    epoll_ctl(mSet, EPOLL_CTL_DEL, descriptor, nullptr);
}

void ReadinessSet::wake()
{
    signalWakeEvent(mWake);
}

void ReadinessSet::endWaits()
{
    mEnded.store(true);
    signalWakeEvent(mWake);
}

int ReadinessSet::wait(void** keys, size_t capacity, int timeoutMs, bool* woken)
{
    *woken = false;
    epoll_event events[kBatch];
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
        if (events[i].data.ptr == nullptr) {
            if (!mEnded.load()) {
                clearWakeEvent(mWake);
            }
            *woken = true;
        } else {
            keys[count++] = events[i].data.ptr;
        }
    }
    return count;
}

}  // namespace harvox::platform
