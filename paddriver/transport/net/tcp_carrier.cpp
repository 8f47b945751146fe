#include "paddriver/transport/net/tcp_carrier.h"

#include <errno.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "foundation/base/mutex.h"
#include "foundation/base/thread.h"
#include "platform/threads/poll_wait.h"
#include "platform/threads/worker_state.h"
#include "utility/lprintf.h"
#include "utility/oshdr.h"

using de::quorvel::nubex::kIoPeerClosed;
using de::quorvel::nubex::kIoError;
using de::quorvel::nubex::kIoSuccess;
using de::quorvel::nubex::kIoTimeout;

namespace {

constexpr size_t kReceiveSize = 1024;
constexpr unsigned kGrowth = 1000;
// A pad that is gone is tried again this long after each failed attempt.
constexpr int kRetryMs = 10;
// Without a wake event (none could be made) the thread looks for queued
// bytes and requests this often.
constexpr int kFallbackPollMs = 10;

bool hardError(int result)
{
    return result == kIoError || result == kIoPeerClosed;
}

}  // namespace

void CTcpConnection::log(const char*) {}

class CTcpIp::Impl : public de::quorvel::nubex::Thread {
public:
    enum : uint32_t { kRunning = 0x01, kStopRequested = 0x02, kEnded = 0x04 };

    Impl(CTcpIp& owner, const IpAdress& address, int connectTimeoutMs)
        : mAddress(address), mConnectTimeoutMs(connectTimeoutMs), mOwner(owner)
    {
        if (mWorker.wakeEvent() < 0) {
            lprintf1("%s(%s): eventfd() failed, error %d; looking for work every %d ms\n", "CTcpIp::Impl::Impl",
                     mAddress.getHost().c_str(), errno, kFallbackPollMs);
        }
    }

    ~Impl() override { stop(); }

    void start()
    {
        stop();
        mWorker.reset();  // also what woke the thread before
        if (!Thread::start()) {
            mWorker.change(kEnded);
            return;
        }
        mStarted = true;
        mWorker.waitForAny(kRunning | kEnded);
    }

    void stop()
    {
        if (!mStarted) {
            return;
        }
        mWorker.request(kStopRequested);
        {
            std::lock_guard<std::mutex> lock(mConnectionLock);
            if (mConnection != nullptr) {
                mConnection->stop();  // cuts a connect or transfer short
            }
        }
        mWorker.waitForAny(kEnded);
        join();
        mStarted = false;
    }

    int state() const { return mState.load(); }

    int settledState()
    {
        mWorker.waitUntil([this](uint32_t) { return mState.load() != Waiting; });
        return mState.load();
    }
    const IpAdress& address() const { return mAddress; }

    void setAliveInterval(int milliseconds)
    {
        mAliveInterval = milliseconds;
        wake();  // the wait takes the new interval
    }

    void addCapture(int delta)
    {
        mCaptureCounter += delta;
        wake();
    }

    int trBuffered(const uint8_t* data, unsigned length)
    {
        if (length == 0) {
            return 0;
        }
        bool waiting = false;  // bytes queued before, which the thread sends anyway
        {
            de::quorvel::nubex::MutexLock lock(mTransmitLock);
            waiting = mSent < mTransmit.size();
            try {
                if (mTransmit.size() + length > mTransmit.capacity()) {
                    // At least the length and 1000 bytes more; doubling keeps
                    // many small appends from copying the buffer again and
                    // again.
                    mTransmit.reserve(
                        std::max<size_t>(mTransmit.capacity() + length + kGrowth, 2 * mTransmit.capacity()));
                }
                mTransmit.insert(mTransmit.end(), data, data + length);
            } catch (const std::bad_alloc&) {
                lprintf2("%s(): cannot allocate %u bytes\n", "CTcpIp::Impl::trBuffered",
                         static_cast<unsigned>(mTransmit.size() + length));
                return -1;
            }
        }
        // The connection thread itself (a callback answering what it read)
        // sends them in this pass.
        if (!waiting && std::this_thread::get_id() != mRunner.load()) {
            wake();  // the bytes leave now, not at the next pass
        }
        return 0;
    }

    void run() override
    {
        mRunner = std::this_thread::get_id();
        const std::string host = mAddress.getHost();
        setState(Waiting);
        mWorker.change(kRunning);
        bool capturing = false;
        if (connect(host, false)) {
            loop(host, capturing);
        } else {
            setState(Error);  // no retry after a failed first connect
        }
        dropConnection();
        if (mState.load() == Connected) {
            setState(Disconnected);
        }
        lprintf4("%s(%s): Thread is exiting\n", "CTcpIp::Impl::run", host.c_str());
        if (capturing) {
            mOwner.acquisitionStopped();
        }
        mWorker.change(kEnded, kRunning);
    }

private:
    bool stopRequested() const { return mWorker.any(kStopRequested); }

    // Ends the thread's wait: bytes were queued, a capture changed, a stop.
    void wake() { mWorker.wake(); }

    // Waits for the wake event or the socket (readable; writable as well
    // while bytes wait to be sent), at most timeoutMs (-1: no limit).
    // Returns what the socket showed, 0 without a socket or on time-out.
    short waitFor(int descriptor, bool sending, int timeoutMs)
    {
        using harvox::platform::WaitItem;
        if (mWorker.wakeEvent() < 0 && (timeoutMs < 0 || timeoutMs > kFallbackPollMs)) {
            timeoutMs = kFallbackPollMs;
        }
        WaitItem items[2] = {
            {mWorker.wakeEvent(), harvox::platform::kWaitReadable, 0},
            {descriptor,
             static_cast<short>(harvox::platform::kWaitReadable | (sending ? harvox::platform::kWaitWritable : 0)), 0}};
        const size_t count = descriptor >= 0 ? 2 : 1;
        if (harvox::platform::waitForAny(items, count, timeoutMs) < 0) {
            lprintf3("%s(%s): poll() failed, error %d\n", "CTcpIp::Impl::run", mAddress.getHost().c_str(), errno);
            // A back-off, not a wait for anything: no spinning while poll() fails.
            de::quorvel::nubex::Thread::sleep(kFallbackPollMs);
            return 0;
        }
        if (items[0].found != 0) {
            mWorker.clearWake();
        }
        return count == 2 ? items[1].found : 0;
    }

    // Waits the retry interval after a failed reconnect; a stop ends it.
    void pauseBeforeRetry()
    {
        const uint32_t start = GetTicks();
        for (uint32_t passed = 0; passed < static_cast<uint32_t>(kRetryMs) && !stopRequested();
             passed = GetTicksSince(start)) {
            waitFor(-1, false, kRetryMs - static_cast<int>(passed));
        }
    }

    // Milliseconds until "Alive" is due, -1 when it is not reported.
    int aliveDue() const
    {
        const int alive = mAliveInterval.load();
        if (mState.load() != Connected || alive <= 0) {
            return -1;
        }
        // Reported once more than the interval has passed.
        const uint32_t passed = GetTicksSince(mLastActivity);
        return passed > static_cast<uint32_t>(alive) ? 0 : alive - static_cast<int>(passed) + 1;
    }

    void setState(int state)
    {
        mState = state;
        mWorker.notify();
        mOwner.statusChanged(state);
    }

    void dropConnection()
    {
        std::lock_guard<std::mutex> lock(mConnectionLock);
        if (mConnection != nullptr) {
            mConnection->close();
            delete mConnection;
            mConnection = nullptr;
        }
    }

    // Makes and connects a new connection; true when connected. quiet: the
    // attempt and its failure are not logged.
    bool connect(const std::string& host, bool quiet)
    {
        const std::string port = std::to_string(mAddress.getPort());
        auto* connection = new CTcpConnection;
        {
            std::lock_guard<std::mutex> lock(mConnectionLock);
            mConnection = connection;
            if (stopRequested()) {
                connection->stop();
            }
        }
        if (!quiet) {
            lprintf4("%s(%s): Connecting TcpServer on Port %s\n", "CTcpIp::Impl::run", host.c_str(), port.c_str());
        }
        const int result = connection->connectTo(host.c_str(), port.c_str(), mAddress.isV6(), mConnectTimeoutMs);
        if (result != kIoSuccess) {
            if (!quiet && result == kIoTimeout) {
                lprintf5("%s(%s): TcpServer on Port %s timed out\n", "CTcpIp::Impl::run", host.c_str(), port.c_str());
            } else if (!quiet) {
                lprintf3("%s(%s): OpSysError %ld\n", "CTcpIp::Impl::run", host.c_str(),
                         static_cast<long>(connection->getOpSysError()));
            }
            dropConnection();
            return false;
        }
        // Requests and answers are small and each waits for the one before:
        // nothing is gained by holding bytes back for a fuller segment.
        connection->setNoDelay(true);
        mLastActivity = GetTicks();
        lprintf5("%s(%s): Found TcpServer on Port %s\n", "CTcpIp::Impl::run", host.c_str(), port.c_str());
        return true;
    }

    // Passes a capture start or end that callers asked for since the last
    // pass; a start and an end between two passes cancel out.
    void takeCaptureRequest(bool& capturing)
    {
        const int requested = mCaptureCounter.exchange(0);
        if (requested > 0 && !capturing) {
            capturing = true;
            mOwner.acquisitionStarted();
        } else if (requested < 0 && capturing) {
            capturing = false;
            mOwner.acquisitionStopped();
        }
    }

    // Each pass does what is due (capture changes, "Alive", a reconnect, the
    // bytes that arrived, the bytes queued) and then waits until there is
    // more: the thread never sleeps while bytes wait and never spins idle.
    void loop(const std::string& host, bool& capturing)
    {
        setState(Connected);
        // A pad that stays away is tried again every pass, about 100 times a
        // second when it refuses at once: only the first failed attempt after
        // losing the connection is logged, the next ones once it was back.
        bool failedBefore = false;
        short found = harvox::platform::kWaitReadable;  // a new connection may hold bytes
        uint8_t buffer[kReceiveSize];
        while (!stopRequested()) {
            takeCaptureRequest(capturing);
            if (aliveDue() == 0) {
                mLastActivity = GetTicks();
                mOwner.statusChanged(Alive);
            }
            if (mState.load() == Disconnected) {
                if (!connect(host, failedBefore)) {
                    failedBefore = true;
                    pauseBeforeRetry();
                    continue;
                }
                failedBefore = false;
                found = harvox::platform::kWaitReadable;
                dropUnsent();  // queued while there was no connection
                setState(Connected);
            }
            int result = kIoSuccess;
            if ((found & (harvox::platform::kWaitReadable | harvox::platform::kWaitClosed)) != 0) {
                result = receive(buffer);  // bytes, or the end of the connection
            }
            bool sending = false;
            if (!hardError(result)) {
                result = send(sending);
            }
            if (hardError(result)) {
                lprintf2("%s(%s): cannot receive data, Hard error detected\n", "CTcpIp::Impl::run", host.c_str());
                dropUnsent();  // meant for the pad that went, never for the next one
                setState(Disconnected);
                dropConnection();
                continue;
            }
            found = waitFor(mConnection->pollDescriptor(), sending, aliveDue());
        }
    }

    // Reads what arrived (at most one buffer) and hands it on.
    int receive(uint8_t* buffer)
    {
        size_t got = 0;
        const int result = mConnection->recvSomeOctets(buffer, kReceiveSize, got, 0);
        if ((result == kIoSuccess || result == kIoTimeout) && got > 0) {
            mLastActivity = GetTicks();
            mOwner.received(buffer, static_cast<int>(got));
        }
        return result;
    }

    // Forgets the bytes that were not sent yet.
    void dropUnsent()
    {
        de::quorvel::nubex::MutexLock lock(mTransmitLock);
        mTransmit.clear();
        mSent = 0;
    }

    // Sends what is queued, as much as the socket takes now; sending: bytes
    // are left to send.
    int send(bool& sending)
    {
        de::quorvel::nubex::MutexLock lock(mTransmitLock);
        if (mSent >= mTransmit.size()) {
            return kIoSuccess;
        }
        size_t sent = 0;
        const int result =
            mConnection->sendSomeOctets(mTransmit.data() + mSent, mTransmit.size() - mSent, sent, 0);
        if ((result == kIoSuccess || result == kIoTimeout) && sent > 0) {
            mLastActivity = GetTicks();
            mOwner.transmitted(mTransmit.data() + mSent, static_cast<int>(sent));
            mSent += sent;
            if (mSent == mTransmit.size()) {
                mTransmit.clear();  // the buffer is reused, never shrunk
                mSent = 0;
            }
        }
        sending = mSent < mTransmit.size();
        return result;
    }

    std::atomic<int> mState{Undefined};
    IpAdress mAddress;
    // The run flags; its wake event is set by callers (bytes queued, a
    // capture change, a new alive interval, a stop) to end the thread's wait.
    harvox::platform::WorkerState mWorker{true};
    int mConnectTimeoutMs;
    CTcpIp& mOwner;
    de::quorvel::nubex::Mutex mTransmitLock;
    std::vector<uint8_t> mTransmit;
    size_t mSent = 0;
    std::atomic<int> mAliveInterval{0};
    std::atomic<int> mCaptureCounter{0};
    uint32_t mLastActivity = 0;
    std::mutex mConnectionLock;  // the pointer, for a stop from another thread
    CTcpConnection* mConnection = nullptr;
    std::atomic<bool> mStarted{false};
    std::atomic<std::thread::id> mRunner{};  // the connection thread
};

CTcpIp::CTcpIp(const IpAdress& address, int connectTimeoutMs) : mImpl(new Impl(*this, address, connectTimeoutMs)) {}

CTcpIp::~CTcpIp()
{
    delete mImpl;
}

void CTcpIp::received(const uint8_t* data, int size)
{
    traceHexDump(5, ("CTcpIp::received() Received " + mImpl->address().getHost()).c_str(), data, size);
}

void CTcpIp::transmitted(const uint8_t* data, int size)
{
    traceHexDump(5, ("CTcpIp::transmitted() Transmitted " + mImpl->address().getHost()).c_str(), data, size);
}

void CTcpIp::statusChanged(int state)
{
    lprintf5("%s(%s): Connection state %s\n", "CTcpIp::statusChanged", mImpl->address().getHost().c_str(),
             stateName(state));
}

void CTcpIp::acquisitionStarted() {}
void CTcpIp::acquisitionStopped() {}

int CTcpIp::getState() const
{
    return mImpl->state();
}

int CTcpIp::settledState()
{
    return mImpl->settledState();
}

const IpAdress& CTcpIp::getAddress() const
{
    return mImpl->address();
}

void CTcpIp::setAliveInterval(int milliseconds)
{
    mImpl->setAliveInterval(milliseconds);
}

int CTcpIp::trBuffered(const uint8_t* data, unsigned length)
{
    return mImpl->trBuffered(data, length);
}

void CTcpIp::beginAcquisition()
{
    mImpl->addCapture(1);
}

void CTcpIp::endAcquisition()
{
    mImpl->addCapture(-1);
}

void CTcpIp::start()
{
    mImpl->start();
}

void CTcpIp::stop()
{
    mImpl->stop();
}

const char* CTcpIp::stateName(int state)
{
    static const char* const names[] = {"Undefined", "Waiting", "Connected", "Disconnected", "Alive", "Error"};
    return state >= 0 && state <= Error ? names[state] : "Unknown state";
}
