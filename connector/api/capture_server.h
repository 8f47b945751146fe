#pragma once
// The capture HTTP/JSON API of the process: one object serves every
// connection (TCP front end or worker pipe), one request per
// handleConnection call, and holds the state that the requests of different
// connections share.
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

// The connection's side of the requests on it.
class RequestWatch {
public:
    virtual ~RequestWatch() = default;
    // The whole request (head and body) has been read. False: the
    // connection was closed as idle meanwhile and is dropped.
    virtual bool requestRead() = 0;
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
    // Serves one request. True: the caller calls again on the same
    // connection; false: it drops the connection. forwarder: the routing
    // part of a TCP connection thread, null for pipe clients. watch, when
    // given, hears when the whole request is in.
    bool handleConnection(de::quorvel::nubex::Connection& connection, Forwarder* forwarder,
                          RequestWatch* watch = nullptr);
    // Ends a running capture ("stopped") and the session.
    void stop();
    // Asks a running capture to end with "stopped" and waits, at most
    // timeoutMs, until its stream has ended (the session is free again);
    // false when it did not end in time.
    bool endCapture(int timeoutMs);
    void setSessionWorkerFlag(bool sessionWorker);

private:
    Impl* mImpl;
};
