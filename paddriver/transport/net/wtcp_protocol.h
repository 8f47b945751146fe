#pragma once
// The network transport: every message travels as a USB HID class request
// (wtcp_request.h) over the TCP carrier; a transmit thread sends the queued
// requests one by one and waits for each answer (at most twice the reply
// time-out), sending again after a NAK or a time-out, at most 3 times.
//
// A request that asks for nothing after its answer (neither a confirmation
// nor the pause) lets the connection thread send the next queued one the
// moment a positive answer comes in: an image's pieces go out one per answer
// from the thread that reads the answers, without a round through the
// transmit thread, which only takes over when the chain ends (an empty
// queue, a NAK, a request that needs its confirmation) or an answer is late.
// Still one request is on its way at a time, in the order queued, with the
// same bytes.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "paddriver/transport/net/tcp_carrier.h"
#include "paddriver/transport/wqueued_protocol.h"

class WTcpProtocol : public WQueuedProtocol, public CTcpIp {
public:
    // Parses the address ("host:port"; throws std::runtime_error for a
    // malformed literal) and starts the connection thread, which connects
    // within connectTimeout ms.
    WTcpProtocol(const char* address, int connectTimeout, WProtocolListener* listener);
    // Stops the transmit thread and the connection; queued messages stay
    // unconfirmed.
    ~WTcpProtocol() override;

    // Waits for the connection, then starts the transmit thread.
    void start() override;
    // Waits while the connection is being made; true when it is up.
    bool isConnected() override;
    void flushQueue() override { clearQueue(); }
    // Also drops the request that the connection thread sent on last.
    void abandonQueue() override;
    void sendMessage(const uint8_t* data, int length, int flags) override;
    int getTransportType() override { return TransportNetwork; }
    int getPortName(std::string& name) override;
    int getInterfacePath(std::string& path) override;
    void beginAcquisition() override { CTcpIp::beginAcquisition(); }
    void endAcquisition() override { CTcpIp::endAcquisition(); }

    // The connection thread's callbacks.
    void received(const uint8_t* data, int size) override;
    void transmitted(const uint8_t*, int) override {}
    void statusChanged(int state) override;
    void acquisitionStarted() override { mListener->acquisitionStarted(); }
    void acquisitionStopped() override { mListener->acquisitionStopped(); }

    void processMessage() override;

private:
    // How the wait for the answer to the request in flight ended.
    enum class Outcome { Answered, Refused, Chained, TimedOut };

    // The next message to handle: the one the connection thread sent last
    // (sent: it went out already, at sentAt), else the queue's front. False
    // when there is none.
    bool takeMessage(WTVTransmitMessage& message, bool& sent, std::chrono::steady_clock::time_point& sentAt,
                     uint32_t& since);
    // Lets a positive answer to the request just sent send the next one,
    // unless the request asks for something after its answer or the answer
    // came already.
    void openChain(const WTVTransmitMessage& sent);
    // Waits until the request sent at sentAt is answered, the chain went on
    // past it, twice the reply time-out passed (timeout 0: no limit), or
    // the queue was abandoned since the abandonments counted `since`.
    Outcome awaitAnswer(std::chrono::steady_clock::time_point sentAt, long timeout, uint32_t since);
    // An answer to the request in flight (connection thread).
    void answered(bool nak);
    // Queues the request's bytes on the carrier.
    void transmit(const WTVTransmitMessage& message);

    std::mutex mChainLock;  // before the queue lock, never after it
    // A positive answer to the request in flight sends the next one.
    bool mChainOpen = false;
    // The connection thread sent mChained (at mChainedAt) on the positive
    // answer to the request the transmit thread waits for, which is done.
    bool mChainedOn = false;
    WTVTransmitMessage mChained;
    std::chrono::steady_clock::time_point mChainedAt;
    uint32_t mChainedSince = 0;  // the abandonments counted as mChained was taken
    // The start of a pen report that the last delivery cut (connection thread).
    std::vector<uint8_t> mCutReport;
    // Set while the transport ends: its own disconnect is no error.
    std::atomic<bool> mEnding{false};
    // The loss of the pad was reported and it has not sent anything since
    // (connection thread): a reconnect that a dying pad still accepted and
    // then dropped is the same loss, not a second one.
    bool mLossReported = false;
    // A connection made after the reported loss is up (connection thread).
    bool mReconnected = false;
};
