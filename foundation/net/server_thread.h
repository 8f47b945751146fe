#pragma once
// A connection thread of a thread-per-connection server (TCP or pipe): it
// serves one connection, deletes it when serve returns, marks itself finished
// and wakes the server's undertaker.
#include <atomic>
#include <cstdint>

#include "foundation/base/counting_semaphore.h"
#include "foundation/base/mutex.h"
#include "foundation/base/thread.h"
#include "foundation/net/connection.h"

namespace de::quorvel::nubex {

class ServerThread : public Thread {
public:
    // Owns the connection until the end of run.
    explicit ServerThread(Connection* connection);
    // Deletes the connection of a thread that never ran.
    ~ServerThread() override;

    // serve (exceptions caught and dropped), then the connection is deleted,
    // the thread marked finished and the undertaker woken.
    void run() override;
    virtual void serve() = 0;
    // Ends serve from another thread, usually by stopping the connection.
    virtual void stop() = 0;

    // Calls stop when the thread still holds its connection, under the
    // thread lock: a connection is never stopped after run deleted it.
    void stopIfServing();
    bool isFinished() const;
    // Released once when the thread finishes; set before the thread starts.
    void setUndertakerSemaphore(CountingSemaphore* semaphore);

    // Idle connections. serve marks the thread idle while it waits for its
    // client's next request, and busy again once the whole request is in.
    // The server closes an idle connection (stops it, so that serve ends)
    // when it has been idle for its limit, or when it is the oldest idle
    // one while the server is full. A thread that never marks itself idle
    // is never closed so.
    //
    // Idle from now; closed once idle for limitMs (-1: no limit). A limit
    // wakes the undertaker, which then looks at the thread until it is busy
    // again or closed.
    void awaitRequest(int32_t limitMs);
    // Busy again. False when the connection was closed as idle already:
    // serve then drops it.
    bool requestArrived();
    // How long the thread has been idle (ms), or -1 when it is not.
    int64_t idleFor(uint32_t now);
    // Milliseconds until it has been idle for its limit (0: reached), or -1
    // while it is not idle with a limit.
    int64_t idleLimitIn(uint32_t now);
    // Stops the connection when the thread is still idle (and, with
    // expiredOnly, idle past its limit): true when it did.
    bool closeIfIdle(uint32_t now, bool expiredOnly);
    // True once closeIfIdle stopped it, until the thread finished.
    bool isClosingAsIdle();

protected:
    Connection* getServedConnection() const;

private:
    enum class Activity { busy, idle, closedAsIdle };

    Mutex mLock;
    Connection* mConnection;
    CountingSemaphore* mUndertakerSemaphore;
    std::atomic<bool> mFinished;
    // Guarded by mLock.
    Activity mActivity = Activity::busy;
    uint32_t mIdleSince = 0;
    int32_t mIdleLimitMs = -1;
};

}  // namespace de::quorvel::nubex
