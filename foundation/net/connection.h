#pragma once
// The library's abstract bidirectional octet connection, and the result codes
// that every I/O operation of the library reports.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "foundation/base/byte_budget.h"

namespace de::quorvel::nubex {

enum IoResult : int {
    kIoSuccess = 0,      // Some: at least one byte (or length 0); All: every byte
    kIoTransient = 1,    // passing failure, the caller may retry
    kIoError = 2,        // a system call failed, not open, no event
    kIoBadArgument = 3,  // bad argument or buffer too small
    kIoTimeout = 4,      // the time-out passed first
    kIoPeerClosed = 5,   // the peer closed or reset the connection
    kIoStopped = 6,      // stop() aborted the operation, or the server was stopped
};

// Every transfer takes the buffer, its length, lengthDone (the count of bytes
// actually moved, on every path) and a time-out in milliseconds (-1: none).
// A transfer of length 0 gives 0 at once. The Some variants move what can be
// moved after one wait; the All variants loop until the whole length is done,
// their time-out counting from the start of the operation.
class Connection {
public:
    virtual ~Connection() = default;

    virtual int recvSomeOctets(void* buffer, size_t length, size_t& lengthDone, int32_t timeoutMs) = 0;
    virtual int recvAllOctets(void* buffer, size_t length, size_t& lengthDone, int32_t timeoutMs) = 0;
    virtual int sendSomeOctets(const void* buffer, size_t length, size_t& lengthDone, int32_t timeoutMs) = 0;
    virtual int sendAllOctets(const void* buffer, size_t length, size_t& lengthDone, int32_t timeoutMs) = 0;
    // Releases the socket or handle; gives 0.
    virtual int close() = 0;
    // Closes after the last answer, so that every byte sent reaches the
    // peer also when bytes of the peer's are unread (a close with them
    // would reset the connection, and what was sent and not yet delivered
    // would be dropped): within bounds, the connection waits for the peer
    // to close first. Connections that need no such care just close.
    virtual void lingeringClose() { close(); }
    // Any thread: the operation waiting now, and every later wait, give 6.
    virtual void stop() = 0;
    // Any thread: a receive that would have to wait for bytes gives 6, the
    // one waiting now and every later one; bytes that have arrived already
    // are still received, and sends go on. A server closes a connection so
    // that a request already in is still answered. Connections that cannot
    // stop one direction alone stop as stop does.
    virtual void stopReceiving() { stop(); }
    // Any thread, while no send runs: ends the sending side, so that the
    // peer reads the end of the data after all that was sent, while
    // receiving goes on; later sends fail. True when it did; a connection
    // that cannot end one direction alone changes nothing and gives false.
    virtual bool endSending() { return false; }
    // The descriptor that another thread may poll, without reading, to see
    // the peer hang up while this connection waits for nothing; -1 when the
    // connection has none.
    virtual int pollDescriptor() const { return -1; }
    // Any thread: the octets received so far, for a watcher that tells a
    // request that keeps coming in from one that stopped; 0 for a
    // connection that does not count them.
    virtual uint64_t receivedOctets() const { return 0; }
    // Any thread: whether bytes have arrived that no receive has taken yet
    // (a request that waits for the server, not for its client); false for
    // a connection that cannot tell.
    virtual bool hasUnreadInput() const { return false; }
    // The receiving thread: whether its last receive took all that had
    // arrived (it got fewer bytes than it asked for, or none had come), so
    // that only bytes that come later wait; false for a connection that
    // cannot tell.
    virtual bool receivedToTheEnd() const { return false; }

    // The budget of the party at the other end, to which what is kept for
    // it (bodies, parsed requests, answers not yet sent) is charged; none:
    // nothing is counted. Set before the connection is served.
    void setByteBudget(std::shared_ptr<ByteBudget> budget) { mByteBudget = std::move(budget); }
    const std::shared_ptr<ByteBudget>& byteBudget() const { return mByteBudget; }

private:
    std::shared_ptr<ByteBudget> mByteBudget;
};

}  // namespace de::quorvel::nubex
