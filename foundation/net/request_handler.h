#pragma once
// A connection served one request at a time: what serves its requests (the
// protocol's side, which owns the reader with what was read past a
// request), and the three things that side tells the connection's state
// machine of each request (ServedConnection::serveRequests). The state machine
// decides the rest: when to wait, park, close and cut.
#include <cstdint>
#include <functional>

namespace de::quorvel::nubex {

class RequestReport {
public:
    // The request's first byte is in.
    virtual void requestBegins() = 0;
    // The whole request is in and is served. False when the connection
    // takes no further request: its answer says so.
    virtual bool requestComplete() = 0;
    // Its answer goes out (also one that refuses it before it was all in).
    virtual void answerSent() = 0;

    // A request that must wait for a turn (a lock) may wait with no thread.
    // resumer gives what goes on with the connection once the turn has come
    // (called at most once, from any thread, without blocking: false when
    // the connection can no longer take the turn, then it holds none), or
    // none when the connection cannot wait so: its request then waits on
    // its thread. Once the request is queued for the turn with it, the
    // handler calls suspend, returns from serveRequest at once and touches
    // the connection no more: serveRequest is called again, on whichever
    // thread, when the turn is the request's.
    virtual std::function<bool()> resumer() { return nullptr; }
    virtual void suspend() {}

    // Whether the peer may have gone since the request came in: false only
    // when the connection knows that nothing came from it since its last
    // receive took all there was (a look into its socket would find it
    // there, and costs a system call); true when it cannot tell.
    virtual bool peerMayHaveGone() { return true; }

protected:
    ~RequestReport() = default;
};

class RequestHandler {
public:
    virtual ~RequestHandler() = default;
    // Whether bytes of the next request are read already.
    virtual bool hasBuffered() = 0;
    // Before a parked connection is served again for a report of its
    // bytes: reads what has come without waiting, false when nothing has
    // (the report was of bytes that its last request took), and the
    // connection is parked again. A handler that cannot tell waits.
    virtual bool receiveArrived() { return true; }
    // Waits for a request's first byte, reads the request and answers it,
    // telling the report each step: true when the connection may serve the
    // next. After the report's suspend, the call that follows goes on with
    // the request that waited. A receive that gives kIoStopped after the
    // first byte means the connection cut the request (it stopped coming in
    // for its time-out, or the place went to another's client): the client
    // is told so.
    virtual bool serveRequest(RequestReport& report) = 0;
};

// The time limits of a connection that waits, in milliseconds (-1: none):
// for its first request, for each next one after an answer, and for the
// bytes of a request from its first byte on while none come in.
struct RequestLimits {
    int32_t firstRequestMs = -1;
    int32_t keepAliveMs = -1;
    int32_t requestMs = -1;
};

}  // namespace de::quorvel::nubex
