/*
 * Answers a certificate request by running the configured external program and handing its output
 * back as the JSON answer. The request goes out either as JSON text or as "kv" text, one key=value
 * line per member, and the output is read in the same format. The finished answer must be one
 * object whose single member is "error" or "getCertificate", whichever format it came in. The text
 * helpers report failure through a message, which the handler wraps in an error answer with the
 * code kPluginFailed.
 */
#include "connector/api/certificate_plugin.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "connector/common/api_error.h"
#include "connector/config/certificate_provider_config.h"
#include "connector/common/json_text.h"
#include "connector/common/plugin_process.h"
#include "foundation/net/blocking_work.h"
#include "foundation/text/utf8.h"

using de::quorvel::nubex::BlockingWork;

namespace {

bool holdsLineBreakOrNul(const std::string& text)
{
    // The length 3 is needed because the set starts with a NUL; without it the string would end
    // there and nothing would ever be found.
    return text.find_first_of(std::string("\0\n\r", 3)) != std::string::npos;
}

// The value as "kv" text; false for arrays and objects.
bool keyValueText(const JsonValue& value, std::string* text)
{
    char number[32];
    switch (value.getType()) {
    case kJsonNull:
        *text = "null";
        return true;
    case kJsonBoolean:
        *text = value.getBoolean() ? "true" : "false";
        return true;
    case kJsonInteger:
        std::snprintf(number, sizeof number, "%d", value.getInteger());
        *text = number;
        return true;
    case kJsonFloat:
        // %g keeps six significant digits: 0.12345678 is sent as 0.123457.
        std::snprintf(number, sizeof number, "%g", value.getFloat());
        *text = number;
        return true;
    case kJsonString:
        *text = value.getString();
        return true;
    default:
        return false;
    }
}

// A whole decimal number in the 32-bit range.
bool parseCode(const std::string& text, int* code)
{
    // For an empty text strtol stops at its start, which is also its end, so the test below would
    // accept it as 0.
    if (text.empty())
        return false;
    // strtol sets errno on overflow but never clears it, so an older error would be taken for one
    // of this call.
    errno = 0;
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    // The end test rejects trailing characters such as "12x" and also an embedded NUL. The INT_MIN
    // and INT_MAX tests matter where long is wider than int.
    if (errno != 0 || end != text.c_str() + text.size() || value < INT_MIN || value > INT_MAX)
        return false;
    *code = static_cast<int>(value);
    return true;
}

// The program's output as the answer object; null with *errorText.
JsonValue* makeAnswer(const std::string& format, const std::string& output, std::string* errorText)
{
    // Its text becomes JSON strings, which must be UTF-8.
    if (de::quorvel::nubex::checkUtf8(reinterpret_cast<const unsigned char*>(output.data()), output.size()) !=
        de::quorvel::nubex::Utf8Status::ok) {
        *errorText = "plugin output is not UTF-8";
        return nullptr;
    }
    if (format == "json") {
        try {
            return parseJsonText(output.data(), output.size());
        } catch (const std::runtime_error& e) {
            *errorText = std::string("cannot parse plugin output: ") + e.what();
            return nullptr;
        }
    }
    std::unique_ptr<JsonValue> reply(JsonValue::newObject());
    if (const char* message = parseKeyValueReply(output, reply.get())) {
        *errorText = message;
        return nullptr;
    }
    // A "code" line alone decides the kind of answer: "code=5" gives {"error":{"code":5}}, while a
    // reply without one, even an empty one, becomes the content of "getCertificate".
    const char* name = jsonFindMember(reply.get(), "code") != nullptr ? "error" : "getCertificate";
    std::unique_ptr<JsonValue> answer(JsonValue::newObject());
    jsonSetMember(answer.get(), name, reply.release());
    return answer.release();
}

// Error 100 unless the answer is an object with exactly one member, "error"
// or "getCertificate".
JsonValue* checkAnswer(const JsonValue& answer)
{
    if (answer.getType() != kJsonObject)
        return makeError(api_error::kPluginFailed, "plugin did not return a structure object");
    if (answer.getSize() != 1)
        return makeError(api_error::kPluginFailed, "plugin did not return a structure object with exactly one member");
    // A "kv" answer always passes, since makeAnswer picks the name itself; the test matters for
    // JSON output.
    if (jsonFindMember(&answer, "error") == nullptr && jsonFindMember(&answer, "getCertificate") == nullptr)
        return makeError(api_error::kPluginFailed, "plugin did not return \"error\" or \"getCertificate\"");
    return nullptr;
}

}  // namespace

// Returns null on success, else the error text; *text may then hold the members written so far.
// {"a":1,"b":true} becomes "a=1", LF, "b=true", LF.
const char* writeKeyValueRequest(const JsonValue* request, std::string* text)
{
    text->clear();
    if (request == nullptr || request->getType() != kJsonObject)
        return "not a structure object";
    const size_t count = request->getSize();
    for (size_t i = 0; i < count; ++i) {
        const std::string& key = request->getNameAt(static_cast<uint32_t>(i))->getString();
        // Nothing is escaped, so an '=' in a key would move the split between key and value. In a
        // value it does no harm, as only the first '=' of a line splits.
        if (holdsLineBreakOrNul(key) || key.find('=') != std::string::npos)
            return "funny characters in key";
        std::string valueText;
        if (!keyValueText(*request->getValueAt(static_cast<uint32_t>(i)), &valueText))
            return "unsupported type";
        if (holdsLineBreakOrNul(valueText))
            return "funny characters in value";
        *text += key + "=" + valueText + "\n";
    }
    return nullptr;
}

// Returns null on success, else the error text, with the lines before the bad one already in the
// object. Each line, the last included, must end with LF or CRLF; an empty text is accepted, a
// blank line is not.
const char* parseKeyValueReply(const std::string& text, JsonValue* object)
{
    size_t position = 0;
    while (position < text.size()) {
        // Line ends are searched along with '=', so that a line without one, as in "abc" LF "k=v",
        // fails instead of running on to the '=' of the next line.
        const size_t equals = text.find_first_of("=\r\n", position);
        if (equals == std::string::npos || text[equals] != '=')
            return "missing '='";
        const std::string key = text.substr(position, equals - position);
        size_t end = text.find_first_of("\r\n", equals + 1);
        if (end == std::string::npos)
            end = text.size();
        const std::string value = text.substr(equals + 1, end - equals - 1);
        // Only "code" becomes an integer; other values stay strings, even when they look like
        // numbers.
        if (key == "code") {
            int code = 0;
            if (!parseCode(value, &code))
                return "the value of \"code\" is not an integer";
            jsonSetInteger(object, "code", code);
        } else {
            object->appendNameAndValue(JsonValue::newString(key), JsonValue::newString(value));
        }
        position = end;
        if (position < text.size() && text[position] == '\r')
            ++position;
        // Catches both a lone CR and a last line that simply stops, where end was set to the
        // text's size.
        if (position >= text.size() || text[position] != '\n')
            return "missing LF";
        ++position;
    }
    return nullptr;
}

JsonValue* handleGetCertificate(CaptureServer::Impl& server, const RequestContext&, const JsonValue& value)
{
    // Runs holding the session lock (kRoutes): one provider at a time.
    if (server.config.plugin.empty())
        return makeError(api_error::kPluginFailed, "no plugin configured");
    CertificateProviderConfig config;
    if (!config.read(server.config.plugin))
        return makeError(api_error::kPluginFailed, config.errorText);

    std::string input;
    if (config.format == "json") {
        // Any format other than "json" is treated as "kv", here and in makeAnswer.
        input = jsonToText(value);
    } else if (const char* message = writeKeyValueRequest(&value, &input)) {
        return makeError(api_error::kPluginFailed, message);
    }

    // The program has as long to answer as a page has to send its request.
    PluginLimits limits;
    // Seconds become milliseconds, 30 giving 30000. Above INT_MAX / 1000 = 2147483 the product
    // would overflow an int; such values, like 0 or less, leave the default limit in place.
    if (server.config.timeout > 0 && server.config.timeout <= INT_MAX / 1000)
        limits.outputTimeoutMs = server.config.timeout * 1000;
    std::string output, errorText;
    // Needs its name: an unnamed temporary would be gone before runPlugin starts, whereas this one
    // lasts until the function returns.
    const BlockingWork providing;
    if (!runPlugin(config.program, config.arguments, server.sessionWorker, input, &output, &errorText, limits))
        return makeError(api_error::kPluginFailed, errorText);

    std::unique_ptr<JsonValue> answer(makeAnswer(config.format, output, &errorText));
    if (!answer)
        return makeError(api_error::kPluginFailed, errorText);
    // The rejected answer is still owned by the unique_ptr and is freed on this return.
    if (JsonValue* error = checkAnswer(*answer))
        return error;
    return answer.release();
}
