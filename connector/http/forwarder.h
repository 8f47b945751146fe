#pragma once
// The routing part of a TCP connection's server: chooses the user session
// of the connection and relays requests to that session's worker.
#include <cstdint>
#include <string>
#include <vector>

namespace de::quorvel::nubex {
class HTTPRequestHeader;
}

class ApiHttpServer;

class Forwarder {
public:
    virtual ~Forwarder() = default;
    // 0, or a capture-API error code with *errorText; *relay is set when the
    // request must be relayed.
    virtual int selectSession(const de::quorvel::nubex::HTTPRequestHeader& request,
                              unsigned localPort, unsigned peerPort, int cacheTimeout,
                              bool ignoreOwner, bool* relay, std::string* errorText) = 0;
    // The user that made the page's end of the connection (its port
    // peerPort, connected to localPort); false when it cannot be known.
    virtual bool pageUser(unsigned localPort, unsigned peerPort, uint32_t* user) = 0;
    // True when the connection may stay open for the next request.
    virtual bool forward(ApiHttpServer& server, const de::quorvel::nubex::HTTPRequestHeader& request,
                         const std::vector<unsigned char>& body) = 0;
};
