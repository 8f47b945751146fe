#pragma once
// Test helpers: a raw HTTP client over a loopback socket and a capture
// server with mock devices on an ephemeral port.
#include <condition_variable>
#include <memory>
#include <string>
#include <mutex>
#include <thread>

#include "connector/api/capture_server.h"
#include "connector/common/logger.h"
#include "connector/devices/mock_devices.h"
#include "connector/hosting/tcp_front_end.h"

// One HTTP answer as received.
struct HttpAnswer {
    bool complete = false;  // a whole answer arrived
    std::string statusLine;
    std::string head;       // every field line, each ended by CRLF
    std::string body;
};

class TestClient {
public:
    // Connects to remoteAddress:port from the given local address.
    explicit TestClient(unsigned port, const char* localAddress = "127.0.0.1",
                        const char* remoteAddress = "127.0.0.1");
    ~TestClient();

    bool connected() const { return mSocket >= 0; }
    bool send(const std::string& bytes);
    // Ends the sending direction: the server reads the end of the input.
    void closeSending();
    // Resets the connection, as a client that exits with an answer unread
    // does: the server's end fails at once.
    void reset();
    // Reads one answer: the body by Content-Length, else up to the close.
    HttpAnswer receive();
    // True when the server closed the connection (reads nothing more).
    bool closedByServer();
    // Sends a POST with the body and reads the answer.
    HttpAnswer post(const std::string& path, const std::string& body);
    // True once the server's end has read every byte sent to it (its
    // receive queue is empty), as the kernel tells in /proc/net/tcp.
    bool readByServer() const;
    // True once a server of this process waits for this connection's next
    // request with no thread of its own (its end is armed in a readiness
    // set), as /proc tells.
    bool waitedOnByServer() const;

private:
    // The server's end in /proc/net/tcp: its "tx_queue:rx_queue" and inode.
    bool serverEnd(std::string* queues, std::string* inode) const;
    bool fill();

    int mSocket = -1;
    std::string mBuffer;
};

// True once at least count connections to the server's port are
// established and the server has read every byte sent on them (of any
// client, another user's programs too), as /proc/net/tcp tells.
bool serverReadAll(unsigned port, int count);

// Collects log lines.
class TestLogger : public Logger {
public:
    void log(const char* text) override;
    std::string lines();

private:
    std::mutex mLock;
    std::string mLines;
};

// The front end of TestServer, whose accepting a test may hold: a client
// that connects meanwhile gets its connection made (createThread, which
// looks up the client's end) once it is let go, or after the wait bound.
class HeldTcpServer : public TcpServer {
public:
    using TcpServer::TcpServer;
    void holdAccepting(bool held);
    de::quorvel::nubex::TCPThreadServerThread* createThread(
        de::quorvel::nubex::TCPServerConnection* connection) override;

private:
    std::mutex mLock;
    std::condition_variable mLetGo;
    bool mHeld = false;
};

// A capture server with mock devices behind a TCP front end on an
// ephemeral port of the given loopback address.
class TestServer {
public:
    // devices: a list to serve instead of the mock devices; logger: one to
    // log to instead of logger() (neither owned).
    explicit TestServer(const std::string& serverKeys = std::string(),
                        const std::string& mockKeys = std::string(),
                        const char* host = "127.0.0.1", CaptureDevices* devices = nullptr,
                        Logger* logger = nullptr);
    ~TestServer();

    unsigned port() const { return mPort; }
    TestLogger& logger() { return mLogger; }
    // While held, the connections that clients make wait to be served.
    void holdAccepting(bool held) { mServer.holdAccepting(held); }

private:
    TestLogger mLogger;
    MockDevices mDevices;
    CaptureServer mCaptureServer;
    HeldTcpServer mServer;
    std::thread mThread;
    unsigned mPort = 0;
};

// Number of open descriptors and of threads of this process.
int countOpenDescriptors();
int countThreads();
