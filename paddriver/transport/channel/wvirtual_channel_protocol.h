#pragma once
// The transport to a pad at the remote client of a remote session: the
// static virtual channel "KVRvc1" to the client plug-in, which opens the
// pad there and relays its reports. Every write is one packet, its first
// byte the type:
//   server -> client: 00 cmd (0 NOP, 1 START_ACCESS, 2 STOP_ACCESS,
//                     3 STATUS), 01 GET FEATURE request, 02 SET FEATURE
//                     report, FF fragment of a longer 01 or 02 message;
//   client -> server: 00 01 ok, 00 02 01, 00 03 status blocks, 01 feature
//                     report, 02 id ok, 03 input report.
// A message of L bytes with the largest packet P leaves as fragments of
// P - 1 bytes while at least P remain, then one packet of its own type.
//
// start() opens the channel and starts reading it before it sends
// anything, sends NOP and takes the client's lock (one client machine
// serves one session at a time; on a byte stream the lock first, so that a
// server end that cannot have the pad sends nothing into the frames of the
// one that has it), on a channel that is a byte stream (xrdp's) agrees on
// FRAMING (asked until answered, at most 10 s; from the answer on both ends
// frame every packet), asks for access and the client's status, and then
// the transport is ready. Answers reach the listener on the read thread;
// nothing waits for them here. Where the handshake stands is one state
// (channel_handshake.h).
#include <memory>
#include <string>

#include "paddriver/transport/wprotocol.h"

class WVirtualChannelProtocol : public WProtocol {
public:
    explicit WVirtualChannelProtocol(WProtocolListener* listener);
    // Sends STOP_ACCESS when access was asked for, ends the read thread and
    // closes the channel.
    ~WVirtualChannelProtocol() override;

    void start() override;
    bool isConnected() override;
    void flushQueue() override {}
    void sendMessage(const uint8_t* data, int length, int flags) override;
    int getTransportType() override { return TransportNetwork; }
    // "VirtualChannel", 0.
    int getPortName(std::string& name) override;
    // Empty, -1.
    int getInterfacePath(std::string& path) override;
    int queueSize() override { return 0; }
    void beginAcquisition() override {}
    void endAcquisition() override {}

    class Impl;

private:
    std::unique_ptr<Impl> mImpl;
};
