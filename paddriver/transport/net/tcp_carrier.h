#pragma once
// The TCP carrier of the network pads: a connection thread connects to the
// pad, reads what arrives, sends what callers queue, reports idleness
// ("Alive"), reconnects after a hard error and passes everything on through
// virtual callbacks, all on the connection thread.
//
// The thread waits (poll) on the socket and on a wake event at once: it
// wakes the moment bytes arrive, the socket has room for bytes still
// queued, a caller queues bytes, asks for a capture change or a stop, or
// the "Alive" report is due, and costs nothing while none of that happens.
// A failed first connect ends in "Error"; after a hard error while
// connected the state is "Disconnected" and the thread reconnects, every
// 10 ms while the pad stays away. Bytes not sent when the connection was
// lost, or queued while there was none, are dropped: they were meant for
// the pad that went.
//
// The thread starts with start(), not in the constructor: a class that
// overrides the callbacks calls start() once it is fully constructed, so
// that every report (also a quick "Error") reaches its overrides, and
// stop() in its destructor, so that no callback runs while its own members
// go.
#include <cstdint>

#include "foundation/base/non_copyable.h"
#include "foundation/net/tcp_connection.h"
#include "paddriver/transport/net/ip_address.h"

// TCPConnection with its log output switched off.
class CTcpConnection : public de::quorvel::nubex::TCPConnection {
public:
    void log(const char* text) override;
};

class CTcpIp : private de::quorvel::nubex::NonCopyable {
public:
    enum State { Undefined = 0, Waiting = 1, Connected = 2, Disconnected = 3, Alive = 4, Error = 5 };

    // Keeps the address and the connect time-out; starts nothing.
    CTcpIp(const IpAdress& address, int connectTimeoutMs);
    virtual ~CTcpIp();

    virtual void received(const uint8_t* data, int size);
    virtual void transmitted(const uint8_t* data, int size);
    virtual void statusChanged(int state);
    virtual void acquisitionStarted();
    virtual void acquisitionStopped();

    int getState() const;
    // Waits until the connection thread is past "Waiting" (its first connect
    // succeeded or failed) and returns the state then.
    int settledState();
    const IpAdress& getAddress() const;
    // Idle time after which "Alive" is reported; 0 switches it off.
    void setAliveInterval(int milliseconds);
    // Queues bytes for sending: 0, or -1 when the buffer cannot grow.
    int trBuffered(const uint8_t* data, unsigned length);
    void beginAcquisition();
    void endAcquisition();
    // Starts the connection thread (stopping one that runs) and returns once
    // it runs or has ended.
    void start();
    // Ends the connection thread (an ongoing connect is cut short).
    void stop();

    // "Undefined", "Waiting", "Connected", "Disconnected", "Alive", "Error",
    // else "Unknown state".
    static const char* stateName(int state);

    class Impl;

private:
    Impl* mImpl;
};
