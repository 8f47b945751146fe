#pragma once
// The capture HTTP/JSON API of the process: one object serves every
// connection (TCP front end or worker pipe) and holds the state that the
// requests of different connections share.
#include <cstdint>
#include <string>

#include "connector/common/logger.h"
#include "foundation/base/non_copyable.h"
#include "foundation/net/connection.h"

class CaptureDevices;
class Forwarder;

// How long a stopping server lets a running capture write its end (the
// "stopped" event and the end of its stream) before its connections are cut.
// A page that reads nothing holds the stop that long at most.
constexpr int kCaptureEndMs = 1500;

// The connection's side of the requests on it: when it waits idle.
class RequestWatch {
public:
    virtual ~RequestWatch() = default;
    // The connection waits for a request: its first one, or the next one
    // after an answer; buffered: bytes of it are read already. False: the
    // connection waits elsewhere (with no thread) and is served anew, from
    // serveConnection, once bytes arrive; serveConnection returns at once.
    virtual bool awaitingRequest(bool buffered) = 0;
    // The request's first byte is in.
    virtual void requestStarted() = 0;
    // The whole request (head and body) has been read; it is served. False
    // when the connection takes no further one: its answer says so.
    virtual bool requestRead() = 0;
    // After a read of the request failed: whether the connection cut it
    // (it stopped coming in for the request time-out); the client is told
    // so before the close.
    virtual bool requestCut() = 0;
};

class CaptureServer : private de::quorvel::nubex::NonCopyable {
public:
    struct Impl;

    // The device list is not owned; it must outlive the server.
    CaptureServer(Logger* logger, CaptureDevices* devices, bool verbose);
    ~CaptureServer();

    // Applies the server keys; called once, before serving starts.
    bool configure(const char* text, std::string* errorText);
    // The configured "forward" session (-1 when not set).
    int getForward() const;
    // The configured bound of connections served at once; 0 for none set.
    int getMaxConnections() const;
    // The configured limits of an idle TCP connection, in milliseconds (-1:
    // none): before its first request, and between requests.
    int32_t getRequestTimeoutMs() const;
    int32_t getKeepAliveTimeoutMs() const;
    // Serves the connection's requests one after the other, each answered
    // before the next is read, until the connection is to be dropped, or,
    // with nothing buffered, until the watch has it wait elsewhere.
    // Bytes read past the end of one request are the start of the next
    // (pipelined requests, also behind a streamed capture). forwarder: the
    // routing part of a TCP connection thread, null for pipe clients.
    // watch, when given, hears when the connection waits for a request and
    // when the whole request is in.
    void serveConnection(de::quorvel::nubex::Connection& connection, Forwarder* forwarder,
                         RequestWatch* watch = nullptr);
    // Serves one request, for a connection that carries one (a file): true
    // when the connection could serve another. Bytes after it are not read.
    bool handleConnection(de::quorvel::nubex::Connection& connection, Forwarder* forwarder);
    // Ends a running capture ("stopped") and the session.
    void stop();
    // Asks a running capture to end with "stopped" and waits, at most
    // timeoutMs, until its stream has ended (its listener is gone); false
    // when it did not end in time.
    bool endCapture(int timeoutMs);
    void setSessionWorkerFlag(bool sessionWorker);

private:
    Impl* mImpl;
};
