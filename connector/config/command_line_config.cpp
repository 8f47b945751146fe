/*
 * Splits one configuration string into the text for the server, the text for the mock devices and
 * the port. An inline list is walked pair by pair and each pair is sorted by the key table; a file
 * is read for its port and its mock keys, and its name is then handed on in place of pairs. Both
 * ways start from cleared texts and the default port, and both check a port with parsePort().
 */
#include "connector/config/command_line_config.h"

#include <cerrno>
#include <cstdlib>

#include "connector/config/config.h"
#include "connector/config/config_keys.h"
#include "connector/config/config_sections.h"
#include "foundation/base/format_to_memory.h"

using de::quorvel::nubex::formatString;

namespace {

const int kDefaultPort = 6613;

// On failure the error text names the value.
bool parsePort(const std::string& value, int* port, std::string* errorText)
{
    const char* begin = value.c_str();
    char* end = nullptr;
    errno = 0;
    const long number = std::strtol(begin, &end, 10);
    // An empty value or "abc" leaves end at begin, "80x" stops before the end of the value, and a
    // number too large for long sets errno. Leading white space passes, since strtol skips it.
    if (end == begin || end != begin + value.size() || errno != 0 || number < 1 || number > 65535) {
        *errorText = formatString("invalid port number \"%s\" (1 to 65535)", value.c_str());
        return false;
    }
    *port = static_cast<int>(number);
    return true;
}

bool isKnownSection(const std::string& name)
{
    using namespace config_sections;
    return name == kServer || name == kMockDevice || name == kCertificateProvider;
}

// The keys of the group that an inline configuration takes.
bool isInlineKey(const std::string& key, KeyGroup group)
{
    for (size_t i = 0; i < kConfigKeyCount; ++i) {
        const ConfigKey& candidate = kConfigKeys[i];
        // A file-only key such as displayWidth fails here, so the inline split reports it as
        // unknown.
        if (candidate.group == group && candidate.forms != KeyForms::kFileOnly && key == candidate.name)
            return true;
    }
    return false;
}

void appendKeyValue(std::string* target, const std::string& key, const std::string& rawValue)
{
    // No separator precedes the first pair, so "timeout=5" and then "flush=1" give
    // "timeout=5;flush=1".
    if (!target->empty())
        *target += ';';
    *target += key;
    *target += '=';
    *target += rawValue;
}

// Reads a configuration file for the port of [Server] and the presence of a
// [MockDevice] section, and warns of sections that nothing reads; every other
// key is left to the other readers.
class ParseConfig : public Config {
public:
    // The empty section name makes the base class pass the keys of every section to setValue().
    ParseConfig(int* port, std::vector<std::string>* warnings)
        : Config(std::string()), mPort(port), mWarnings(warnings)
    {
    }
    bool hasMockKeys() const { return mMock; }

protected:
    bool setValue(const std::string& key, const std::string& value) override
    {
        if (getCurrentSection() == config_sections::kServer && key == "port") {
            std::string errorText;
            if (!parsePort(value, mPort, &errorText)) {
                setErrorText(atLine(errorText));
                return false;
            }
        } else if (getCurrentSection() == config_sections::kMockDevice) {
            // Set by a key, not by the header: a [MockDevice] section without keys leaves it
            // false.
            mMock = true;
        }
        return true;
    }
    void section(const std::string& name) override
    {
        if (!isKnownSection(name) && mWarnings != nullptr)
            mWarnings->push_back(atLine(formatString("section [%s] is not known and is ignored", name.c_str())));
    }

private:
    int* mPort;
    std::vector<std::string>* mWarnings;
    bool mMock = false;
};

bool splitInlineConfiguration(const std::string& text, std::string* serverText,
                              std::string* mockText, int* port, std::string* errorText)
{
    // "port=7000;timeout=5;samples=20" sets the port to 7000 and puts "timeout=5" in the server
    // text and "samples=20" in the mock text.
    return walkInlinePairs(
        text, errorText,
        [&](const std::string& key, const std::string& raw, const std::string&) {
            if (isServerKey(key)) {
                // The raw value keeps its '#' escapes, so the joined text can be walked again as
                // an inline list.
                appendKeyValue(serverText, key, raw);
            } else if (isMockKey(key)) {
                appendKeyValue(mockText, key, raw);
            } else if (key == "port") {
                if (!parsePort(raw, port, errorText))
                    return false;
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
    return isInlineKey(key, KeyGroup::kServer);
}

bool isMockKey(const std::string& key)
{
    return isInlineKey(key, KeyGroup::kMock);
}

bool parseCommandLineConfiguration(const std::string& text, std::string* serverText,
                                   std::string* mockText, int* port, std::string* errorText,
                                   std::vector<std::string>* warnings)
{
    serverText->clear();
    mockText->clear();
    errorText->clear();
    *port = kDefaultPort;
    // An empty string counts as inline and succeeds with no pairs, leaving both texts empty and
    // the port at 6613.
    if (!isConfigFileName(text))
        return splitInlineConfiguration(text, serverText, mockText, port, errorText);
    ParseConfig reader(port, warnings);
    if (!reader.parse(text)) {
        *errorText = reader.getErrorText();
        // A bare word that names no file may be a setting without its value.
        if (text.find_first_of("/\\") == std::string::npos && *errorText == text + ": not found")
            *errorText += " (no configuration file of that name; a setting is KEY=VALUE)";
        return false;
    }
    *serverText = text;
    if (reader.hasMockKeys())
        *mockText = text;
    return true;
}
