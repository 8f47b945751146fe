#pragma once
// The UDP socket of the network pad search. A worker thread of its own
// waits on the socket and on a wake-up event, sends the bytes that callers
// queue as datagrams of at most 1023 bytes, reads the datagrams that arrive
// and reports them, the completed sends and the socket's state through
// virtual callbacks on the worker thread.
//
// A socket for a broadcast address binds to the address (the local
// interface of a subnet entry) and sends to the subnet's broadcast address;
// any other socket is connected to its address. An ICMP error that reaches
// a connected socket is taken from SO_ERROR and logged; the worker goes on.
//
// A class that overrides the callbacks calls close() in its destructor, so
// that no callback runs while its own members go.
#include <cstdint>
#include <string>

#include "foundation/base/non_copyable.h"
#include "paddriver/transport/net/ip_address.h"

class CUdpIp : private de::quorvel::nubex::NonCopyable {
public:
    // The states of CTcpIp.
    enum State { Undefined = 0, Waiting = 1, Connected = 2, Disconnected = 3, Error = 5 };

    CUdpIp();
    virtual ~CUdpIp();

    // One datagram that arrived.
    virtual void received(const uint8_t* data, int length);
    // One datagram that left.
    virtual void transmitted(const uint8_t* data, int length);
    virtual void statusChanged(int state);

    // Opens the socket for the address (closing one open before): 0,
    // kNameNotYetKnown when name resolution failed for the moment,
    // kSocketFailed on any other failure (padvocab's statuses).
    int connectTo(const IpAdress& address);
    // Queues bytes for sending: 0, or kOutOfMemory when the queue cannot grow.
    int transmit(const uint8_t* data, int length);
    int getState() const;
    // Waits until the socket is past "Waiting" (connected or failed), at most
    // timeoutMs (below 0: without limit), and returns the state then.
    int settledState(int timeoutMs);
    const IpAdress& getAddress() const;
    // The numeric host that sent the datagram being reported; valid during
    // received() on the worker thread.
    std::string getSender() const;
    // Stops the worker and closes the socket.
    void close();

    class Impl;

private:
    Impl* mImpl;
};
