#pragma once
// The network transport: every message travels as a USB HID class request
// (wtcp_request.h) over the TCP carrier; a transmit thread sends the queued
// requests one by one and waits for each answer (at most twice the reply
// time-out), sending again after a NAK or a time-out, at most 3 times.
//
// A request that asks for nothing after its answer (neither a confirmation
// nor the pause) hands the next one to the connection thread while it waits:
// a positive answer sends it at once, from the thread that read the answer,
// instead of after a round through the transmit thread. Still one request is
// on its way at a time, in the order queued, with the same bytes.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "paddriver/transport/net/ctcpip.h"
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
    void flushQueue() override;
    int queueSize() override;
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
    // The message after the one in flight, taken off the queue by the
    // transmit thread (under mNextLock).
    struct Next {
        bool held = false;     // taken off the queue
        bool armed = false;    // to be sent on a positive answer
        bool sent = false;     // sent on that answer
        bool dropped = false;  // flushQueue dropped it before it was sent
        int result = AckNone;  // its own answer, until the transmit thread takes it
        WTVTransmitMessage message;
    };

    // The next message to handle: the one held (sent: it went out already),
    // else the queue's front. False when there is none.
    bool takeMessage(WTVTransmitMessage& message, bool& sent);
    // Hands the next message to the connection thread when the one in
    // flight asks for nothing after its answer.
    void armNext(const WTVTransmitMessage& inFlight);
    // Takes the next message back; true when it went out already (so the
    // one in flight was answered positively).
    bool disarmNext();
    // An answer to the request in flight (connection thread).
    void answered(bool nak);
    // Queues the request's bytes on the carrier.
    void transmit(const WTVTransmitMessage& message);

    std::mutex mNextLock;  // before the queue lock, never after it
    Next mNext;
    // The start of a pen report that the last delivery cut (connection thread).
    std::vector<uint8_t> mCutReport;
    // Set while the transport ends: its own disconnect is no error.
    std::atomic<bool> mEnding{false};
    // The loss of the pad was reported and it has not sent anything since
    // (connection thread): a reconnect that a dying pad still accepted and
    // then dropped is the same loss, not a second one.
    bool mLossReported = false;
};
