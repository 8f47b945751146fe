/*
 * Runs one UDP socket with one worker thread, behind a public class that forwards to Impl.
 * connectTo() resolves the address, opens a non-blocking socket, binds or connects it and starts
 * the worker. transmit() appends to a queue under mLock and wakes the worker, which cuts datagrams
 * from the queue, sends them and drains arriving ones. Results go back through the owner's virtual
 * callbacks. The address and the broadcast target change only while no worker runs, so the worker
 * reads them without a lock; close() therefore joins it before another connection is set up.
 */
#include "paddriver/transport/net/cudpip.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "platform/threads/poll_wait.h"
#include "paddriver/vocabulary/pad_vocabulary.h"
#include "platform/threads/worker_state.h"
#include "platform/net/socket.h"
#include "utility/lprintf.h"

namespace {

// The network events of a socket (the mask the worker waits for).
enum : unsigned { kRead = 0x01, kWrite = 0x02, kConnect = 0x10, kClose = 0x20 };
// The worker's flags.
enum : unsigned { kStopRequested = 1, kEnded = 2, kRunning = 4 };

constexpr size_t kLargestDatagram = 1023;
constexpr size_t kReceiveSize = 1024;
constexpr int kFailedWaitBackOffMs = 10;

std::string numericHost(const sockaddr_storage& address)
{
    char text[INET6_ADDRSTRLEN] = "";
    if (address.ss_family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(address).sin_addr, text, sizeof text);
    else if (address.ss_family == AF_INET6)
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6&>(address).sin6_addr, text, sizeof text);
    return text;
}

}  // namespace

class CUdpIp::Impl {
public:
    explicit Impl(CUdpIp* owner) : mOwner(owner) {}

    int connectTo(const IpAdress& address);
    void close();
    int transmit(const uint8_t* data, int length);
    void setState(int state);
    int settledState(int timeoutMs);
    void doWork();

    std::atomic<int> mState{Undefined};
    IpAdress mAddress;
    std::string mSender;

private:
    bool resolveBroadcast();
    void tryRead(unsigned& mask);
    // Sends the pending datagram: 1 sent, 0 would block, -1 failed.
    int sendPending();
    void socketEvent(short found, unsigned& mask);
    std::string host() const { return mAddress.getHost(); }

    CUdpIp* mOwner;
    std::mutex mLock;  // the send queue
    // One run of bytes, not a list of messages: two transmit() calls of 2 and 3 bytes that wait
    // here together leave as one datagram of 5.
    std::string mQueue;
    // The worker's flags; its wake event brings queued datagrams and a stop.
    harvox::platform::WorkerState mWorkerState{true};
    int mSocket = -1;
    bool mBroadcast = false;
    sockaddr_storage mBroadcastTo = {};
    socklen_t mBroadcastLength = 0;
    // The datagram cut from mQueue, used by the worker alone and so without the lock. It stays
    // here until its send is reported or has failed, so a send that would block is repeated with
    // the same bytes.
    std::string mPending;
    // Tells a datagram that has left but is not reported yet from one still to be sent; it has a
    // meaning while kWrite is in the worker's mask.
    bool mPendingSent = false;
    uint8_t mBuffer[kReceiveSize];
    std::thread mWorker;
};

// Returns 0 once the worker has started, which does not mean connected: the outcome of the connect
// shows up later as a state. It must not be called from a callback on the worker, since close()
// joins that thread.
int CUdpIp::Impl::connectTo(const IpAdress& address)
{
    const char* function = "CUdpIp::Impl::connectTo";
    // Joins the old worker first, because the members changed below are read by a running worker
    // without a lock.
    close();
    {
        std::lock_guard<std::mutex> guard(mLock);
        mQueue.clear();
    }
    mAddress = address;
    addrinfo hints = {};
    hints.ai_family = address.isV6() ? AF_INET6 : AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_protocol = IPPROTO_UDP;
    addrinfo* found = nullptr;
    const std::string port = std::to_string(address.getPort());
    const int resolved = harvox::platform::lookupHost(host().c_str(), port.c_str(), &hints, &found);
    if (resolved != 0) {
        const char* text = resolved == EAI_SYSTEM ? strerror(errno) : gai_strerror(resolved);
        lprintf2("%s: getaddrinfo() failed: rc = %d, 0x%x, %s\n", function, resolved, static_cast<unsigned>(resolved),
                 text);
        return resolved == EAI_AGAIN ? padvocab::kNameNotYetKnown : padvocab::kSocketFailed;
    }
    // SOCK_NONBLOCK is what lets tryRead() loop until the socket is empty without hanging the
    // worker.
    mSocket = ::socket(found->ai_family, found->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, found->ai_protocol);
    if (mSocket < 0) {
        const int error = errno;
        lprintf2("%s: cannot create socket: rc = %d, 0x%x\n", function, error, static_cast<unsigned>(error));
        freeaddrinfo(found);
        return padvocab::kSocketFailed;
    }
    mBroadcast = address.isBroadcast();
    if (mBroadcast) {
        const int on = 1;
        if (setsockopt(mSocket, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0)
            lprintf2("%s: cannot setsockopt(SO_BROADCAST): rc = %d, 0x%x\n", function, errno,
                     static_cast<unsigned>(errno));
        const int size = 1000;
        if (setsockopt(mSocket, SOL_SOCKET, SO_RCVBUF, &size, sizeof size) != 0)
            lprintf2("%s: cannot setsockopt(SO_RCVBUF): rc = %d, 0x%x\n", function, errno,
                     static_cast<unsigned>(errno));
    }
    // Reported before the worker exists; later it could overwrite the Connected that the worker
    // sets.
    setState(Waiting);
    int result = 0;
    const char* call = mBroadcast ? "bind" : "connect";
    if (mBroadcast) {
        result = ::bind(mSocket, found->ai_addr, found->ai_addrlen) == 0 && resolveBroadcast() ? 0 : -1;
    } else {
        result = harvox::platform::connectSocket(mSocket, found->ai_addr, found->ai_addrlen);
    }
    // Saved first because freeaddrinfo() may change errno.
    const int error = result != 0 ? errno : 0;
    freeaddrinfo(found);
    // A connect still in progress is no failure; the worker waits for its outcome under kConnect.
    if (result != 0 && !harvox::platform::isWouldBlock(error) && error != EINPROGRESS) {
        lprintf2("%s: cannot %s socket: rc = %d, 0x%x\n", function, call, error, static_cast<unsigned>(error));
        close();
        return padvocab::kSocketFailed;
    }
    try {
        mWorker = std::thread([this] { doWork(); });
    } catch (const std::system_error&) {
        lprintf1("%s(): cannot start worker thread\n", function);
        close();
        return padvocab::kSocketFailed;
    }
    // kEnded is part of the condition because a worker whose connect fails at once may have
    // dropped kRunning before this thread looks.
    mWorkerState.waitForAny(kRunning | kEnded);
    return 0;
}

// The subnet's broadcast address at the socket's port, for sendto().
bool CUdpIp::Impl::resolveBroadcast()
{
    if (mAddress.isV6())
        return true;  // IPv6 has no broadcast: such a socket only listens
    const IpAdress broadcast = mAddress.getBroadcast();
    sockaddr_in& to = reinterpret_cast<sockaddr_in&>(mBroadcastTo);
    to = sockaddr_in{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(mAddress.getPort()));
    if (inet_pton(AF_INET, broadcast.getHost().c_str(), &to.sin_addr) != 1) {
        errno = EINVAL;
        return false;
    }
    mBroadcastLength = sizeof to;
    return true;
}

// Can be called again or with nothing open; then neither branch runs and no state is reported.
// After a failed connect the worker has already set mSocket to -1, so the state stays at Error.
void CUdpIp::Impl::close()
{
    if (mWorker.joinable()) {
        mWorkerState.request(kStopRequested);
        // The join comes before ::close(), as the worker may be polling this descriptor, whose
        // number could be given to another file once it is closed.
        mWorker.join();
        mWorkerState.reset();
    }
    if (mSocket >= 0) {
        ::close(mSocket);
        mSocket = -1;
        setState(Disconnected);
    }
}

// Copies the bytes, so data may go after the return, and checks no state: bytes queued while
// Waiting stay until the worker is Connected, or until connectTo() clears them. Success means
// queued, not sent.
int CUdpIp::Impl::transmit(const uint8_t* data, int length)
{
    if (length <= 0)
        return 0;
    try {
        std::lock_guard<std::mutex> guard(mLock);
        mQueue.append(reinterpret_cast<const char*>(data), static_cast<size_t>(length));
    } catch (const std::bad_alloc&) {
        lprintf1("%s(): out of memory, cannot append %d bytes\n", "CUdpIp::Impl::transmit", length);
        return padvocab::kOutOfMemory;
    }
    mWorkerState.wake();
    return 0;
}

// Stores the state before waking settledState(), whose test reads it. The callback then runs on
// the calling thread: that of connectTo() or close() for the states set there, the worker for the
// others. A waiter can therefore see a state before statusChanged() has run for it.
void CUdpIp::Impl::setState(int state)
{
    mState = state;
    mWorkerState.notify();
    mOwner->statusChanged(state);
}

// Any state but Waiting counts as settled, so before the first connectTo() it returns Undefined at
// once.
int CUdpIp::Impl::settledState(int timeoutMs)
{
    mWorkerState.waitUntil([this](uint32_t) { return mState.load() != Waiting; }, timeoutMs);
    return mState.load();
}

// The mask holds what the worker waits for. kConnect goes with the outcome of the connect; kRead
// means the socket was read empty; kWrite means mPending holds a datagram to send or to report;
// kClose stays until a hang-up. A pass takes the next datagram, reads, sends, then blocks without
// a timeout, so that new bytes or a stop are noticed through the wake event.
void CUdpIp::Impl::doWork()
{
    mWorkerState.change(kRunning);
    const char* function = "CUdpIp::Impl::doWork";
    unsigned mask = kConnect;
    if (mBroadcast) {
        mask = kRead | kClose;
        setState(Connected);
    }
    bool socketClosed = false;  // a hang-up was seen: the socket is no longer waited on
    while (!mWorkerState.any(kStopRequested)) {
        harvox::platform::WaitItem items[2] = {{mWorkerState.wakeEvent(), harvox::platform::kWaitReadable, 0},
                                               {mSocket, 0, 0}};
        size_t count = 1;
        if (mSocket >= 0 && !socketClosed) {
            // One datagram is under way at a time: 3000 queued bytes leave as 1023, 1023 and 954.
            if ((mask & kWrite) == 0 && mState == Connected) {
                std::lock_guard<std::mutex> guard(mLock);
                if (!mQueue.empty()) {
                    mPending = mQueue.substr(0, kLargestDatagram);
                    mQueue.erase(0, mPending.size());
                    mPendingSent = false;
                    mask |= kWrite;
                }
            }
            if ((mask & kRead) == 0 && mState == Connected)
                tryRead(mask);
            // A datagram that fails is given up, and clearing kWrite frees mPending for the next
            // one. A result of 0 keeps kWrite, so the send is tried again.
            if ((mask & kWrite) != 0 && !mPendingSent && sendPending() < 0)
                mask &= ~kWrite;
            // kWrite asks for writability even when the datagram has already left, because its
            // report waits for that event.
            items[1].wanted = static_cast<short>(((mask & kRead) ? harvox::platform::kWaitReadable : 0) |
                                                 ((mask & (kWrite | kConnect)) ? harvox::platform::kWaitWritable : 0));
            count = 2;
        }
        if (harvox::platform::waitForAny(items, count, -1) < 0) {
            const int error = errno;
            lprintf2("%s(%s): WSAWaitForMultipleEvents() failed, rc %d, 0x%x\n", function, host().c_str(), error,
                     static_cast<unsigned>(error));
            // A back-off after a failed wait, not a wait for anything: the
            // loop does not spin while poll() keeps failing.
            std::this_thread::sleep_for(std::chrono::milliseconds(kFailedWaitBackOffMs));
            continue;
        }
        if (items[0].found != 0) {
            // Cleared before the queue is looked at again: bytes queued earlier are found on the
            // next pass, and later ones set the event anew.
            mWorkerState.clearWake();
            lprintf5("%s(%s): woke up worker thread\n", function, host().c_str());
        }
        if (count == 2 && items[1].found != 0) {
            socketEvent(items[1].found, mask);
            socketClosed = (mask & kClose) == 0 && mState == Disconnected;
        }
    }
    mWorkerState.change(kEnded, kRunning);
}

void CUdpIp::Impl::socketEvent(short found, unsigned& mask)
{
    const char* function = "CUdpIp::Impl::doWork";
    int error = 0;
    socklen_t size = sizeof error;
    // getsockopt() runs before the kConnect test, so the error of a failing connect may be fetched
    // here, and reading SO_ERROR resets it. The connect branch therefore looks at error before it
    // asks connectOutcome().
    if ((found & harvox::platform::kWaitClosed) != 0 &&
        getsockopt(mSocket, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0 && (mask & kConnect) == 0) {
        // A hang-up without an error: the socket is closed.
        lprintf5("%s(%s): Socket event FD_CLOSE\n", function, host().c_str());
        mask &= ~kClose;
        setState(Disconnected);
        return;
    }
    if ((mask & kConnect) != 0) {
        lprintf5("%s(%s): Socket event FD_CONNECT\n", function, host().c_str());
        mask = (mask & ~kConnect) | kClose;
        if (error == 0)
            error = harvox::platform::connectOutcome(mSocket);
        if (error != 0) {
            lprintf2("%s: connect(): deferred error %d\n", function, error);
            ::close(mSocket);
            mSocket = -1;
            // The worker requests its own stop, so the loop ends after this event; the thread
            // stays joinable until close().
            mWorkerState.change(kStopRequested, kRunning);
            setState(Error);
        } else {
            setState(Connected);
        }
        return;
    }
    if (error != 0) {
        // An ICMP error reported to the connected socket; reading it cleared it.
        lprintf3("%s(%s): socket error %d, 0x%x\n", function, host().c_str(), error, static_cast<unsigned>(error));
    }
    if ((found & harvox::platform::kWaitReadable) != 0 && (mask & kRead) != 0) {
        lprintf5("%s(%s): Socket event FD_READ\n", function, host().c_str());
        tryRead(mask);
    }
    if ((found & harvox::platform::kWaitWritable) != 0 && (mask & kWrite) != 0) {
        // A datagram that left earlier is just reported now; one that would have blocked is tried
        // again first.
        if (!mPendingSent) {
            const int sent = sendPending();
            if (sent == 0)
                return;
            if (sent < 0) {
                mask &= ~kWrite;
                return;
            }
        }
        mask &= ~kWrite;
        mOwner->transmitted(reinterpret_cast<const uint8_t*>(mPending.data()), static_cast<int>(mPending.size()));
    }
}

int CUdpIp::Impl::sendPending()
{
    const char* function = "CUdpIp::Impl::doWork";
    long sent = 0;
    if (mBroadcast && !mAddress.isV6()) {
        sent = harvox::platform::sendTo(mSocket, mPending.data(), mPending.size(), &mBroadcastTo, mBroadcastLength);
    } else {
        sent = harvox::platform::sendSome(mSocket, mPending.data(), mPending.size());
    }
    if (sent < 0) {
        const int error = errno;
        if (harvox::platform::isWouldBlock(error))
            return 0;
        lprintf2("%s(%s): send returns %d, 0x%x\n", function, host().c_str(), error, static_cast<unsigned>(error));
        return -1;
    }
    lprintf5("%s(%s): send %d bytes\n", function, host().c_str(), static_cast<int>(sent));
    mPendingSent = true;
    return 1;
}

void CUdpIp::Impl::tryRead(unsigned& mask)
{
    const char* function = "CUdpIp::Impl::tryRead";
    for (;;) {
        sockaddr_storage sender = {};
        socklen_t senderLength = sizeof sender;
        // MSG_TRUNC makes recvfrom() return the real length even when the buffer is too small: a
        // datagram of 1500 bytes is seen to exceed 1024, while one of exactly 1024 is delivered.
        const ssize_t got = recvfrom(mSocket, mBuffer, sizeof mBuffer, MSG_TRUNC,
                                     reinterpret_cast<sockaddr*>(&sender), &senderLength);
        if (got == 0)
            return;
        if (got < 0) {
            const int error = errno;
            if (error == EINTR)
                continue;
            if (harvox::platform::isWouldBlock(error)) {
                lprintf5("%s(%s): setup read Socket\n", function, host().c_str());
            } else {
                lprintf2("%s(): recvfrom() retuned error %d, 0x%x\n", function, error, static_cast<unsigned>(error));
            }
            // Wait until the socket is readable again, also after an error.
            mask |= kRead;
            return;
        }
        mask &= ~kRead;
        if (static_cast<size_t>(got) > sizeof mBuffer) {
            lprintf2("%s(): recvfrom() retuned error %d, 0x%x\n", function, EMSGSIZE, static_cast<unsigned>(EMSGSIZE));
            continue;  // a datagram larger than the buffer is dropped whole
        }
        mSender = numericHost(sender);
        mOwner->received(mBuffer, static_cast<int>(got));
    }
}

CUdpIp::CUdpIp() : mImpl(new Impl(this)) {}

CUdpIp::~CUdpIp()
{
    // The derived part of the object is gone by now, so a Disconnected reported here ends in the
    // empty statusChanged() of this class.
    mImpl->close();
    delete mImpl;
}

void CUdpIp::received(const uint8_t*, int) {}
void CUdpIp::transmitted(const uint8_t*, int) {}
void CUdpIp::statusChanged(int) {}

int CUdpIp::connectTo(const IpAdress& address)
{
    return mImpl->connectTo(address);
}

int CUdpIp::transmit(const uint8_t* data, int length)
{
    return mImpl->transmit(data, length);
}

int CUdpIp::getState() const
{
    return mImpl->mState;
}

int CUdpIp::settledState(int timeoutMs)
{
    return mImpl->settledState(timeoutMs);
}

const IpAdress& CUdpIp::getAddress() const
{
    return mImpl->mAddress;
}

std::string CUdpIp::getSender() const
{
    return mImpl->mSender;
}

void CUdpIp::close()
{
    mImpl->close();
}
