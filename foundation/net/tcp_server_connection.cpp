/*
 * Passes the log texts of an accepted connection to its server, which therefore has to outlive the
 * connection.
 */
#include "foundation/net/tcp_server_connection.h"

#include "foundation/net/tcp_server.h"

namespace de::quorvel::nubex {

TCPServerConnection::TCPServerConnection(TCPServer& server) : mServer(server) {}

TCPServerConnection::~TCPServerConnection() = default;

void TCPServerConnection::log(const char* text)
{
    mServer.log(text);
}

}  // namespace de::quorvel::nubex
