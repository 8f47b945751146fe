#include "paddriver/transport/net/wtcp_protocol.h"

#include <cerrno>
#include <chrono>

#include "foundation/base/thread.h"
#include "paddriver/transport/net/wtcp_request.h"
#include "utility/lprintf.h"

using de::quorvel::nubex::Thread;

namespace {

constexpr int kMaxTransmissions = 3;
constexpr int kDelayMs = 80;
constexpr int kPollMs = 10;
constexpr int kAliveIntervalMs = 10000;
// The transport error of a lost connection, as the virtual channel reports
// an unplugged pad.
constexpr int kConnectionLost = WProtocolListener::kPadGone;

}  // namespace

WTcpProtocol::WTcpProtocol(const char* address, int connectTimeout, WProtocolListener* listener)
    : WQueuedProtocol("WTcpProtocol", listener), CTcpIp(IpAdress(address, 0), connectTimeout)
{
    CTcpIp::start();
}

WTcpProtocol::~WTcpProtocol()
{
    mEnding = true;
    stopTransmitThread(false);
    CTcpIp::stop();  // no callback runs while the members go
}

void WTcpProtocol::start()
{
    setAliveInterval(kAliveIntervalMs);
    if (isConnected()) {
        startTransmitThread();
    }
}

bool WTcpProtocol::isConnected()
{
    while (getState() == Waiting) {
        Thread::sleep(kPollMs);
    }
    return getState() == Connected;
}

void WTcpProtocol::sendMessage(const uint8_t* data, int length, int flags)
{
    if (length < 1) {  // an empty message has no report id to confirm
        return;
    }
    std::vector<uint8_t> wire = WTcpRequest::encapsulate(data, length, flags);
    enqueue(WTVTransmitMessage(std::move(wire), std::vector<uint8_t>(data, data + length), flags), "sendMessage");
}

int WTcpProtocol::getPortName(std::string& name)
{
    name = getAddress().getHost();
    return 0;
}

int WTcpProtocol::getInterfacePath(std::string& path)
{
    path.clear();
    return 0;
}

void WTcpProtocol::received(const uint8_t* data, int size)
{
    if (size <= 0) {
        return;
    }
    mLossReported = false;
    if (!mCutReport.empty()) {
        mCutReport.insert(mCutReport.end(), data, data + size);
        data = mCutReport.data();
        size = static_cast<int>(mCutReport.size());
    }
    const unsigned kept =
        WTcpRequest::received(data, static_cast<unsigned>(size), *mListener, [this](bool nak) { answered(nak); });
    // The rest of a cut pen report waits for the next delivery.
    std::vector<uint8_t> rest(data + size - kept, data + size);
    mCutReport.swap(rest);
}

void WTcpProtocol::statusChanged(int state)
{
    if (state != Alive) {
        CTcpIp::statusChanged(state);
        // A connection lost to a hard error: the pad is gone, whatever the
        // carrier's reconnecting brings later, and pen data in between is
        // lost; the device hears of it as a transport error.
        if (state == Disconnected && !mEnding && !mLossReported) {
            mLossReported = true;
            mListener->transportError(kConnectionLost);
        }
        return;
    }
    lprintf3("%s(): Requesting Alive-Package getStatus()\n", "WTcpProtocol::statusChanged");
    mListener->requestStatus();
}

void WTcpProtocol::flushQueue()
{
    std::lock_guard<std::mutex> lock(mNextLock);
    if (mNext.held && !mNext.sent) {
        mNext.armed = false;
        mNext.dropped = true;
    }
    clearQueue();
}

int WTcpProtocol::queueSize()
{
    std::lock_guard<std::mutex> lock(mNextLock);
    const bool waiting = mNext.held && !mNext.sent && !mNext.dropped;
    return WQueuedProtocol::queueSize() + (waiting ? 1 : 0);
}

bool WTcpProtocol::takeMessage(WTVTransmitMessage& message, bool& sent)
{
    sent = false;
    {
        std::lock_guard<std::mutex> lock(mNextLock);
        if (mNext.held) {
            const bool dropped = mNext.dropped;
            if (!dropped) {
                message = std::move(mNext.message);
                sent = mNext.sent;
                if (sent) {
                    mAckResult = mNext.result;  // its answer, when it came already
                }
            }
            mNext = Next();
            if (!dropped) {
                return true;
            }
        }
    }
    return takeFront(message);
}

void WTcpProtocol::armNext(const WTVTransmitMessage& inFlight)
{
    if ((inFlight.flags & (WTVTransmitMessage::IsWaitAck | WTVTransmitMessage::IsDelayed)) != 0) {
        return;
    }
    std::lock_guard<std::mutex> lock(mNextLock);
    if (!mNext.held) {
        if (!takeFront(mNext.message)) {
            return;
        }
        mNext.held = true;
    }
    mNext.armed = !mNext.dropped;
}

bool WTcpProtocol::disarmNext()
{
    std::lock_guard<std::mutex> lock(mNextLock);
    mNext.armed = false;
    return mNext.sent;
}

void WTcpProtocol::answered(bool nak)
{
    {
        std::lock_guard<std::mutex> lock(mNextLock);
        const int result = nak ? AckSendAgain : AckDone;
        if (mNext.sent) {
            mNext.result = result;  // the one in flight was answered before
        } else {
            mAckResult = result;
            if (!nak && mNext.armed && !mStop) {
                mNext.armed = false;
                mNext.sent = true;
                transmit(mNext.message);  // leaves right after this delivery
            }
        }
    }
    announceResult();
}

void WTcpProtocol::transmit(const WTVTransmitMessage& message)
{
    const int result = trBuffered(message.wireData.data(), static_cast<unsigned>(message.wireData.size()));
    if (result < 0) {
        lprintf2("%s(%s): transmit return error %d, 0x%x\n", "WTcpProtocol::processMessage",
                 getAddress().getHost().c_str(), result, errno);
    }
}

void WTcpProtocol::processMessage()
{
    const std::string host = getAddress().getHost();
    WTVTransmitMessage message;
    bool sent = false;  // the message went out on the answer to the one before
    while (takeMessage(message, sent)) {
        const long timeout = mListener->getAckTimeout();
        const long wait = 2 * timeout;  // 0: without limit
        int attempts = 0;
        bool failed = false;
        do {
            if (!sent) {
                {
                    std::lock_guard<std::mutex> lock(mNextLock);
                    mAckResult = AckNone;
                }
                transmit(message);
            }
            sent = false;
            ++attempts;
            // Only now: a late answer to an earlier transmission never sends
            // the next request ahead of this one.
            armNext(message);
            const auto waiting = std::chrono::steady_clock::now();
            const bool gotAnswer = waitForResult(wait);
            if (disarmNext()) {
                failed = false;  // the next one went out on a positive answer
            } else if (gotAnswer) {
                failed = mAckResult == AckSendAgain;
            } else {
                failed = true;
                if (!mStop) {
                    lprintf2("%s(%s): transmit msg results in timeout after %ld msec\n",
                             "WTcpProtocol::processMessage", host.c_str(), millisecondsSince(waiting));
                }
            }
        } while (failed && attempts < kMaxTransmissions && !mStop);
        if ((message.flags & WTVTransmitMessage::IsWaitAck) != 0) {
            mListener->confirmMessage(message.commandData.data(),
                                      failed ? 1u : static_cast<unsigned>(message.commandData.size()));
        }
        if ((message.flags & WTVTransmitMessage::IsDelayed) != 0) {
            Thread::sleep(kDelayMs);
        }
        if (mStop) {
            return;
        }
    }
}
