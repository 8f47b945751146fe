#pragma once
// The [CertificateProvider] section of the certificate-provider plugin's
// configuration file, read anew for every certificate request.
#include <string>
#include <vector>

class CertificateProviderConfig {
public:
    bool read(const std::string& fileName);

    std::string errorText;
    std::string program;
    std::vector<std::string> arguments;
    std::string format;
};

// True for exactly "json" or "kv".
bool isCertificateFormat(const std::string& text);
