/*
 * Moves bytes over a TCP socket with time-outs and with a stop that another thread may give. In
 * direct mode the calling thread tries the socket first and, when that would block, waits in
 * waitForEvents for the socket or the stop event. After enableThreads, in pump mode, callServer
 * queues a request from the caller's stack and sleeps on its event, while the connection's thread
 * (run, pass, step) makes the socket calls and wakes the caller. The queue and its spare events
 * are shared under mMutex, the stop flags are atomic. A transfer needs a socket from setSocket or
 * connectTo, and closing joins the pump before the socket goes.
 */
#include "foundation/net/tcp_connection.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/base/mutex.h"
#include "foundation/base/thread.h"
#include "foundation/net/blocking_work.h"
#include "foundation/net/log_line.h"
#include "platform/threads/poll_wait.h"
#include "platform/threads/ticks.h"

namespace de::quorvel::nubex {

namespace sock = harvox::platform;

namespace {

// How long a wait for the peer lasts before its thread counts as blocked
// (BlockingWork).
constexpr int32_t kMomentMs = 2;
// The pause after a failed poll() of the connection's thread.
constexpr int kFailedPollBackOffMs = 20;
// The names below head the texts given to log(). The tests compare some of these texts whole, so
// renaming one changes visible behaviour.
constexpr const char* kRecvSome = "de::quorvel::nubex::TCPConnection::Impl::recvSomeOctets";
constexpr const char* kRecvAll = "de::quorvel::nubex::TCPConnection::Impl::recvAllOctets";
constexpr const char* kSendSome = "de::quorvel::nubex::TCPConnection::Impl::sendSomeOctets";
constexpr const char* kSendAll = "de::quorvel::nubex::TCPConnection::Impl::sendAllOctets";
constexpr const char* kInitNonBlocking = "de::quorvel::nubex::TCPConnection::Impl::initNonBlocking";
constexpr const char* kWaitForEvents = "de::quorvel::nubex::TCPConnection::Impl::waitForEvents";
constexpr const char* kGetAddress = "de::quorvel::nubex::TCPConnection::Impl::getAddress";
constexpr const char* kSetNoDelay = "de::quorvel::nubex::TCPConnection::Impl::setNoDelay";
constexpr const char* kCallServer = "de::quorvel::nubex::TCPConnection::Impl::callServer";
constexpr const char* kRun = "de::quorvel::nubex::TCPConnection::Impl::run";
constexpr const char* kEnableThreads = "de::quorvel::nubex::TCPConnection::Impl::enableThreads";
constexpr const char* kConnectTo = "de::quorvel::nubex::TCPConnection::Impl::connectTo";
constexpr const char* kIsOpen = "de::quorvel::nubex::TCPConnection::Impl::isOpen";
constexpr const char* kSetBlocking = "de::quorvel::nubex::TCPConnection::Impl::setBlocking";
constexpr const char* kGet = "de::quorvel::nubex::TCPConnection::Impl::get";
// Room for any numeric address: the longest IPv6 text takes 45 characters and the terminator.
constexpr size_t kAddressTextSize = 64;

// Events of finished requests kept for the next ones, which saves creating and closing a
// descriptor for every call in pump mode. More than four callers at once still work; the surplus
// events are closed.
constexpr size_t kMaxCachedEvents = 4;
// What a lingering close reads at once (and drops).
constexpr size_t kLingerPiece = 16 * 1024;

// What differs between the two directions of a transfer.
struct Direction {
    bool receive;
    const char* call;  // "recv()" or "send()"
    short ready;       // readiness to wait for
};

// The readiness bit has a second use in pump mode: set in waitFor, it marks the direction as taken
// by a request that waits (step).
constexpr Direction kReceive{true, "recv()", sock::kWaitReadable};
constexpr Direction kSend{false, "send()", sock::kWaitWritable};

enum RequestKind { kRequestReceive = 0, kRequestSend = 1, kRequestNoDelay = 2, kRequestCheck = 3 };
// A transfer goes from new to transferring, then between waiting and transferring as the socket
// blocks and becomes ready, and ends as done. The other kinds go from new to done in one pass. A
// done request stays in the queue until its caller withdraws it.
enum RequestState { kStateNew = 0, kStateWaiting = 1, kStateTransferring = 2, kStateDone = 3 };

// A queued request of pump mode; it lives on the stack of the calling thread.
struct Request {
    int kind;
    bool all;  // whole length; for kRequestNoDelay the option value
    int32_t timeoutMs;
    int state;
    // Moves forward with each piece transferred, while remaining shrinks and count grows by the
    // same amount.
    unsigned char* position;
    size_t remaining;
    // Also right when the request fails or is stopped halfway: the caller gets it as the length
    // done.
    size_t count;
    // Set by the first pass that sees the request, not when it was queued; the time-out counts
    // from there.
    uint32_t startTick;
    int result;
    int systemError;
    // Wakes the caller. It is -1 before one is assigned and again after withdraw has taken it
    // back.
    int event;
};

}  // namespace

// Holds the socket and both modes of using it. It is a Thread so that run() can serve as the pump,
// but the thread starts with enableThreads and not before.
class TCPConnection::Impl : public Thread {
public:
    explicit Impl(TCPConnection& owner)
        : mOwner(owner),
          mSocket(sock::kInvalidSocket),
          mLastError(0),
          mNonBlocking(false),
          mStopEvent(sock::createWakeEvent()),
          mRequestEvent(-1),
          mStopped(false),
          mReceiveStopped(false),
          mPumpRunning(false),
          mDestroying(false),
          mPumpStackSize(0)
    {
    }

    ~Impl() override
    {
        // Set before close(), since joining the pump makes it log its stop. By now the part of the
        // owner that overrides log() is already destroyed, so no text may go there.
        mDestroying = true;
        close();
        sock::closeWakeEvent(mStopEvent);
    }

    int setSocket(sock::SocketHandle socket)
    {
        // A socket already held must be closed or detached first; replacing it here would lose its
        // descriptor.
        if (mSocket != sock::kInvalidSocket || socket == sock::kInvalidSocket) {
            return kIoBadArgument;
        }
        replaceSocket(socket);
        return kIoSuccess;
    }

    // Every change of the socket goes through here: what was known of the
    // one before (its mode, its names) is forgotten.
    void replaceSocket(sock::SocketHandle socket)
    {
        mSocket = socket;
        mNonBlocking = false;
        mNames[0].reset();
        mNames[1].reset();
    }

    void setStackSize(size_t size) { mPumpStackSize = size; }
    int lastError() const { return mLastError; }

    void stop()
    {
        // The flag is set before the event is signalled, so that a thread woken by the event finds
        // it. Nothing resets the flag: from then on each transfer of one or more bytes returns
        // kIoStopped.
        mStopped = true;
        if (mStopEvent >= 0) {
            sock::signalWakeEvent(mStopEvent);
        }
    }

    // The stop event wakes a receive that waits; a send that wakes from it
    // clears it and waits on (waitForEvents).
    void stopReceiving()
    {
        // In pump mode both directions wait on the pump's one thread, which leaves at the stop
        // event; so stopping to receive stops the whole connection.
        if (mPumpRunning) {
            stop();
            return;
        }
        // The event alone would not do: a send that wakes from it clears it. The flag stays, and a
        // later receive that finds nothing to read looks at it instead of waiting.
        mReceiveStopped = true;
        if (mStopEvent >= 0) {
            sock::signalWakeEvent(mStopEvent);
        }
    }

    void lingeringClose()
    {
        // Lingers if it can: with a pump running or a stop given it closes at once. Sending is
        // shut down first, so that the peer sees the end of the data and can close its side while
        // its last bytes are read and dropped.
        if (mSocket != sock::kInvalidSocket && !mPumpRunning && !mStopped && sock::shutdownSending(mSocket)) {
            dropWhatComes();
        }
        close();
    }

    int close()
    {
        // The pump must have ended before the socket is closed. Otherwise it could go on using a
        // descriptor number that the system has given to something else.
        stopPump();
        if (mSocket != sock::kInvalidSocket) {
            sock::closeSocket(mSocket);
            replaceSocket(sock::kInvalidSocket);
        }
        return kIoSuccess;
    }

    // Ends pump mode and closes the events of the requests; the socket stays.
    void stopPump()
    {
        if (mPumpRunning) {
            // The stop event is borrowed to wake the pump. Unless a real stop was given, it is
            // cleared after the join, or the next wait in direct mode would end at once as
            // stopped.
            sock::signalWakeEvent(mStopEvent);
            join();
            mPumpRunning = false;
            if (!mStopped) {
                sock::clearWakeEvent(mStopEvent);
            }
        }
        sock::closeWakeEvent(mRequestEvent);
        mRequestEvent = -1;
        MutexLock lock(mMutex);
        // Callers may still wait for requests the pump did not finish. Each is finished as
        // stopped, under the mutex, so that its thread wakes and withdraws it.
        for (Request* request : mRequests) {
            finish(*request, kIoStopped);
        }
        for (int event : mCachedEvents) {
            sock::closeWakeEvent(event);
        }
        mCachedEvents.clear();
    }

    int connectTo(const char* host, const char* service, bool anyFamily, int32_t timeoutMs)
    {
        if (host == nullptr || service == nullptr || timeoutMs < -1) {
            return kIoBadArgument;
        }
        // Refused with error number 0, as no system call failed. The socket in use stays as it is.
        if (mSocket != sock::kInvalidSocket) {
            mLastError = 0;
            logf("%s: already connected", kConnectTo);
            return kIoError;
        }
        sock::ListenEndpoint endpoint{};
        std::string errorText;
        bool tryAgain = false;
        const int resolved = sock::resolveConnectEndpoint(host, service, anyFamily, endpoint, errorText, tryAgain);
        if (resolved != 0) {
            // What getOpSysError gives here is the resolver's code, not an errno value. A lookup
            // worth repeating comes back as kIoTransient, others as kIoError.
            mLastError = resolved;
            logf("%s: getaddrinfo() failed: %s", kConnectTo, errorText.c_str());
            return tryAgain ? kIoTransient : kIoError;
        }
        const sock::SocketHandle socket = sock::openSocket(endpoint);
        if (socket == sock::kInvalidSocket) {
            return systemError(kConnectTo, "socket()");
        }
        replaceSocket(socket);
        // The socket must not block before the connect starts, or connect() itself would wait and
        // neither the time-out nor a stop could end it.
        const int prepared = initNonBlocking();
        if (prepared != kIoSuccess) {
            return dropSocket(prepared);
        }
        // Success at once needs no wait. Otherwise EINPROGRESS means that the attempt goes on in
        // the background, and any other error ends it here.
        if (sock::startConnect(mSocket, endpoint)) {
            return kIoSuccess;
        }
        // Read before dropSocket closes the socket, since that call may change the error number.
        const int error = sock::lastSocketError();
        if (error != EINPROGRESS) {
            mLastError = error;
            logf("%s: %s: error %d", kConnectTo, "connect()", error);
            if (error == ETIMEDOUT) {
                return dropSocket(kIoTimeout);
            }
            // Refused or unreachable at once counts as transient here, whereas the same refusal
            // found after the wait is returned as kIoError below.
            return dropSocket(error == ECONNREFUSED || error == ENETUNREACH ? kIoTransient : kIoError);
        }
        // A connection that failed shows as closed: its outcome tells why.
        const int waited = waitForEvents(sock::kWaitWritable, timeoutMs);
        if (waited != kIoSuccess && waited != kIoPeerClosed) {
            logf("%s: waitForEvents() failed", kConnectTo);
            return dropSocket(waited);
        }
        // Writable does not mean connected: a failed attempt ends the wait as well. The socket's
        // stored outcome tells them apart, with 0 for a connection made.
        const int outcome = sock::connectOutcome(mSocket);
        if (outcome != 0) {
            mLastError = outcome;
            logf("%s: connect(): deferred error %d", kConnectTo, outcome);
            return dropSocket(kIoError);
        }
        return kIoSuccess;
    }

    bool isOpen()
    {
        if (mSocket == sock::kInvalidSocket) {
            notOpen(kIsOpen);
            return false;
        }
        // With a pump the answer is true without looking, so a peer that has closed does not show
        // here; checkPeer asks the pump for that. In direct mode a one-byte peek finds out and
        // leaves the byte in place.
        return mPumpRunning || peek() == kIoSuccess;
    }

    int setBlocking(bool blocking)
    {
        if (mSocket == sock::kInvalidSocket) {
            return notOpen(kSetBlocking);
        }
        // The pump makes its calls under the mutex and counts on their returning at once. One
        // blocking receive would hold up every other request.
        if (mPumpRunning) {
            mLastError = 0;
            logf("%s: threads enabled", kSetBlocking);
            return kIoError;
        }
        if (!sock::setBlocking(mSocket, blocking)) {
            return systemError(kSetBlocking, "fcntl()");
        }
        // Remembered, so that the next transfer in direct mode sees a blocking socket and switches
        // it back (initNonBlocking). The blocking mode thus lasts until then.
        mNonBlocking = !blocking;
        return kIoSuccess;
    }

    int get(sock::SocketHandle& socket, bool detach)
    {
        if (mSocket == sock::kInvalidSocket) {
            return notOpen(kGet);
        }
        socket = mSocket;
        if (detach) {
            // The pump is joined before the caller gets sole charge of the socket. Forgetting it
            // afterwards keeps a later close() or the destructor from closing it.
            stopPump();
            replaceSocket(sock::kInvalidSocket);
        }
        return kIoSuccess;
    }

    const char* addressToString(const unsigned char* address, int length)
    {
        // Made on first use and then reused: the text returned holds until the next call and dies
        // with the connection.
        if (!mAddressText) {
            mAddressText.reset(new char[kAddressTextSize]);
        }
        return sock::numericAddressText(address, length, mAddressText.get(), kAddressTextSize) ? mAddressText.get()
                                                                                                : nullptr;
    }

    int transfer(const Direction& direction, bool all, unsigned char* buffer, size_t length, size_t& lengthDone,
                 int32_t timeoutMs)
    {
        const char* op = direction.receive ? (all ? kRecvAll : kRecvSome) : (all ? kSendAll : kSendSome);
        // Set before the first return, because the receive wrappers add it to their running count
        // whatever the result.
        lengthDone = 0;
        if (mSocket == sock::kInvalidSocket) {
            return notOpen(op);
        }
        if (direction.receive && timeoutMs < -1) {
            return kIoBadArgument;
        }
        if (!direction.receive && timeoutMs < -1) {
            timeoutMs = -1;  // sends do not examine the time-out: any negative means no limit
        }
        // Nothing to move succeeds even after a stop, and without a system call.
        if (length == 0) {
            return kIoSuccess;
        }
        if (mStopped) {
            logf("%s: stop", op);
            return kIoStopped;
        }
        // With a pump the request is queued for it; the calling thread must not read or write the
        // socket itself, or bytes of two requests could mix.
        if (mPumpRunning) {
            return callServer(direction.receive ? kRequestReceive : kRequestSend, all, buffer, length, lengthDone,
                              timeoutMs);
        }
        const int prepared = initNonBlocking();
        if (prepared != kIoSuccess) {
            return prepared;
        }
        return all ? transferAll(direction, op, buffer, length, lengthDone, timeoutMs)
                   : transferSome(direction, op, buffer, length, lengthDone, timeoutMs);
    }

    int getAddress(bool local, unsigned char* address, int& length, unsigned& port, bool& isIPv6)
    {
        if (mSocket == sock::kInvalidSocket) {
            return notOpen(kGetAddress);
        }
        // The names of a connected socket do not change: the system is
        // asked once (a server asks for both with every request).
        std::optional<sock::SocketName>& known = mNames[local ? 0 : 1];
        if (!known) {
            sock::SocketName asked{};
            if (!(local ? sock::localName(mSocket, asked) : sock::peerName(mSocket, asked))) {
                return systemError(kGetAddress, local ? "getsockname()" : "getpeername()");
            }
            known = asked;
        }
        const sock::SocketName& name = *known;
        // The name is kept even when its family is of no use, so a repeated call fails the same
        // way without asking the system again.
        if (!name.isIPv4 && !name.isIPv6) {
            mLastError = 0;
            logf("%s: unsupported address family %d", kGetAddress, name.family);
            return kIoError;
        }
        // On entry length is the room at address, on return the bytes used. With room for 4 bytes
        // an IPv4 address fits and an IPv6 address of 16 is refused, with nothing written.
        if (length < static_cast<int>(name.addressLength)) {
            return kIoBadArgument;
        }
        for (size_t i = 0; i < name.addressLength; ++i) {
            address[i] = name.address[i];
        }
        length = static_cast<int>(name.addressLength);
        isIPv6 = name.isIPv6;
        port = name.port;
        return kIoSuccess;
    }

    int setNoDelay(bool on)
    {
        if (mSocket == sock::kInvalidSocket) {
            return notOpen(kSetNoDelay);
        }
        if (mPumpRunning) {
            size_t ignored = 0;
            // The request has no field for the option, so its value travels in the one that
            // otherwise says whether the whole length is wanted.
            return callServer(kRequestNoDelay, on, nullptr, 0, ignored, -1);
        }
        if (!sock::setNoDelay(mSocket, on)) {
            mLastError = sock::lastSocketError();
            return kIoTransient;
        }
        return kIoSuccess;
    }

    sock::SocketHandle socket() const { return mSocket; }
    bool receivedToTheEnd() const { return mReceivedToTheEnd; }

    int checkPeer()
    {
        // The peer is checked by peeking, on the pump thread if there is one. Bytes waiting or a
        // quiet connection count as well; the end of the stream or a failure gives kIoPeerClosed.
        if (mSocket == sock::kInvalidSocket) {
            return notOpen(kCallServer);
        }
        if (mPumpRunning) {
            size_t ignored = 0;
            return callServer(kRequestCheck, false, nullptr, 0, ignored, -1);
        }
        return peek();
    }

    int enableThreads()
    {
        if (mSocket == sock::kInvalidSocket) {
            return notOpen(kEnableThreads);
        }
        if (mPumpRunning) {
            return kIoSuccess;
        }
        const int prepared = initNonBlocking();
        if (prepared != kIoSuccess) {
            return prepared;
        }
        // Kept if the thread then fails to start: the next try reuses it, and stopPump closes it
        // in the end.
        if (mRequestEvent < 0) {
            mRequestEvent = sock::createWakeEvent();
            if (mRequestEvent < 0) {
                return systemError(kEnableThreads, "eventfd()");
            }
        }
        mPumpRunning = true;
        if (!start(mPumpStackSize)) {
            mPumpRunning = false;
            mLastError = 0;
            logf("%s: cannot start pump thread", kEnableThreads);
            return kIoError;
        }
        return kIoSuccess;
    }

    // The pump: every socket call of pump mode is made here.
    void run() override
    {
        // Each round first advances the requests, which also yields how long to wait and for what,
        // and then sleeps until a stop, a new request, the socket or the nearest deadline. The
        // mutex is free during the sleep, so that callers can queue.
        for (;;) {
            int32_t waitMs = -1;
            short waitFor = 0;
            {
                MutexLock lock(mMutex);
                pass(waitMs, waitFor);
            }
            sock::WaitItem items[3] = {{mStopEvent, sock::kWaitReadable, 0},
                                       {mRequestEvent, sock::kWaitReadable, 0},
                                       {mSocket, waitFor, 0}};
            // The socket is left out while no request waits for it. poll() reports a hang-up even
            // if nothing was asked, so a closed peer would otherwise make the loop spin.
            const int ready = sock::waitForAny(items, waitFor != 0 ? 3 : 2, waitMs);
            if (ready < 0) {
                mLastError = sock::lastSocketError();
                logf("%s: %s: error %d", kRun, "poll()", mLastError);
                // A back-off, not a wait for anything: no spinning while poll() fails.
                Thread::sleep(kFailedPollBackOffMs);
                continue;
            }
            // The nearest deadline has come. Nothing is finished here: the next pass finds the
            // requests whose time is up.
            if (ready == 0) {
                logf("%s: timeout", kRun);
                continue;
            }
            // The event is left set, so that callers asleep in callServer wake from it too.
            // stopPump clears it after the join, unless the stop is for good.
            if (items[0].found != 0) {
                logf("%s: stop", kRun);
                return;
            }
            // Cleared before the next pass reads the queue. A request queued after that pass
            // signals again, so none is slept through.
            if (items[1].found != 0) {
                sock::clearWakeEvent(mRequestEvent);
            }
            if (waitFor != 0 && items[2].found != 0) {
                wakeWaiting(items[2].found);
            }
        }
    }

private:
    // The attribute has the compiler check the arguments against the format; it counts the hidden
    // object pointer as the first parameter, hence 2 and 3.
    void logf(const char* format, ...) __attribute__((format(printf, 2, 3)))
    {
        if (mDestroying || mQuiet) {
            return;
        }
        va_list arguments;
        va_start(arguments, format);
        const LogLine line(format, arguments);
        va_end(arguments);
        // In pump mode step logs from the pump thread with mMutex held. An override that waited
        // there for a request of this connection would hold up the very thread that has to finish
        // it.
        mOwner.log(line.text());
    }

    // Reads and drops what the peer sends until it closes, within the
    // bounds of a linger. Quietly: its end, a time-out or a failure ends the
    // linger, and is no failure of the connection worth a text.
    void dropWhatComes()
    {
        unsigned char scratch[kLingerPiece];
        const uint32_t start = sock::tickCount();
        size_t dropped = 0;
        mQuiet = true;
        for (;;) {
            // Unsigned subtraction stays right when the tick counter wraps: from 0xFFFFFFF0 to
            // 0x10 gives 32.
            const uint32_t elapsed = sock::tickCount() - start;
            // Looked at between reads, so the byte bound may be passed by up to one piece less a
            // byte.
            if (dropped >= TCPConnection::kLingerBytes || elapsed >= static_cast<uint32_t>(TCPConnection::kLingerMs)) {
                break;
            }
            const int32_t left = TCPConnection::kLingerMs - static_cast<int32_t>(elapsed);
            size_t done = 0;
            // Each read waits no longer than kLingerWaitMs nor past the end of the whole linger,
            // so a silent peer ends it early. As it goes through transfer, a stop ends it too.
            if (transfer(kReceive, false, scratch, sizeof scratch, done, std::min(left, TCPConnection::kLingerWaitMs)) !=
                kIoSuccess) {
                break;
            }
            dropped += done;
        }
        mQuiet = false;
    }

    int notOpen(const char* op)
    {
        mLastError = 0;
        logf("%s: not open", op);
        return kIoError;
    }

    int systemError(const char* op, const char* call)
    {
        mLastError = sock::lastSocketError();
        logf("%s: %s: error %d", op, call, mLastError);
        return kIoError;
    }

    // Closes the socket of a failed connect and returns the result.
    int dropSocket(int result)
    {
        sock::closeSocket(mSocket);
        replaceSocket(sock::kInvalidSocket);
        return result;
    }

    int initNonBlocking()
    {
        // The event is made with the connection; this is the second chance if that failed. A stop
        // given in between had no event to signal, so it is signalled now, or the first wait would
        // miss it.
        if (mStopEvent < 0) {
            mStopEvent = sock::createWakeEvent();
            if (mStopEvent < 0) {
                return systemError(kInitNonBlocking, "eventfd()");
            }
            if (mStopped) {
                sock::signalWakeEvent(mStopEvent);
            }
        }
        // Skipped once known, which saves a system call per transfer. replaceSocket and
        // setBlocking(true) make it necessary again.
        if (!mNonBlocking) {
            if (!sock::setNonBlocking(mSocket)) {
                return systemError(kInitNonBlocking, "fcntl()");
            }
            mNonBlocking = true;
        }
        return kIoSuccess;
    }

    int waitForEvents(short wanted, int32_t timeoutMs)
    {
        // A peer that keeps its thread waiting longer than a moment (a
        // trickling client, one that reads no answers) keeps it out of the
        // server's serving set for the rest of the wait.
        std::optional<BlockingWork> blocking;
        for (;;) {
            sock::WaitItem items[2] = {{mSocket, wanted, 0}, {mStopEvent, sock::kWaitReadable, 0}};
            // A long wait is split in two. With a time-out of 200 ms the first poll lasts 2 ms; if
            // nothing came, the thread counts as blocked and the second lasts up to 198. A
            // time-out of 2 ms or less is waited in one go and never marked. The mark goes when
            // the function returns.
            const bool briefly = !blocking && (timeoutMs < 0 || timeoutMs > kMomentMs);
            const int ready = sock::waitForAny(items, 2, briefly ? kMomentMs : timeoutMs);
            if (ready < 0) {
                return systemError(kWaitForEvents, "poll()");
            }
            if (ready == 0 && briefly) {
                blocking.emplace();
                timeoutMs = timeoutMs < 0 ? -1 : timeoutMs - kMomentMs;
                continue;
            }
            if (ready == 0) {
                logf("%s: timeout", kWaitForEvents);
                return kIoTimeout;
            }
            if (items[1].found != 0 && !mStopped && (wanted & sock::kWaitReadable) == 0) {
                // Only receiving stopped: a send waits on. A stop that
                // comes meanwhile sees its event set again.
                sock::clearWakeEvent(mStopEvent);
                if (mStopped) {
                    sock::signalWakeEvent(mStopEvent);
                }
                continue;
            }
            // Bytes that are in when receiving stops are still received.
            if (items[1].found != 0 && (mStopped || (items[0].found & wanted) == 0)) {
                logf("%s: stop", kWaitForEvents);
                return kIoStopped;
            }
            if ((items[0].found & wanted) != 0) {
                return kIoSuccess;
            }
            // Looked at after the wanted readiness, so bytes that came before the peer's close are
            // still read first. connectTo also takes this result as the end of its wait.
            if ((items[0].found & sock::kWaitClosed) != 0) {
                return kIoPeerClosed;
            }
        }
    }

    long attempt(const Direction& direction, unsigned char* position, size_t length)
    {
        if (!direction.receive) {
            return sock::sendSome(mSocket, position, length);
        }
        const long moved = sock::receiveSome(mSocket, position, length);
        // A short read or one that would block means the system's buffer was emptied: 100 bytes
        // into room for 4096 sets it. A full read leaves it false, since more may be waiting, and
        // so does the end of the stream. Sends return above and do not touch it.
        mReceivedToTheEnd = moved > 0 ? static_cast<size_t>(moved) < length
                                      : moved < 0 && sock::isWouldBlock(sock::lastSocketError());
        return moved;
    }

    // The outcome of a socket call that moved no byte: the peer closed, the
    // send took nothing, or the call failed.
    int noProgress(const Direction& direction, const char* op, long result, const char* zeroSendText)
    {
        if (result == 0) {
            if (direction.receive) {
                logf("%s: connection closed", op);
                return kIoPeerClosed;
            }
            mLastError = 0;
            logf(zeroSendText, op);
            return kIoTransient;
        }
        mLastError = sock::lastSocketError();
        logf("%s: %s: error %d", op, direction.call, mLastError);
        // Errors that mean the peer has gone are reported like an orderly close; getOpSysError
        // still tells them apart.
        return sock::isPeerGone(mLastError) ? kIoPeerClosed : kIoError;
    }

    int transferSome(const Direction& direction, const char* op, unsigned char* buffer, size_t length,
                     size_t& lengthDone, int32_t timeoutMs)
    {
        // Tried before any wait, so bytes already there are received even after receiving was
        // stopped, and with a time-out of 0.
        long moved = attempt(direction, buffer, length);
        if (moved < 0 && sock::isWouldBlock(sock::lastSocketError())) {
            // Looked at after the attempt found nothing. The event may have been cleared by a
            // send, so the flag has to end the receive.
            if (direction.receive && mReceiveStopped) {
                logf("%s: stop", op);
                return kIoStopped;
            }
            if (timeoutMs == 0) {
                // Asked for what has come: nothing has.
                return kIoTimeout;
            }
            const int waited = waitForEvents(direction.ready, timeoutMs);
            if (waited != kIoSuccess) {
                return waited;
            }
            moved = attempt(direction, buffer, length);
        }
        if (moved > 0) {
            lengthDone = static_cast<size_t>(moved);
            return kIoSuccess;
        }
        return noProgress(direction, op, moved, "%s: send() returned 0");
    }

    int transferAll(const Direction& direction, const char* op, unsigned char* buffer, size_t length,
                    size_t& lengthDone, int32_t timeoutMs)
    {
        // The time-out counts from the first wait: a transfer that never
        // waits (an answer that fits the socket's buffer) reads no clock.
        uint32_t startTick = 0;
        bool waitedBefore = false;
        size_t done = 0;
        // Tries until all is moved, waiting only when the socket would block. On each failure
        // lengthDone gets what was moved up to then, so that the caller knows where the stream
        // stands.
        while (done < length) {
            const long moved = attempt(direction, buffer + done, length - done);
            if (moved > 0) {
                done += static_cast<size_t>(moved);
                continue;
            }
            if (moved < 0 && sock::isWouldBlock(sock::lastSocketError())) {
                if (direction.receive && mReceiveStopped) {
                    lengthDone = done;
                    logf("%s: stop", op);
                    return kIoStopped;
                }
                int32_t remainingMs = -1;
                if (timeoutMs != -1) {
                    const uint32_t now = sock::tickCount();
                    if (!waitedBefore) {
                        startTick = now;
                        waitedBefore = true;
                    }
                    // With a time-out of 1000 and the first wait at tick 5000, a would-block at
                    // 5300 leaves 700 ms. A time-out of 0 ends at the first would-block, as 0 ms
                    // elapsed already reaches it. Progress does not extend the limit.
                    const uint32_t elapsed = now - startTick;
                    if (elapsed >= static_cast<uint32_t>(timeoutMs)) {
                        lengthDone = done;
                        return kIoTimeout;
                    }
                    remainingMs = timeoutMs - static_cast<int32_t>(elapsed);
                }
                const int waited = waitForEvents(direction.ready, remainingMs);
                if (waited != kIoSuccess) {
                    lengthDone = done;
                    return waited;
                }
                continue;
            }
            lengthDone = done;
            return noProgress(direction, op, moved, "%s: short send()");
        }
        lengthDone = length;
        return kIoSuccess;
    }

    int peek()
    {
        const long peeked = sock::peekOne(mSocket);
        if (peeked > 0) {
            return kIoSuccess;
        }
        if (peeked == 0) {
            return kIoPeerClosed;
        }
        const int error = sock::lastSocketError();
        if (sock::isWouldBlock(error)) {
            // Nothing to read on a connection that is still up: quiet is not closed.
            return kIoSuccess;
        }
        mLastError = error;
        return kIoPeerClosed;
    }

    // Pump mode: queues the request and waits for the pump to finish it, or
    // for the stop.
    int callServer(int kind, bool all, unsigned char* buffer, size_t length, size_t& lengthDone, int32_t timeoutMs)
    {
        // The request lives in this frame while the pump holds a pointer to it, so no path may
        // leave after the push without withdraw.
        Request request{kind, all, timeoutMs, kStateNew, buffer, length, 0, 0, kIoError, 0, -1};
        {
            MutexLock lock(mMutex);
            if (mCachedEvents.empty()) {
                request.event = sock::createWakeEvent();
            } else {
                request.event = mCachedEvents.back();
                mCachedEvents.pop_back();
            }
            // Nothing is queued yet, so this return needs no withdraw.
            if (request.event < 0) {
                return systemError(kCallServer, "eventfd()");
            }
            mRequests.push_back(&request);
        }
        // Signalled after the request is in the queue; the other way round the pump could look,
        // find nothing and sleep on.
        sock::signalWakeEvent(mRequestEvent);
        for (;;) {
            sock::WaitItem items[2] = {{request.event, sock::kWaitReadable, 0}, {mStopEvent, sock::kWaitReadable, 0}};
            const int ready = sock::waitForAny(items, 2, -1);
            // Read at once, since taking the mutex may change the error number.
            const int error = sock::lastSocketError();
            MutexLock lock(mMutex);
            if (request.state == kStateDone || ready < 0 || items[1].found != 0) {
                withdraw(request);
                lengthDone = request.count;
                // A finished request keeps its result even if a stop came at the same time: its
                // bytes are moved and the caller must learn of them. A stopped one reports what it
                // had moved so far.
                if (request.state == kStateDone) {
                    mLastError = request.systemError;
                    return request.result;
                }
                if (ready < 0) {
                    mLastError = error;
                    logf("%s: %s: error %d", kCallServer, "poll()", error);
                    return kIoError;
                }
                logf("%s: stop", kCallServer);
                return kIoStopped;
            }
        }
    }

    // Takes the request out of the queue and keeps its event for reuse.
    // Called under the mutex.
    void withdraw(Request& request)
    {
        for (auto it = mRequests.begin(); it != mRequests.end(); ++it) {
            if (*it == &request) {
                mRequests.erase(it);
                break;
            }
        }
        // A kept event must be unset, or the next request to take it would wake before it is done.
        sock::clearWakeEvent(request.event);
        if (mCachedEvents.size() < kMaxCachedEvents) {
            mCachedEvents.push_back(request.event);
        } else {
            sock::closeWakeEvent(request.event);
        }
        request.event = -1;
    }

    void finish(Request& request, int result)
    {
        request.state = kStateDone;
        // The result is stored before the signal, and the callers of finish hold the mutex, so the
        // woken thread sees the whole outcome.
        request.result = result;
        sock::signalWakeEvent(request.event);
    }

    // One pass over the queue, under the mutex. Gives the time to wait and
    // the readiness the waiting requests need.
    void pass(int32_t& waitMs, short& waitFor)
    {
        const uint32_t now = sock::tickCount();
        // In the order queued, which is what keeps the bytes of successive sends in order. Done
        // requests may still be in the list until their callers wake, so each kind checks the
        // state.
        for (Request* request : mRequests) {
            switch (request->kind) {
            case kRequestReceive:
            case kRequestSend:
                step(*request, request->kind == kRequestReceive ? kReceive : kSend, now, waitMs, waitFor);
                break;
            case kRequestNoDelay:
                if (request->state == kStateNew) {
                    const bool set = sock::setNoDelay(mSocket, request->all);
                    request->systemError = set ? 0 : sock::lastSocketError();
                    finish(*request, set ? kIoSuccess : kIoTransient);
                }
                break;
            default:
                if (request->state == kStateNew) {
                    const int checked = peek();
                    request->systemError = checked == kIoSuccess ? 0 : mLastError;
                    finish(*request, checked);
                }
                break;
            }
        }
    }

    // Advances one receive or send. Once a request of a direction waits for
    // readiness, later ones of that direction wait behind it.
    void step(Request& request, const Direction& direction, uint32_t now, int32_t& waitMs, short& waitFor)
    {
        if (request.state == kStateDone) {
            return;
        }
        if (request.state == kStateNew) {
            request.state = kStateTransferring;
            request.startTick = now;
            request.count = 0;
            request.systemError = 0;
        }
        const uint32_t elapsed = now - request.startTick;
        // Checked before the socket is tried. With a time-out of 300 and a first pass at tick
        // 1000, a pass at 1250 goes on with 50 ms left and one at 1300 finishes with kIoTimeout,
        // keeping the count moved so far.
        if (request.timeoutMs != -1 && elapsed >= static_cast<uint32_t>(request.timeoutMs)) {
            finish(request, kIoTimeout);
            return;
        }
        // An earlier request of this direction that waits has set the bit. Trying this one now
        // could move its bytes ahead of the earlier one's.
        const bool directionFree = (waitFor & direction.ready) == 0;
        while (request.state == kStateTransferring && directionFree) {
            const long moved = attempt(direction, request.position, request.remaining);
            if (moved > 0) {
                request.position += moved;
                request.remaining -= static_cast<size_t>(moved);
                request.count += static_cast<size_t>(moved);
                // A request for some bytes is done with the first that move; one for the whole
                // length loops until nothing remains or the socket would block.
                if (!request.all || request.remaining == 0) {
                    finish(request, kIoSuccess);
                }
            } else if (moved < 0 && sock::isWouldBlock(sock::lastSocketError())) {
                request.state = kStateWaiting;
            } else if (moved == 0) {
                logf("%s: connection closed", direction.call);
                finish(request, kIoPeerClosed);
            } else {
                request.systemError = sock::lastSocketError();
                logf("%s: %s: error %d", kRun, direction.call, request.systemError);
                finish(request, sock::isPeerGone(request.systemError) ? kIoPeerClosed : kIoError);
            }
        }
        if (request.state == kStateWaiting) {
            waitFor = static_cast<short>(waitFor | direction.ready);
        }
        if (request.state != kStateDone && request.timeoutMs != -1) {
            const int32_t left = request.timeoutMs - static_cast<int32_t>(elapsed);
            // The shortest time left decides how long the pump sleeps: with 500 and 200 ms left it
            // is 200. Left is above 0 here, as an expired request has returned above.
            if (waitMs == -1 || left < waitMs) {
                waitMs = left;
            }
        }
    }

    // The socket became ready or closed: waiting requests go on.
    void wakeWaiting(short found)
    {
        MutexLock lock(mMutex);
        for (Request* request : mRequests) {
            if (request->state != kStateWaiting) {
                continue;
            }
            const short wanted = request->kind == kRequestReceive ? sock::kWaitReadable : sock::kWaitWritable;
            // Readiness goes before a close, so bytes still in the buffer are tried first. The
            // request becomes transferring and the next pass makes the attempt. A close without
            // readiness finishes it.
            if ((found & wanted) != 0) {
                request->state = kStateTransferring;
            } else if ((found & sock::kWaitClosed) != 0) {
                finish(*request, kIoPeerClosed);
            }
        }
    }

    TCPConnection& mOwner;
    sock::SocketHandle mSocket;
    int mLastError;
    bool mNonBlocking;
    std::optional<sock::SocketName> mNames[2];  // local, peer; as far as asked
    std::atomic<int> mStopEvent;  // made with the connection (or, failing that, by the first operation)
    // Tells the pump that the queue has grown; it exists from enableThreads until stopPump.
    int mRequestEvent;
    std::atomic<bool> mStopped;
    std::atomic<bool> mReceiveStopped;  // direct mode only
    // The last receive took all there was: the receiving thread's.
    bool mReceivedToTheEnd = false;
    bool mQuiet = false;  // it lingers (direct mode): no texts
    std::atomic<bool> mPumpRunning;
    std::atomic<bool> mDestroying;
    size_t mPumpStackSize;
    Mutex mMutex;
    // Pointers to requests on the callers' stacks, not owned here; guarded by mMutex, as are the
    // spare events.
    std::vector<Request*> mRequests;
    std::vector<int> mCachedEvents;
    std::unique_ptr<char[]> mAddressText;
};

TCPConnection::TCPConnection() : mImpl(new Impl(*this)) {}

TCPConnection::~TCPConnection()
{
    // close() and the join of the pump happen in here, after any subclass part is gone. A subclass
    // with its own log() therefore has to close in its own destructor.
    delete mImpl;
}

int TCPConnection::initWinSock()
{
    return kIoSuccess;  // sockets need no start-up; sends never raise SIGPIPE
}

int TCPConnection::setSocket(harvox::platform::SocketHandle socket)
{
    return mImpl->setSocket(socket);
}

void TCPConnection::setStackSize(size_t stackSize)
{
    mImpl->setStackSize(stackSize);
}

int TCPConnection::enableThreads()
{
    return mImpl->enableThreads();
}

int TCPConnection::connectTo(const char* host, const char* service, bool anyFamily, int32_t timeoutMs)
{
    return mImpl->connectTo(host, service, anyFamily, timeoutMs);
}

bool TCPConnection::isOpen()
{
    return mImpl->isOpen();
}

int TCPConnection::setBlocking(bool blocking)
{
    return mImpl->setBlocking(blocking);
}

int TCPConnection::get(harvox::platform::SocketHandle& socket, bool detach)
{
    return mImpl->get(socket, detach);
}

int TCPConnection::getOpSysError() const
{
    return mImpl->lastError();
}

const char* TCPConnection::addressToString(const unsigned char* address, int length)
{
    return mImpl->addressToString(address, length);
}

int TCPConnection::recvSomeOctets(void* buffer, size_t length, size_t& lengthDone, int32_t timeoutMs)
{
    const int result =
        mImpl->transfer(kReceive, false, static_cast<unsigned char*>(buffer), length, lengthDone, timeoutMs);
    // Counted whatever the result, since a receive that failed or timed out may have moved bytes
    // before. Relaxed order is enough for a mere total that guards no other data.
    mReceived.fetch_add(lengthDone, std::memory_order_relaxed);
    return result;
}

int TCPConnection::recvAllOctets(void* buffer, size_t length, size_t& lengthDone, int32_t timeoutMs)
{
    const int result =
        mImpl->transfer(kReceive, true, static_cast<unsigned char*>(buffer), length, lengthDone, timeoutMs);
    mReceived.fetch_add(lengthDone, std::memory_order_relaxed);
    return result;
}

int TCPConnection::sendSomeOctets(const void* buffer, size_t length, size_t& lengthDone, int32_t timeoutMs)
{
    // The cast serves the signature shared with receiving; for a send the pointer is just handed
    // on to sock::sendSome.
    return mImpl->transfer(kSend, false, static_cast<unsigned char*>(const_cast<void*>(buffer)), length, lengthDone,
                           timeoutMs);
}

int TCPConnection::sendAllOctets(const void* buffer, size_t length, size_t& lengthDone, int32_t timeoutMs)
{
    return mImpl->transfer(kSend, true, static_cast<unsigned char*>(const_cast<void*>(buffer)), length, lengthDone,
                           timeoutMs);
}

int TCPConnection::close()
{
    return mImpl->close();
}

void TCPConnection::lingeringClose()
{
    mImpl->lingeringClose();
}

void TCPConnection::stop()
{
    mImpl->stop();
}

void TCPConnection::stopReceiving()
{
    mImpl->stopReceiving();
}

int TCPConnection::pollDescriptor() const
{
    return mImpl->socket();
}

uint64_t TCPConnection::receivedOctets() const
{
    return mReceived.load(std::memory_order_relaxed);
}

bool TCPConnection::receivedToTheEnd() const
{
    return mImpl->receivedToTheEnd();
}

bool TCPConnection::hasUnreadInput() const
{
    // True for a waiting byte alone: the end of the stream gives 0 and a quiet socket a negative
    // value. The peek is made on the calling thread, also in pump mode.
    return sock::peekOne(mImpl->socket()) == 1;
}

int TCPConnection::getLocalAddress(unsigned char* address, int& length, unsigned& port, bool& isIPv6)
{
    return mImpl->getAddress(true, address, length, port, isIPv6);
}

int TCPConnection::getPeerAddress(unsigned char* address, int& length, unsigned& port, bool& isIPv6)
{
    return mImpl->getAddress(false, address, length, port, isIPv6);
}

int TCPConnection::setNoDelay(bool on)
{
    return mImpl->setNoDelay(on);
}

int TCPConnection::checkPeer()
{
    return mImpl->checkPeer();
}

// Drops the text unless a subclass overrides it. An override must cope with calls from the pump
// thread.
void TCPConnection::log(const char*) {}

}  // namespace de::quorvel::nubex
