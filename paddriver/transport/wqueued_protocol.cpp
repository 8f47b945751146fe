/*
 * Runs the message queue, the thread that empties it and the hand-over of answers between threads.
 * enqueue stores a message and releases the queue semaphore; the transmit thread wakes and calls
 * the derived class's processMessage, which gets its messages from takeFront. The carrier's thread
 * posts a result, and waitForResult picks it up. Stopping and abandoning release the same
 * semaphores, so a woken thread has to check why it woke.
 */
#include "paddriver/transport/wqueued_protocol.h"

#include <exception>
#include <utility>

#include "utility/lprintf.h"

using de::quorvel::nubex::MutexLock;

namespace {
// A start or stop that takes longer is logged at every this many polls of
// 10 ms (the wait itself ends the moment the thread is there).
constexpr int kPollsPerLine = 1000;
constexpr int kPollMs = 10;
// 1000 polls of 10 ms make one log line every 10 s.
constexpr int kLineEveryMs = kPollsPerLine * kPollMs;
}  // namespace

long millisecondsSince(std::chrono::steady_clock::time_point start)
{
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
}

WQueuedProtocol::WQueuedProtocol(const char* name, WProtocolListener* listener) : mName(name), mListener(listener) {}

WQueuedProtocol::~WQueuedProtocol() = default;

std::string WQueuedProtocol::functionName(const char* function) const
{
    return mName + "::" + function;
}

int WQueuedProtocol::queueSize()
{
    MutexLock lock(mQueueLock);
    return static_cast<int>(mQueue.size());
}

void WQueuedProtocol::enqueue(WTVTransmitMessage message, const char* function)
{
    {
        MutexLock lock(mQueueLock);
        try {
            mQueue.push_back(std::move(message));
        } catch (const std::exception&) {
            lprintf1("%s(): caught an exception while accessing the queue\n", functionName(function).c_str());
        }
    }
    // Released even when push_back threw; the extra release only leads to an empty queue, for
    // which takeFront returns false.
    mQueueSemaphore.release();
}

bool WQueuedProtocol::takeFront(WTVTransmitMessage& message, uint32_t* since)
{
    bool taken = false;
    {
        MutexLock lock(mQueueLock);
        try {
            if (!mQueue.empty()) {
                message = std::move(mQueue.front());
                mQueue.pop_front();
                *since = mAbandonments.load();
                taken = true;
            }
        } catch (const std::exception&) {
            lprintf1("%s(): caught an exception while accessing the queue\n", functionName("processMessage").c_str());
        }
        // The call that finds the queue empty clears the flag, and so marks the message before it
        // as handled. waitUntilAllHandled depends on that last call.
        mInHand = taken;
    }
    // Outside the queue lock, the test lock of the thread state's waits.
    mThreadState.notify();
    return taken;
}

void WQueuedProtocol::clearQueue()
{
    {
        MutexLock lock(mQueueLock);
        mQueue.clear();
    }
    mThreadState.notify();
}

void WQueuedProtocol::abandonQueue()
{
    {
        MutexLock lock(mQueueLock);
        // Counting and clearing share one hold of the lock, so takeFront sees a message with the
        // old count or an empty queue with the new one, never a mixture.
        ++mAbandonments;
        mQueue.clear();
    }
    mThreadState.notify();
    mAckSemaphore.release();  // the wait for the answer in flight looks again, and ends
}

bool WQueuedProtocol::waitUntilQueueEmpty(int timeoutMs)
{
    mThreadState.waitUntil(
        mQueueLock, [this](uint32_t flags) { return (flags & kEnded) != 0 || mQueue.empty(); }, timeoutMs);
    // The wait also ends on kEnded, so the queue itself is asked for the result.
    return queueSize() == 0;
}

bool WQueuedProtocol::waitUntilAllHandled(int timeoutMs)
{
    mThreadState.waitUntil(
        mQueueLock, [this](uint32_t flags) { return (flags & kEnded) != 0 || (mQueue.empty() && !mInHand); },
        timeoutMs);
    MutexLock lock(mQueueLock);
    return mQueue.empty() && !mInHand;
}

void WQueuedProtocol::startTransmitThread()
{
    // Must come before the new thread, or a kEnded left from an earlier run would end the wait
    // below at once.
    mThreadState.reset();
    mThread = std::make_unique<WTransmitThread>(*this);
    if (!mThread->start()) {
        lprintf1("%s(): cannot start thread\n", functionName("start").c_str());
        mThread.reset();
        return;
    }
    // kEnded counts too: with mStop already set, the thread may have run to its end before this
    // looks.
    while (!mThreadState.waitForAny(kRunning | kEnded, kLineEveryMs)) {
        lprintf1("%s(): thread not yet ready\n", functionName("start").c_str());
    }
}

void WQueuedProtocol::stopTransmitThread(bool logExited)
{
    // Set before the releases, so that a thread they wake finds the flag.
    mStop = true;
    {
        MutexLock lock(mQueueLock);
        mQueueSemaphore.release();
    }
    mAckSemaphore.release();  // a wait without limit ends as well
    if (mThread == nullptr) {
        return;
    }
    const std::string destructor = functionName(("~" + mName).c_str());
    int polls = 0;
    while (!mThreadState.waitForAny(kEnded, kLineEveryMs)) {
        polls += kPollsPerLine;
        lprintf1("%s(): thread still running (%d)\n", destructor.c_str(), polls);
    }
    if (logExited && polls >= kPollsPerLine) {
        lprintf1("%s(): thread state exited\n", destructor.c_str());
    }
    // kEnded is announced from inside run, so the thread may still be returning; join waits for
    // that before the object is destroyed.
    mThread->join();
    mThread.reset();
}

void WQueuedProtocol::postResult(int result)
{
    // Stored before the release: a waiter woken first would still read AckNone.
    mAckResult = result;
    announceResult();
}

void WQueuedProtocol::announceResult()
{
    mAckSemaphore.release();
}

// The sender must set mAckResult to AckNone before it transmits, since an older result would end
// this wait at once.
bool WQueuedProtocol::waitForResult(long timeout, uint32_t since)
{
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        // Recomputed each round, so a stale release does not extend the wait: with a timeout of
        // 500, a wake-up after 200 ms leaves 300. A timeout of 0 becomes -1, no limit.
        const long left = timeout == 0 ? -1 : timeout - millisecondsSince(start);
        if (timeout != 0 && left < 0) {
            return false;
        }
        const bool woken = mAckSemaphore.waitFor(static_cast<int>(left));
        // Looked at before the time-out and the stop, so a result that came at the last moment
        // still counts.
        if (mAckResult != AckNone) {
            return true;
        }
        if (!woken || mStop || abandonments() != since) {
            return false;  // time-out, or a stale release found the transport stopping or abandoned
        }
    }
}

void WTransmitThread::run()
{
    mProtocol.mThreadState.change(WQueuedProtocol::kRunning);
    while (!mProtocol.mStop) {
        mProtocol.mQueueSemaphore.wait();
        if (mProtocol.mStop) {
            break;
        }
        // One call may send several messages; the releases left over then bring calls that find
        // the queue empty.
        mProtocol.processMessage();
    }
    mProtocol.mThreadState.change(WQueuedProtocol::kEnded, WQueuedProtocol::kRunning);
}
