#pragma once
// The TCPConnection the TCP server makes for each accepted socket; its texts
// go to the server's log hook.
#include "foundation/net/tcp_connection.h"

namespace de::quorvel::nubex {

class TCPServer;

class TCPServerConnection : public TCPConnection {
public:
    // The server is not owned.
    explicit TCPServerConnection(TCPServer& server);
    ~TCPServerConnection() override;

    void log(const char* text) override;

private:
    TCPServer& mServer;
};

}  // namespace de::quorvel::nubex
