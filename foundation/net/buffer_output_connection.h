#pragma once
// Buffered writing to a Connection: bytes go out when the buffer is full, the
// rest with flush. Each send is bounded by the trickle time-out. Destroying
// the wrapper does not send pending bytes. The buffer is held only while
// bytes are pending: it is made for the first byte appended and given back
// by the flush that sends the last, so that a connection between messages
// holds none.
#include <cstddef>
#include <cstdint>

#include "foundation/base/non_copyable.h"
#include "foundation/net/buffer_storage.h"
#include "foundation/net/connection.h"

namespace de::quorvel::nubex {

class BufferOutputConnection : private NonCopyable {
public:
    // The connection is not owned and must outlive the wrapper. A bufferSize
    // of 0 throws InvalidArgument.
    BufferOutputConnection(Connection& connection, size_t bufferSize);
    virtual ~BufferOutputConnection();

    // Appends the data, sending full buffers on the way. On failure the
    // bytes appended so far stay pending. Data that does not fit in the
    // buffer waits for the client to take it: while it does, it counts
    // toward the connection's budget (Connection::byteBudget), never
    // refused (it is made already), so that the party's next charges are.
    int sendOctets(const void* data, size_t length);
    // Sends the pending bytes: all of them, or what one send takes.
    int flush(bool all);
    // Milliseconds per send, -1 for no limit; below -1 throws.
    void setTrickleTimeout(int32_t timeoutMs);
    // The bytes of buffer held now: the buffer size from the first byte
    // appended until a flush leaves none pending, else 0.
    size_t heldStorage() const { return mBuffer ? mBufferSize : 0; }

private:
    // Hands the pending bytes to the connection and drops what it took.
    int sendPending(bool all);

    Connection& mConnection;
    const size_t mBufferSize;
    int32_t mTrickleTimeout;
    BufferBlock mBuffer;
    size_t mReadPosition;  // start of the pending bytes
    size_t mDataEnd;       // their end
};

}  // namespace de::quorvel::nubex
