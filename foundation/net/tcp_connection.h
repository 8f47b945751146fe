#pragma once
// The Connection over a TCP socket. The socket works non-blocking: an
// operation tries the socket call and, when it would block, waits for the
// socket together with the connection's stop event.
//
// Direct mode (the default): the calling thread makes the socket calls.
// Pump mode (startPump): the connection's own pump thread makes every socket
// call for requests that callers queue, so one thread may receive while
// another sends on the same connection.
//
// Failures are reported by result code; the text goes to the log hook.
#include <cstddef>
#include <cstdint>

#include "foundation/base/non_copyable.h"
#include "foundation/net/connection.h"
#include "platform/socket.h"

namespace de::quorvel::nubex {

class TCPConnection : public Connection, private NonCopyable {
public:
    // Unconnected: no socket, the pump stopped.
    TCPConnection();
    ~TCPConnection() override;

    // Prepares the process for sockets; 0, or 2 on failure. Call once
    // before any socket is used.
    static int initWinSock();

    // Adopts a connected socket, which the connection then owns and closes.
    // 3 when it has a socket already or the argument is not a socket.
    int setSocket(harvox::platform::SocketHandle socket);
    void setPumpStackSize(size_t stackSize);
    // Switches to pump mode: 0, 2 when not open or the thread cannot start.
    int startPump();

    int recvSomeOctets(void* buffer, size_t length, size_t& lengthDone, int32_t timeoutMs) override;
    int recvAllOctets(void* buffer, size_t length, size_t& lengthDone, int32_t timeoutMs) override;
    int sendSomeOctets(const void* buffer, size_t length, size_t& lengthDone, int32_t timeoutMs) override;
    int sendAllOctets(const void* buffer, size_t length, size_t& lengthDone, int32_t timeoutMs) override;
    int close() override;
    // Remembered: the operation waiting now and every later transfer give 6,
    // also when no operation has started yet.
    void stop() override;

    // The address bytes (capacity in length, 4 or 16 used), the port and
    // the family. 0; 2 not open, failed or another family; 3 too small.
    int getLocalAddress(unsigned char* address, int& length, unsigned& port, bool& isIPv6);
    int getPeerAddress(unsigned char* address, int& length, unsigned& port, bool& isIPv6);
    // TCP_NODELAY: 0; 1 when refused; 2 when not open.
    int setNoDelay(bool on);
    // In pump mode: 0 while the peer has not closed, else 5.
    int checkPeer();

    // The log hook: does nothing here; subclasses take the texts. In pump
    // mode the pump thread calls it too: a subclass whose log uses its own
    // members calls close() in its destructor, before they go.
    virtual void log(const char* text);

    class Impl;

private:
    Impl* mImpl;
};

}  // namespace de::quorvel::nubex
