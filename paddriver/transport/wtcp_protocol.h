#pragma once
// The network transport: every message travels as a USB HID class request
// (wtcp_request.h) over the TCP carrier; a transmit thread sends the queued
// requests one by one and waits for each answer (at most twice the reply
// time-out), sending again after a NAK or a time-out, at most 3 times.
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "paddriver/transport/ctcpip.h"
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
    // The start of a pen report that the last delivery cut (connection thread).
    std::vector<uint8_t> mCutReport;
    // Set while the transport ends: its own disconnect is no error.
    std::atomic<bool> mEnding{false};
    // The loss of the pad was reported and it has not sent anything since
    // (connection thread): a reconnect that a dying pad still accepted and
    // then dropped is the same loss, not a second one.
    bool mLossReported = false;
};
