#include "paddriver/transport/net/wtcp_protocol.h"

#include <cerrno>
#include <chrono>

#include "paddriver/transport/net/wtcp_request.h"
#include "utility/lprintf.h"

namespace {

constexpr int kMaxTransmissions = 3;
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
    return settledState() == Connected;
}

void WTcpProtocol::sendMessage(const uint8_t* data, int length, int flags)
{
    if (length < 1) {  // an empty message has no report id to confirm
        return;
    }
    // Without a connection it would go to the pad that went, or wait there
    // for a new one: it is dropped, as what was queued when the link went.
    if (getState() == Disconnected) {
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
        // lost; the device hears of it as a transport error. What was
        // queued for it, and the wait for its answer, end with it.
        if (state == Disconnected && !mEnding) {
            abandonQueue();
            if (!mLossReported) {
                mLossReported = true;
                mListener->transportError(kConnectionLost);
            } else if (mReconnected) {
                mListener->linkChanged(false);
            }
            mReconnected = false;
        }
        if (state == Connected && mLossReported && !mEnding) {
            mReconnected = true;
            mListener->linkChanged(true);
        }
        return;
    }
    lprintf3("%s(): Requesting Alive-Package getStatus()\n", "WTcpProtocol::statusChanged");
    mListener->requestStatus();
}

void WTcpProtocol::abandonQueue()
{
    {
        std::lock_guard<std::mutex> lock(mChainLock);
        mChainOpen = false;
        mChainedOn = false;
    }
    WQueuedProtocol::abandonQueue();
}

bool WTcpProtocol::takeMessage(WTVTransmitMessage& message, bool& sent,
                               std::chrono::steady_clock::time_point& sentAt, uint32_t& since)
{
    {
        std::lock_guard<std::mutex> lock(mChainLock);
        sent = mChainedOn;
        if (sent) {
            // In flight; mAckResult holds its answer when it came already.
            mChainedOn = false;
            message = std::move(mChained);
            sentAt = mChainedAt;
            since = mChainedSince;
            return true;
        }
    }
    return takeFront(message, &since);
}

namespace {

// A request after whose answer nothing is done: the next one may follow it
// from the connection thread.
bool chainable(const WTVTransmitMessage& message)
{
    return (message.flags & (WTVTransmitMessage::IsWaitAck | WTVTransmitMessage::IsDelayed)) == 0;
}

}  // namespace

void WTcpProtocol::openChain(const WTVTransmitMessage& sent)
{
    std::lock_guard<std::mutex> lock(mChainLock);
    // Only after the transmission: a late answer to an earlier one never
    // sends the next request ahead of this one.
    mChainOpen = chainable(sent) && mAckResult == AckNone;
}

WTcpProtocol::Outcome WTcpProtocol::awaitAnswer(std::chrono::steady_clock::time_point sentAt, long timeout,
                                                uint32_t since)
{
    bool expired = false;
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(mChainLock);
            if (mChainedOn) {
                return Outcome::Chained;  // answered positively, the next one is on its way
            }
            const bool abandoned = abandonments() != since;
            if (mAckResult != AckNone || expired || mStop || abandoned) {
                mChainOpen = false;
                if (mAckResult != AckNone && !abandoned) {
                    return mAckResult == AckSendAgain ? Outcome::Refused : Outcome::Answered;
                }
                return Outcome::TimedOut;
            }
        }
        // Announcements may be stale (answers taken already): each one is
        // only a reason to look again.
        const long left = timeout == 0 ? -1 : 2 * timeout - millisecondsSince(sentAt);
        expired = left <= 0 && timeout != 0 ? true : !awaitAnnouncement(left);
    }
}

void WTcpProtocol::answered(bool nak)
{
    {
        std::lock_guard<std::mutex> lock(mChainLock);
        if (!nak && mChainOpen && !mStop && takeFront(mChained, &mChainedSince)) {
            mChainOpen = chainable(mChained);
            mChainedOn = true;
            mChainedAt = std::chrono::steady_clock::now();
            mAckResult = AckNone;
            transmit(mChained);  // leaves right after this delivery
            if (mChainOpen) {
                return;  // the transmit thread learns of it when it looks next
            }
        } else {
            mChainOpen = false;
            mAckResult = nak ? AckSendAgain : AckDone;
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
    bool sent = false;  // the connection thread sent it already
    std::chrono::steady_clock::time_point sentAt;
    uint32_t since = 0;  // the abandonments counted as the message was taken
    while (takeMessage(message, sent, sentAt, since)) {
        const long timeout = mListener->getAckTimeout();
        int attempts = 0;
        bool failed = false;
        bool chained = false;
        do {
            if (!sent) {
                {
                    std::lock_guard<std::mutex> lock(mChainLock);
                    mAckResult = AckNone;
                }
                transmit(message);
                sentAt = std::chrono::steady_clock::now();
                openChain(message);
            }
            sent = false;
            ++attempts;
            const Outcome outcome = awaitAnswer(sentAt, timeout, since);
            chained = outcome == Outcome::Chained;
            failed = outcome == Outcome::Refused || outcome == Outcome::TimedOut;
            if (outcome == Outcome::TimedOut && !mStop && abandonments() == since) {
                lprintf2("%s(%s): transmit msg results in timeout after %ld msec\n", "WTcpProtocol::processMessage",
                         host.c_str(), millisecondsSince(sentAt));
            }
        } while (failed && attempts < kMaxTransmissions && !mStop && abandonments() == since);
        // A request the chain went on from asks for nothing after its answer.
        if (!chained && (message.flags & WTVTransmitMessage::IsWaitAck) != 0) {
            mListener->confirmMessage(message.commandData.data(),
                                      failed ? 1u : static_cast<unsigned>(message.commandData.size()));
        }
        if (!chained) {
            WTVTransmitMessage::pauseIfDelayed(message.flags);
        }
        if (mStop) {
            return;
        }
    }
}
