/*
 * Runs a subclass's run() on a platform thread and keeps mStarted and mHandle in step. start()
 * sets both, a join() or a timedJoin() that succeeds clears both and so allows another start, and
 * the queries in between reach the platform layer only while mStarted is set. The public static
 * calls act on the calling thread and touch no object.
 */
#include "foundation/base/thread.h"

#include <cstdint>

#include "platform/threads/thread.h"

namespace de::quorvel::nubex {

namespace platform = harvox::platform;

Thread::Thread() : mStarted(false), mHandle(nullptr) {}

Thread::~Thread()
{
    if (mStarted)
        platform::releaseThread(mHandle);
}

bool Thread::start()
{
    return start(0);
}

bool Thread::start(size_t stackSize)
{
    if (mStarted || stackSize > UINT32_MAX)
        return false;
    // Marked started before the new thread exists, so that run never sees an
    // object that is not yet marked started.
    mStarted = true;
    mHandle = platform::startThread(&Thread::entry, this, stackSize);
    // A failed creation takes the mark back, so that a later start() is possible and the
    // destructor does not release a null handle.
    if (!mHandle)
        mStarted = false;
    return mStarted;
}

void Thread::join()
{
    if (!mStarted)
        return;
    platform::joinThread(mHandle);
    mHandle = nullptr;
    mStarted = false;
}

bool Thread::timedJoin(uint32_t milliseconds)
{
    if (!mStarted)
        return true;
    // After a timeout both fields stay as they are, so the caller can wait again.
    if (!platform::timedJoinThread(mHandle, milliseconds))
        return false;
    mHandle = nullptr;
    mStarted = false;
    return true;
}

int Thread::getPriority() const
{
    return mStarted ? platform::threadPriority(mHandle) : 0;
}

bool Thread::setPriority(int priority)
{
    return mStarted && platform::setThreadPriority(mHandle, priority);
}

uint32_t Thread::getId() const
{
    return mStarted ? platform::threadId(mHandle) : 0;
}

int Thread::getCurrentPriority()
{
    return platform::currentThreadPriority();
}

bool Thread::setCurrentPriority(int priority)
{
    return platform::setCurrentThreadPriority(priority);
}

void Thread::yield()
{
    platform::sleepMilliseconds(0);
}

void Thread::exit()
{
    platform::exitCurrentThread();
}

uint32_t Thread::getCurrentId()
{
    return platform::currentThreadId();
}

bool Thread::sleep(int milliseconds)
{
    // Cast to unsigned, -5 would become 4294967291 ms, about 49.7 days.
    if (milliseconds > 0)
        platform::sleepMilliseconds(static_cast<uint32_t>(milliseconds));
    return true;
}

void Thread::entry(void* self)
{
    static_cast<Thread*>(self)->run();
}

}  // namespace de::quorvel::nubex
