#include "platform/threads/worker_state.h"

#include "platform/threads/poll_wait.h"

namespace harvox::platform {

WorkerState::WorkerState(bool withWakeEvent) : mWakeEvent(withWakeEvent ? createWakeEvent() : -1) {}

WorkerState::~WorkerState()
{
    closeWakeEvent(mWakeEvent);
}

void WorkerState::change(uint32_t set, uint32_t clear)
{
    {
        std::lock_guard<std::mutex> lock(mLock);
        mFlags = (mFlags.load() | set) & ~clear;
    }
    mChanged.notify_all();
}

void WorkerState::reset(uint32_t value)
{
    {
        std::lock_guard<std::mutex> lock(mLock);
        mFlags = value;
    }
    clearWake();
    mChanged.notify_all();
}

void WorkerState::request(uint32_t bits)
{
    change(bits);
    wake();
}

void WorkerState::notify()
{
    // Taking the lock orders the change before a waiter's next test: a
    // waiter between its test and its sleep cannot miss it.
    { std::lock_guard<std::mutex> lock(mLock); }
    mChanged.notify_all();
}

void WorkerState::wake()
{
    if (mWakeEvent >= 0) {
        signalWakeEvent(mWakeEvent);
    }
}

void WorkerState::clearWake()
{
    if (mWakeEvent >= 0) {
        clearWakeEvent(mWakeEvent);
    }
}

}  // namespace harvox::platform
