#pragma once
// The server keys of the capture server (section "Server" of a file).
#include <string>
#include <vector>

#include "connector/config.h"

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
    int maxConnections = 0;  // 0: as many as the descriptor limit allows
    std::string contentType = "application/json";
    std::vector<std::string> headers;
    // Name of the certificate-provider configuration file.
    std::string plugin;

protected:
    bool setValue(const std::string& key, const std::string& value) override;
    void section(const std::string& name) override;
};
