#pragma once
// The server keys of the capture server (section "Server" of a file).
#include <cstdint>
#include <string>
#include <vector>

#include "connector/config/config.h"

// A configured time-out in seconds as milliseconds; 0 means no limit (-1).
inline int32_t timeoutMilliseconds(int seconds)
{
    return seconds > 0 ? seconds * 1000 : -1;
}

class ServerConfig : public Config {
public:
    ServerConfig();

    int padding = 0;
    int append = 0;
    int flush = 0;
    int fillHeader = 0;
    int sessionCacheTimeout = 1200;
    int ignoreTcpOwner = 0;
    int timeout = 600;
    int forward = -1;
    int maxConnections = 0;  // 1 to 99999; 0 (not set): as many as the descriptor limit allows
    // Seconds a request that has begun may go without a byte coming in, and
    // a TCP connection may wait idle for a request, its first or the next
    // (0: no limit).
    int requestTimeout = 5;
    int keepAliveTimeout = 30;
    // Seconds a send may wait for the client to read (0: no limit): a
    // client that reads no answers loses its connection.
    int sendTimeout = 5;
    // MiB that the requests of one user may make the service hold at once:
    // bodies, parsed requests, answers not yet taken.
    int memoryPerUser = 64;
    std::string contentType = "application/json";
    std::vector<std::string> headers;
    // Name of the certificate-provider configuration file.
    std::string plugin;

protected:
    bool setValue(const std::string& key, const std::string& value) override;
    void section(const std::string& name) override;
};
