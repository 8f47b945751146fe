#pragma once
// The Connection over a TCP socket. The socket works non-blocking: an
// operation tries the socket call and, when it would block, waits for the
// socket together with the connection's stop event.
//
// Direct mode (the default): the calling thread makes the socket calls.
// Pump mode (enableThreads): the connection's own pump thread makes every socket
// call for requests that callers queue, so one thread may receive while
// another sends on the same connection.
//
// Failures are reported by result code; the text goes to the log hook.
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "foundation/base/non_copyable.h"
#include "foundation/net/connection.h"
#include "platform/net/socket.h"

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
    // The stack size of the pump thread started later.
    void setStackSize(size_t stackSize);
    // Switches to pump mode: 0 (also when it runs already), 2 when not open
    // or the thread cannot start.
    int enableThreads();

    // Connects to host:service (a port number or service name), resolved
    // for IPv4 or, with anyFamily, any family; the first address found is
    // tried, waiting at most timeoutMs (-1: no limit). 0 connected; 1 worth
    // retrying (refused or unreachable at once, resolution to try again);
    // 2 error (also when connected already); 3 a null host or service or a
    // time-out below -1; 4 time-out; 6 stopped. On failure the connection
    // has no socket and getOpSysError tells the system's error.
    int connectTo(const char* host, const char* service, bool anyFamily, int32_t timeoutMs);
    // Without a socket false. In pump mode true; else whether the peer has
    // not closed (a byte waiting, or nothing to read yet).
    bool isOpen();
    // Blocking or non-blocking socket calls (the next transfer turns the
    // socket non-blocking again): 0, or 2 without a socket or in pump mode.
    int setBlocking(bool blocking);
    // The socket: 0, or 2 without one. With detach the connection stops its
    // pump and forgets the socket without closing it; the caller owns it.
    int get(harvox::platform::SocketHandle& socket, bool detach);
    // The system's error number of the last failed call (0 when the
    // failure was not the system's).
    int getOpSysError() const;
    // The numeric text of 4 (IPv4) or 16 (IPv6) address bytes, valid until
    // the next call; null for another length or when it cannot be made.
    const char* addressToString(const unsigned char* address, int length);

    int recvSomeOctets(void* buffer, size_t length, size_t& lengthDone, int32_t timeoutMs) override;
    int recvAllOctets(void* buffer, size_t length, size_t& lengthDone, int32_t timeoutMs) override;
    int sendSomeOctets(const void* buffer, size_t length, size_t& lengthDone, int32_t timeoutMs) override;
    int sendAllOctets(const void* buffer, size_t length, size_t& lengthDone, int32_t timeoutMs) override;
    int close() override;
    // Shuts the sending side (the peer reads the end after the answer),
    // reads and drops what the peer still sends until it closes, for at
    // most kLingerMs in all, kLingerWaitMs for each wait and kLingerBytes,
    // then closes. Once stopped, or in pump mode, it closes at once; once
    // receiving stopped (stopReceiving), only what has come is read. Its
    // waits beyond a moment are BlockingWork, as every wait for the peer.
    void lingeringClose() override;
    static constexpr int32_t kLingerMs = 3000;
    static constexpr int32_t kLingerWaitMs = 1000;
    static constexpr size_t kLingerBytes = 16 * 1024 * 1024;
    // Remembered: the operation waiting now and every later transfer give 6,
    // also when no operation has started yet.
    void stop() override;
    // Remembered as well; in pump mode it stops as stop does.
    void stopReceiving() override;
    int pollDescriptor() const override;
    uint64_t receivedOctets() const override;
    bool hasUnreadInput() const override;
    bool receivedToTheEnd() const override;

    // The address bytes (capacity in length, 4 or 16 used), the port and
    // the family. 0; 2 not open, failed or another family; 3 too small.
    // Asked of the system once per connected socket: they do not change.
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
    std::atomic<uint64_t> mReceived{0};
};

}  // namespace de::quorvel::nubex
