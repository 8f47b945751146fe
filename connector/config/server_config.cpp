/*
 * Receives the server keys one by one, checks each value and stores it in its field, or sets an
 * error text and returns false. Inline text and files take the same path; isFromFile separates
 * them for the one key that depends on the source.
 */
#include "connector/config/server_config.h"

#include "connector/config/config_sections.h"
#include "foundation/base/format_to_memory.h"

using de::quorvel::nubex::formatString;

ServerConfig::ServerConfig() : Config(config_sections::kServer) {}

bool ServerConfig::setValue(const std::string& key, const std::string& value)
{
    struct IntKey {
        const char* name;
        int ServerConfig::*member;
        int maximum;
        // Stands last so that a row may leave it out; the lowest accepted value is then 0.
        int minimum = 0;
    };
    static const IntKey intKeys[] = {
        {"padding", &ServerConfig::padding, 99999},
        {"append", &ServerConfig::append, 2},
        {"flush", &ServerConfig::flush, 99999},
        {"fill-header", &ServerConfig::fillHeader, 99999},
        {"session-cache-timeout", &ServerConfig::sessionCacheTimeout, 99999},
        {"ignore-tcp-owner", &ServerConfig::ignoreTcpOwner, 1},
        {"timeout", &ServerConfig::timeout, 99999},
        {"forward", &ServerConfig::forward, 99999},
        // No connection at all would serve nobody.
        {"max-connections", &ServerConfig::maxConnections, 99999, 1},
        {"request-timeout", &ServerConfig::requestTimeout, 99999},
        {"keep-alive-timeout", &ServerConfig::keepAliveTimeout, 99999},
        {"send-timeout", &ServerConfig::sendTimeout, 99999},
        // None at all would refuse every request with a body.
        {"memory-per-user", &ServerConfig::memoryPerUser, 99999, 1},
    };
    for (const IntKey& intKey : intKeys) {
        if (key == intKey.name)
            return getInteger(key, value, &(this->*intKey.member), intKey.minimum, intKey.maximum);
    }
    if (key == "content-type") {
        contentType = value;
        return true;
    }
    // May occur repeatedly; each value is appended in order, and only the presence of a colon is
    // checked.
    if (key == "header") {
        if (value.find(':') == std::string::npos) {
            setErrorText("missing ':' in value of 'header'");
            return false;
        }
        headers.push_back(value);
        return true;
    }
    // From a file this falls through to the unknown-key error, because there section sets the
    // plugin.
    if (key == "plugin" && !isFromFile()) {
        plugin = value;
        return true;
    }
    // Accepted without a look at the value: a file reaches this reader whole, its port included,
    // and parseCommandLineConfiguration has already checked the range.
    if (key == "port")
        return true;
    setErrorText(formatString("unknown key \"%s\"", key.c_str()));
    return false;
}

// Is told of sections other than [Server] too, which the comparison below relies on.
void ServerConfig::section(const std::string& name)
{
    // A file with a [CertificateProvider] section is its own plugin
    // configuration.
    if (name == config_sections::kCertificateProvider)
        plugin = getConfigurationText();
}
