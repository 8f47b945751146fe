#pragma once
// The loopback TCP front end: its accepted connections, served on the
// server's pool of threads (foundation/net), each hand request after request
// to the process's capture server.
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "connector/api/capture_server.h"
#include "connector/common/logger.h"
#include "connector/hosting/session_forwarder.h"
#include "connector/hosting/user_memory.h"
#include "connector/hosting/user_shares.h"
#include "foundation/net/tcp_thread_server.h"

// At its connection bound each local user has his share of the places
// (UserShares); each user's connections share his budget of the service's
// memory (UserMemory).
class TcpServer : public de::quorvel::nubex::TCPThreadServer {
public:
    // Neither the server nor the logger is owned.
    TcpServer(CaptureServer* captureServer, Logger* logger);
    ~TcpServer() override;

    // The lines logged before the server listens are held back for
    // startFailure.
    void log(const char* text) override;
    de::quorvel::nubex::TCPThreadServerThread* createThread(
        de::quorvel::nubex::TCPServerConnection* connection) override;
    // Before run: called on run's thread once the server listens.
    void whenListening(std::function<void()> listening) { mListening = std::move(listening); }
    void onListening() override;

    // After run returned its result: the one line that tells a person why
    // the server could not listen, "port 6613: address already in use", when
    // a system call failed (the lines its start logged then go to the debug
    // output); else empty, the held lines logged as they are (to the debug
    // output after a stop).
    std::string startFailure(int result, unsigned port);

protected:
    // For the threads that createThread makes.
    UserMemory& userMemory() { return mUserMemory; }

private:
    CaptureServer* mCaptureServer;
    Logger* mLogger;
    UserMemory mUserMemory;
    std::function<void()> mListening;
    std::atomic<bool> mListeningNow{false};
    std::vector<std::string> mStartLines;  // run's thread only, before it listens
};

// Serves one connection, request by request (ServedConnection::serveRequests:
// the loop and the connection's state are foundation/net's); its routing
// part chooses the connection's session on the first request and relays
// requests to session workers. While it waits for a request with nothing to
// read it has no thread (it is parked). Until a request's first byte is in,
// the connection is closed after "request-timeout" seconds before the first
// request and "keep-alive-timeout" seconds after an answer; from then on,
// when "request-timeout" seconds pass with no byte read (the client gets
// 408 before the close); and in any state when a new client of a user below
// his share needs its place at the bound. A request that is in when it is
// closed is still answered, with "Connection: close".
class TcpThread : public de::quorvel::nubex::TCPThreadServerThread {
public:
    // The connection charges what it keeps to its user's budget in memory.
    TcpThread(de::quorvel::nubex::TCPServerConnection* connection, CaptureServer* captureServer,
              Logger* logger, UserMemory& memory);

    void serve() override;
    // Ends a relay in progress, then a running capture, whose answer is
    // written before the connection stops (its stream ends with the
    // "stopped" event and its last chunk, or one that had not begun streaming
    // gets its error answer; kCaptureAnswerMs at most), then the connection
    // and the session.
    void stop() override;
    // The user whose socket is the connection's other end, as the socket
    // diagnostics of the kernel found it when the thread was made (the
    // page's end is known from then on: SessionForwarder::knowPageSocket);
    // UserShares::kUnknownUser when not found: such connections have no
    // share at the bound.
    uint32_t user() const override { return mUser; }

private:
    CaptureServer* mCaptureServer;
    SessionForwarder mForwarder;
    uint32_t mUser = UserShares::kUnknownUser;
};
