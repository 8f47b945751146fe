#pragma once
// What the serial and network transports share: a queue of messages that a
// transmit thread sends one by one, and the acknowledgement result that the
// carrier's thread posts for the message in flight.
#include <atomic>
#include <chrono>
#include <deque>
#include <memory>
#include <string>

#include "foundation/base/counting_semaphore.h"
#include "foundation/base/thread.h"
#include "paddriver/transport/wprotocol.h"
#include "platform/threads/worker_state.h"

class WTransmitThread;

// Milliseconds passed since the time point.
long millisecondsSince(std::chrono::steady_clock::time_point start);

class WQueuedProtocol : public WProtocol {
public:
    int queueSize() override;
    void abandonQueue() override;
    // Also false when the transmit thread ended with messages queued.
    bool waitUntilQueueEmpty(int timeoutMs) override;

    // The transmit step: sends queued messages until the queue is empty or
    // the transport stops.
    virtual void processMessage() = 0;

protected:
    enum { AckNone = 0, AckDone = 1, AckSendAgain = 2 };

    // name: the class name that log lines begin with.
    WQueuedProtocol(const char* name, WProtocolListener* listener);
    // The derived destructor stops the transmit thread first.
    ~WQueuedProtocol() override;

    // "<class>::<function>" for log lines.
    std::string functionName(const char* function) const;
    // Appends the message and releases the queue semaphore.
    void enqueue(WTVTransmitMessage message, const char* function);
    // Takes the front message off the queue; false when it is empty. The
    // message is in hand until the transmit thread comes for the next.
    // *since: the abandonments counted as it was taken (under the queue
    // lock, as an abandonment's count and clearing are): a message taken
    // before an abandonment ends with it, one taken after it is not its.
    bool takeFront(WTVTransmitMessage& message, uint32_t* since);
    // Waits until the queue is empty and no message is in hand, at most
    // timeoutMs (below 0: without limit); false when one is left.
    bool waitUntilAllHandled(int timeoutMs);
    // Drops every queued message unconfirmed.
    void clearQueue();

    // Starts the transmit thread and waits until it runs.
    void startTransmitThread();
    bool transmitThreadRuns() const { return mThreadState.flags() == kRunning; }
    // Sets the stop flag, wakes the transmit thread (also out of a wait for
    // an answer without limit) and joins it.
    void stopTransmitThread(bool logExited);

    // Posted by the carrier's thread for the message in flight.
    void postResult(int result);
    // Wakes a wait for a result that was stored in mAckResult already.
    void announceResult();
    // Waits for a posted result (timeout 0: without limit); false on
    // time-out, when the transport stops, or when the queue was abandoned
    // since the abandonments counted `since`.
    bool waitForResult(long timeout, uint32_t since);
    // How often the queue was abandoned: a message sent while the count
    // was n is given up once it is no longer n.
    uint32_t abandonments() const { return mAbandonments.load(); }
    // Waits for one announcement (or a stop), at most timeout ms (below 0:
    // without limit); false on time-out.
    bool awaitAnnouncement(long timeout) { return mAckSemaphore.waitFor(static_cast<int>(timeout)); }

    std::string mName;
    WProtocolListener* mListener;
    std::atomic<bool> mStop{false};
    std::atomic<int> mAckResult{AckNone};
    std::atomic<uint32_t> mAbandonments{0};

private:
    friend class WTransmitThread;

    enum : uint32_t { kRunning = 0x01, kEnded = 0x02 };
    // Of the transmit thread: none (not started), kRunning, then kEnded.
    // Also told when the queue shrinks. Its waits read the queue under
    // mQueueLock, their test lock: it is never held while mThreadState
    // changes or is notified.
    harvox::platform::WorkerState mThreadState;
    de::quorvel::nubex::CountingSemaphore mAckSemaphore;
    std::deque<WTVTransmitMessage> mQueue;
    bool mInHand = false;  // under mQueueLock
    std::unique_ptr<WTransmitThread> mThread;
};

// The transmit thread: waits on the queue semaphore and runs the transmit
// step until the transport stops.
class WTransmitThread : public de::quorvel::nubex::Thread {
public:
    explicit WTransmitThread(WQueuedProtocol& protocol) : mProtocol(protocol) {}
    void run() override;

private:
    WQueuedProtocol& mProtocol;
};
