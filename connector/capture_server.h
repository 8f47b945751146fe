#pragma once
// The capture HTTP/JSON API of the process: one object serves every
// connection (TCP front end or worker pipe), one request per
// handleConnection call, and holds the state that the requests of different
// connections share.
#include <string>

#include "connector/logger.h"
#include "foundation/base/non_copyable.h"
#include "foundation/net/connection.h"

class CaptureDevices;
class Forwarder;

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
    // Serves one request. True: the caller calls again on the same
    // connection; false: it drops the connection. forwarder: the routing
    // part of a TCP connection thread, null for pipe clients.
    bool handleConnection(de::quorvel::nubex::Connection& connection, Forwarder* forwarder);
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
