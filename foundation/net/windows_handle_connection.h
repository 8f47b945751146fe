#pragma once
// The Connection over a handle for overlapped I/O: a pipe end (the server
// end of a pipe instance, or the client end that the service's relay opens)
// or a file. On this platform the handle is a file descriptor; a transfer
// waits for it and for the stop event together. Failures of system calls
// are logged through the Logger and give 2; a peer that closes its end gives
// 2 as well.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "foundation/base/logger.h"
#include "foundation/base/non_copyable.h"
#include "foundation/net/connection.h"

class WindowsHandleConnection : public de::quorvel::nubex::Connection, private de::quorvel::nubex::NonCopyable {
public:
    // The logger is not owned. With ownsHandle, close and the destructor
    // close the handle.
    WindowsHandleConnection(Logger* logger, int handle, bool ownsHandle);
    ~WindowsHandleConnection() override;

    int recvSomeOctets(void* buffer, size_t length, size_t& lengthDone, int32_t timeoutMs) override;
    int recvAllOctets(void* buffer, size_t length, size_t& lengthDone, int32_t timeoutMs) override;
    int sendSomeOctets(const void* buffer, size_t length, size_t& lengthDone, int32_t timeoutMs) override;
    int sendAllOctets(const void* buffer, size_t length, size_t& lengthDone, int32_t timeoutMs) override;
    int close() override;
    void stop() override;
    // A pipe's socket only: shutdown(SHUT_WR).
    bool endSending() override;
    // Whether endSending ended the sending side: the peer takes no further
    // request on it.
    bool sendingEnded() const { return mSendingEnded.load(); }
    int pollDescriptor() const override { return mHandle; }

private:
    enum class Direction { kReceive, kSend };

    int init();
    int transferSome(Direction direction, void* buffer, size_t length, size_t& lengthDone, int32_t timeoutMs);
    int transferAll(Direction direction, void* buffer, size_t length, size_t& lengthDone, int32_t timeoutMs);
    int waitSome(Direction direction, void* buffer, size_t length, size_t& lengthDone, int32_t timeoutMs);
    long moveOnce(Direction direction, void* buffer, size_t length);
    void logError(const char* where, const char* call, unsigned long error);

    Logger* mLogger;
    int mHandle;
    bool mOwnsHandle;
    std::mutex mEventLock;  // guards mStopEvent between stop and close
    int mStopEvent;
    std::atomic<bool> mStopped;
    std::atomic<bool> mSendingEnded{false};
};
