#pragma once
// Buffered reading from a Connection, byte by byte or a buffer's worth at a
// time. Each receive from the connection is bounded by the trickle time-out;
// the time a whole message takes is not. The buffer is held only while it
// holds bytes: it is made for a receive and given back once its last byte
// is taken, so that a connection waiting for its next message holds none.
#include <cstddef>
#include <cstdint>

#include "foundation/base/non_copyable.h"
#include "foundation/net/buffer_storage.h"
#include "foundation/net/connection.h"

namespace de::quorvel::nubex {

class BufferInputConnection : private NonCopyable {
public:
    // The connection is not owned and must outlive the wrapper. A bufferSize
    // of 0 throws InvalidArgument.
    BufferInputConnection(Connection& connection, size_t bufferSize);
    virtual ~BufferInputConnection();

    // The next byte (0 to 255), or the negated result code of the failed
    // receive (-2, -4, -5, -6...). Bytes that came with a time-out stay
    // buffered for the next call.
    int recvOctet();
    // Waits as recvOctet does until a byte is buffered, and takes none:
    // kIoSuccess, or the result code of the failed receive.
    int awaitOctet();
    // Whether bytes are buffered (received and not yet taken).
    bool hasBuffered() const { return mReadPosition != mDataEnd; }
    // The bytes buffered now (after awaitOctet, at least one), which stay
    // buffered until taken: a reader looks through them at once instead
    // of taking them one at a time.
    const unsigned char* buffered(size_t* count) const
    {
        *count = mDataEnd - mReadPosition;
        return mBuffer.get() + mReadPosition;
    }
    // Takes count of the bytes buffered (no more than there are).
    void take(size_t count);
    // With nothing buffered, receives what has come without waiting: false
    // when nothing has. True when bytes are buffered now, or the receive
    // failed (the peer's close among its failures: the next receive tells).
    bool receiveArrived();
    // The bytes of buffer held now: the buffer size while bytes are
    // buffered (or a receive is under way), else 0.
    size_t heldStorage() const { return mBuffer ? mBufferSize : 0; }
    // At most one receive: what is buffered, else (nothing buffered and at
    // least a buffer's worth wanted) what one receive puts straight into
    // buffer, else at most one buffer's worth. Callers loop.
    int recvOctets(void* buffer, size_t length, size_t& lengthDone);
    // The result code of the receive that failed last; kIoSuccess while none
    // did. kIoStopped: the connection stopped receiving (a server cut it).
    int lastFailure() const { return mLastFailure; }
    // Milliseconds per receive, -1 for no limit; below -1 throws.
    void setTrickleTimeout(int32_t timeoutMs);

private:
    // One receive, waiting at most timeoutMs (0: not at all).
    int fill(int32_t timeoutMs);
    // Once the last buffered byte is taken: the buffer goes.
    void giveBack();

    Connection& mConnection;
    const size_t mBufferSize;
    int32_t mTrickleTimeout;
    BufferBlock mBuffer;
    size_t mReadPosition;
    size_t mDataEnd;
    int mLastFailure = kIoSuccess;
};

}  // namespace de::quorvel::nubex
