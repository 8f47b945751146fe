#pragma once
// A connection thread of a thread-per-connection server (TCP or pipe): it
// serves one connection, deletes it when serve returns, marks itself finished
// and tells its pool, whose undertaker reaps it.
#include <atomic>
#include <cstdint>

#include "foundation/base/mutex.h"
#include "foundation/base/thread.h"
#include "foundation/net/connection.h"
#include "foundation/net/idle_connections.h"

namespace de::quorvel::nubex {

class ServerThreadPool;

class ServerThread : public Thread {
public:
    // Owns the connection until the end of run.
    explicit ServerThread(Connection* connection);
    // Deletes the connection of a thread that never ran.
    ~ServerThread() override;

    // serve (exceptions caught and dropped), then the connection is deleted,
    // the thread marked finished and its pool told.
    void run() override;
    virtual void serve() = 0;
    // Ends serve from another thread, usually by stopping the connection.
    virtual void stop() = 0;

    // The user who made its connection, as the server's admission policy
    // knows him (asked once, on the accepting thread, before it gets a
    // place at the bound: AdmissionPolicy). 0 here: all one user.
    virtual uint32_t user() const { return 0; }

    // Calls stop when the thread still holds its connection, under the
    // thread lock: a connection is never stopped after run deleted it.
    void stopIfServing();
    bool isFinished() const;
    // The pool that reaps it and watches it while idle; set before the
    // thread starts (none: never closed as idle).
    void setPool(ServerThreadPool* pool);

    // The connection's states (IdleConnections). serve marks the thread
    // idle while it waits for its client's next request, receiving from
    // the request's first byte, and busy again once the whole request is
    // in. The pool closes an idle connection when it has waited for its
    // limit, a receiving one when the request's time-out passed with no
    // byte read, and either, or a busy one, when a new client needs its
    // place at the bound (IdleConnections): the connection stops receiving
    // (Connection::stopReceiving), which ends the wait. A request that was
    // in already is still served; the connection takes no further one.
    //
    // Idle from now; closed once idle for limitMs (-1: no limit). True:
    // serve goes on waiting for the request (bytes are buffered or waiting
    // already, or the pool parks nothing). False: the connection waits with
    // no thread (parked in the pool's readiness set); serve returns at once
    // and touches the connection no more. When bytes arrive, the pool calls
    // run again on one of its threads, and serve starts anew on the same
    // connection (nothing was buffered); at the limit, or for a new client
    // at the bound, the pool ends it without serve.
    bool awaitRequest(int32_t limitMs, bool buffered);
    // A request has begun to come in: cut once limitMs pass with no byte
    // read (-1: never). False when the connection was closed meanwhile.
    bool requestComingIn(int32_t limitMs);
    // Busy again; the request is served in any case. False when the
    // connection was closed meanwhile: it takes no further request.
    bool requestArrived();
    // True once the pool closed it as idle, until it is back from the wait.
    bool isClosingAsIdle();
    // True once the pool cut its request that was coming in: its client is
    // told before the close.
    bool wasCut();

protected:
    Connection* getServedConnection() const;

private:
    friend class ServerThreadPool;  // places it within the bound, parks and resumes it

    // The end of run: the connection is deleted, the thread marked finished
    // and its pool told.
    void finish();

    Mutex mLock;  // guards mConnection against stopIfServing
    Connection* mConnection;
    ServerThreadPool* mPool;
    std::atomic<bool> mFinished;
    IdleConnections::Entry mIdle;  // the pool's record of it while it serves
    bool mParking = false;  // serve returned to park the connection
    bool mWatched = false;  // its descriptor was in the pool's readiness set
    bool mResumed = false;  // run again as bytes came in for it, parked
};

}  // namespace de::quorvel::nubex
