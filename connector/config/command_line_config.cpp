#include "connector/config/command_line_config.h"

#include <cerrno>
#include <cstdlib>

#include "connector/config/config.h"
#include "foundation/base/format_to_memory.h"

using de::quorvel::nubex::formatString;

namespace {

const int kDefaultPort = 6613;

bool parsePort(const std::string& value, int* port)
{
    const char* begin = value.c_str();
    char* end = nullptr;
    errno = 0;
    const long number = std::strtol(begin, &end, 10);
    if (end == begin || end != begin + value.size() || errno != 0 || number < 1 || number > 65535)
        return false;
    *port = static_cast<int>(number);
    return true;
}

void appendKeyValue(std::string* target, const std::string& key, const std::string& rawValue)
{
    if (!target->empty())
        *target += ';';
    *target += key;
    *target += '=';
    *target += rawValue;
}

// Reads a configuration file for the port of [Server] and the presence of a
// [MockDevice] section; every other key is left to the other readers.
class ParseConfig : public Config {
public:
    explicit ParseConfig(int* port) : Config(std::string()), mPort(port) {}
    bool hasMockKeys() const { return mMock; }

protected:
    bool setValue(const std::string& key, const std::string& value) override
    {
        if (getCurrentSection() == "Server" && key == "port") {
            if (!parsePort(value, mPort)) {
                setErrorText("invalid port number");
                return false;
            }
        } else if (getCurrentSection() == "MockDevice") {
            mMock = true;
        }
        return true;
    }
    void section(const std::string&) override {}

private:
    int* mPort;
    bool mMock = false;
};

bool splitInlineConfiguration(const std::string& text, std::string* serverText,
                              std::string* mockText, int* port, std::string* errorText)
{
    return walkInlinePairs(
        text, errorText,
        [&](const std::string& key, const std::string& raw, const std::string&) {
            if (isServerKey(key)) {
                appendKeyValue(serverText, key, raw);
            } else if (isMockKey(key)) {
                appendKeyValue(mockText, key, raw);
            } else if (key == "port") {
                if (!parsePort(raw, port)) {
                    *errorText = "invalid port number";
                    return false;
                }
            } else {
                *errorText = formatString("unknown key \"%s\"", key.c_str());
                return false;
            }
            return true;
        });
}

}  // namespace

bool isServerKey(const std::string& key)
{
    static const char* const keys[] = {"padding", "append",  "flush",        "fill-header", "forward",
                                       "ignore-tcp-owner", "timeout", "content-type", "header", "plugin",
                                       "max-connections", "request-timeout", "keep-alive-timeout"};
    for (const char* candidate : keys) {
        if (key == candidate)
            return true;
    }
    return false;
}

bool isMockKey(const std::string& key)
{
    return key == "captureWidth" || key == "captureHeight" || key == "sampleRate" ||
           key == "samples" || key == "bio";
}

bool parseCommandLineConfiguration(const std::string& text, std::string* serverText,
                                   std::string* mockText, int* port, std::string* errorText)
{
    serverText->clear();
    mockText->clear();
    errorText->clear();
    *port = kDefaultPort;
    if (!isConfigFileName(text))
        return splitInlineConfiguration(text, serverText, mockText, port, errorText);
    ParseConfig reader(port);
    if (!reader.parse(text)) {
        *errorText = reader.getErrorText();
        return false;
    }
    *serverText = text;
    if (reader.hasMockKeys())
        *mockText = text;
    return true;
}
