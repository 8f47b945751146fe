#pragma once
// The capture HTTP/JSON API of the process: one object serves every
// connection (TCP front end or worker pipe) and holds the state that the
// requests of different connections share.
#include <cstdint>
#include <memory>
#include <string>

#include "connector/common/logger.h"
#include "foundation/base/non_copyable.h"
#include "foundation/net/connection.h"
#include "foundation/net/request_handler.h"

class CaptureDevices;
class Forwarder;

// How long a stopping server lets a running capture write its answer (the
// "stopped" event and the end of its stream, or the error answer of one
// whose stream had not begun) before its connections are cut. On a busy
// machine its end takes many seconds (its dialog's picture is made and sent
// to the pad first: over 15 s for the service at nice 15 beside eight busy
// processes on its two processors), and a page that reads nothing holds
// each write for "send-timeout" seconds (5 by default). A stop waits this
// long at most.
constexpr int kCaptureAnswerMs = 60000;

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
    // The bytes that one user's requests may make the service hold at once
    // ("memory-per-user").
    size_t getMemoryPerUser() const;
    // The configured limits of a TCP connection that waits: before its
    // first request ("request-timeout"), between requests
    // ("keep-alive-timeout"), and while a request's bytes stop coming in
    // ("request-timeout").
    de::quorvel::nubex::RequestLimits getRequestLimits() const;
    // What serves the connection's requests one at a time, for a server that
    // runs the connection's loop (ServedConnection::serveRequests): one reader
    // for all of them, so that bytes read past the end of one request are
    // the start of the next (pipelined requests, also behind a streamed
    // capture). forwarder: the routing part of a TCP connection, null for
    // pipe clients. The connection and the forwarder must outlive it.
    std::unique_ptr<de::quorvel::nubex::RequestHandler> openConnection(de::quorvel::nubex::Connection& connection,
                                                                       Forwarder* forwarder);
    // Serves the connection's requests one after the other on this thread,
    // as openConnection's handler does, until the connection is to be
    // dropped.
    void serveConnection(de::quorvel::nubex::Connection& connection, Forwarder* forwarder);
    // Serves one request, for a connection that carries one (a file): true
    // when the connection could serve another. Bytes after it are not read.
    bool handleConnection(de::quorvel::nubex::Connection& connection, Forwarder* forwarder);
    // Ends a running capture ("stopped") and the session.
    void stop();
    // Asks a running capture to end with "stopped" and waits, at most
    // timeoutMs, until its answer has been written (its stream has ended, or
    // its error answer went out); false when it did not end in time.
    bool endCapture(int timeoutMs);
    void setSessionWorkerFlag(bool sessionWorker);

private:
    Impl* mImpl;
};
