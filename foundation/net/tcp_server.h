#pragma once
// A listening TCP socket that hands out one TCPServerConnection per accepted
// client. Texts of the server and of its connections go to the log hook.
#include <string>

#include "foundation/base/non_copyable.h"
#include "foundation/net/config_string_parser.h"

namespace de::quorvel::nubex {

class TCPServerConnection;

class TCPServer : private NonCopyable {
public:
    // Where to listen. Callers usually fill the fields directly.
    class Config : public ConfigStringParser {
    public:
        Config();
        // "host" (any value), "port" (1 to 65535), "IPv6" (no value).
        bool setValue(const char* key, const char* value) override;

        std::string host;  // empty: every local address
        std::string port;  // decimal
        bool IPv6;
    };

    TCPServer();
    // Closes the listening socket.
    virtual ~TCPServer();

    // Listens (a queue of 128): 0; 1 passing resolver failure; 2 failure
    // or started already; 6 stopped before.
    int start(const Config& config);
    // Waits for the next client; the caller owns the connection handed out.
    // 0; 1 passing accept failure; 2 failure; 6 stopped.
    int waitForConnection(TCPServerConnection*& connection);
    // Any thread: the waiting and every later waitForConnection give 6.
    void stop();
    // The port the server listens on, 0 when not listening.
    unsigned getLocalPort() const;
    // The system error (errno) of the call that made the last start fail, 0
    // when it did not fail on one.
    int getStartError() const;

    // The log hook: does nothing here.
    virtual void log(const char* text);

    class Impl;

private:
    Impl* mImpl;
};

}  // namespace de::quorvel::nubex
