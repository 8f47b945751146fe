#pragma once
// One connection of a server (TCP or pipe) and what serves it: a thread of
// its own, started for it, that serves it whole (serve); or run (run) by a
// thread of its pool's serving set, its requests served one at a time
// (serveRequests) by whichever serving thread has its next request, with no
// thread while it waits parked, or while its request waits suspended for a
// turn (resumer). It deletes the connection when it ends,
// marks itself finished and tells its pool, whose undertaker reaps it.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "foundation/base/mutex.h"
#include "foundation/base/thread.h"
#include "foundation/net/connection.h"
#include "foundation/net/connection_table.h"
#include "foundation/net/request_handler.h"

namespace de::quorvel::nubex {

class ServerThreadPool;

class ServedConnection : public Thread, public RequestReport {
public:
    // Owns the connection until the end of run.
    explicit ServedConnection(Connection* connection);
    // Deletes the connection of one that never ran.
    ~ServedConnection() override;

    // serve (exceptions caught and dropped), then the connection is parked
    // or deleted, marked finished and its pool told.
    void run() override;
    virtual void serve() = 0;
    // Ends serve from another thread, usually by stopping the connection.
    virtual void stop() = 0;

    // The user who made its connection, as the server's admission policy
    // knows him (asked once, on the accepting thread, before it gets a
    // place at the bound: AdmissionPolicy). 0 here: all one user.
    virtual uint32_t user() const { return 0; }

    // Calls stop when it still holds its connection, under its lock: a
    // connection is never stopped after run deleted it.
    void stopIfServing();
    bool isFinished() const;
    // The pool that reaps it and watches it while idle; set before it runs
    // (none: never closed as idle).
    void setPool(ServerThreadPool* pool);

    // True once the pool closed its connection, while it is not (or no
    // longer) served.
    bool isClosingAsIdle();

    // The report of serveRequests' handler: the connection's state
    // (ConnectionTable) follows it.
    void requestBegins() override;
    bool requestComplete() override;
    void answerSent() override;
    // A request that waits for a turn with no thread: the connection is
    // neither parked nor served meanwhile, and once the turn has come (and
    // the thread that suspended it has let go of it) the pool serves it
    // again (ServerThreadPool::resume), its handler going on with the
    // request. Without a pool the request waits on its thread.
    std::function<bool()> resumer() override;
    void suspend() override;
    // Once watched in the pool's readiness set: anything that comes (its
    // end too) is reported, so that no report since its last receive, which
    // took all there was, tells that it has not gone.
    bool peerMayHaveGone() override;

protected:
    Connection* getServedConnection() const;
    // For serve: the connection's loop, which serves its requests one at a
    // time with the handler (owned from now on, deleted before the
    // connection) until one of them ends it. Before each request the
    // connection waits (ConnectionTable: idle, within limits.firstRequestMs,
    // then limits.keepAliveMs). With nothing buffered it is parked: it
    // waits with no thread in the pool's readiness set, serveRequests
    // returns and touches it no more, and when bytes arrive (or are there
    // already) a pool thread goes on with the loop (the handler keeps its
    // state). A thread serves it a share of its requests in a row (as
    // many as come, up to ServerThreadPool::kRequestsInARow or for
    // kServingSlice); then, with its next request in hand (read already,
    // or come meanwhile), it is put behind the other ready connections, and
    // whichever serving thread takes it goes on with it: one connection's
    // pipelined requests never keep a thread from the others' requests.
    // From a request's first byte it is receiving, cut once
    // limits.requestMs pass with no byte read; then busy, writing, and
    // waiting again. The pool closes it at its limits, or for a new client
    // at the bound: it stops receiving (Connection::stopReceiving); a
    // request in hand is still answered, and the connection takes no
    // further one. A connection whose handler ends it after an answer
    // closes lingering (Connection::lingeringClose), holding its place
    // meanwhile: the answer reaches the client also when bytes of the
    // client's are unread. Without a pool the requests are just served in
    // turn.
    void serveRequests(std::unique_ptr<RequestHandler> handler, const RequestLimits& limits);

private:
    friend class ServerThreadPool;  // places it within the bound, parks and resumes it

    // run, and the pool's resumption of a parked connection: serve, or
    // the loop of serveRequests at its request; then the connection is
    // parked, put behind the other ready connections once its share of the
    // thread is used, or ended (finish).
    void serveAndEnd(bool resumed);
    // The wait before a request: false when the connection is to be parked,
    // or put behind the others with its next request in hand.
    bool awaitRequest();
    // Whether this thread has served it its share in a row (a request
    // count or a time, ServerThreadPool::kRequestsInARow and kServingSlice)
    // since it took it.
    bool shareUsed() const;
    // Its handler's receiveArrived: what has come is read, without a wait.
    bool receiveArrived() { return !mHandler || mHandler->receiveArrived(); }
    // The limit of that wait: before the first request, or between two.
    int32_t waitLimitMs() const;
    // The loop of serveRequests from its wait, or from its request.
    void serveRequestsFrom(bool resumed);
    // The end of run: the connection is deleted, the thread marked finished
    // and its pool told.
    void finish();

    Mutex mLock;  // guards mConnection against stopIfServing
    Connection* mConnection;
    ServerThreadPool* mPool;
    std::atomic<bool> mFinished;
    ConnectionTable::Entry mRecord;  // the pool's record of it while it serves
    std::unique_ptr<RequestHandler> mHandler;  // serveRequests'
    RequestLimits mLimits;
    // What serve returned for, its connection left with no thread: parked
    // until bytes come, suspended until its request's turn comes, or its
    // share used with its next request in hand.
    enum class LeftFor { nothing, bytes, turn, share };
    LeftFor mLeftFor = LeftFor::nothing;
    // The share of the thread that serves it now: the requests served since
    // it took it, and when its time is up.
    uint32_t mShareServed = 0;
    std::chrono::steady_clock::time_point mShareEnds;
    uint64_t mClaim = 0;  // its token in the pool's readiness set, from its first park (0: none)
    // A report told its peer's end: one it was claimed for, or one its
    // thread was told of while it had it (ServerThreadPool::parkClaim).
    bool mPeerEnded = false;
    // Its thread's: an answer went out since its last wait for a request,
    // and (its handler ended it then) it closes lingering
    // (Connection::lingeringClose).
    bool mAnswerWent = false;
    bool mClosesAfterAnswer = false;
    // The two that must happen before a suspended connection goes on: its
    // turn came, and the thread that suspended it let go of it. The last
    // hands it to the pool.
    std::atomic<int> mResumeParties{0};
    // Under the pool's loop lock: what it is ready for while it waits for a
    // serving thread.
    enum class ReadyFor { bytes, turn, start, more };
    ReadyFor mReadyFor = ReadyFor::bytes;
};

}  // namespace de::quorvel::nubex
