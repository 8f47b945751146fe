/*
 * Builds a JSON "findWindows" request carrying a nonce, posts it over the pipe of one session's
 * worker and reads back the count in the answer. makeWindowProbe fills the header and body first;
 * getWindowCount only reads them, so one pair can serve several sessions. Each failure on the way
 * ends as a count of 0, so the caller cannot tell a worker that failed from one that found
 * nothing.
 */
#include "connector/hosting/window_probe.h"

#include <memory>
#include <stdexcept>
#include <vector>

#include "connector/common/json_helpers.h"
#include "connector/common/json_text.h"
#include "connector/hosting/worker_connection.h"
#include "foundation/http/http_client.h"

using namespace de::quorvel::nubex;

namespace {

// A worker answers the probe at once; one that does not is skipped.
const int32_t kProbeTimeoutMs = 10000;
const size_t kMaxProbeAnswer = 1024;

// The count of a status 200 or the logged error of a status 500.
unsigned readProbeAnswer(Logger* logger, int32_t status, const JsonValue& value)
{
    if (status == 500) {
        const JsonValue* error = jsonFindMember(&value, "error");
        if (error == nullptr)
            return 0;
        const JsonValue* message = jsonFindMember(error, "message");
        if (error->getType() != kJsonObject)
            logger->log("getWindowCount(): invalid error response");
        else if (message == nullptr || message->getType() != kJsonString)
            logger->log("getWindowCount(): invalid error message");
        else
            logMessage(logger, "getWindowCount(): worker reports error: %s", message->getString().c_str());
        return 0;
    }
    // Nothing is logged here because getWindowCount has already logged the status code.
    if (status != 200)
        return 0;
    const JsonValue* result = jsonFindMember(&value, "findWindows");
    if (result == nullptr || result->getType() != kJsonObject) {
        logger->log("getWindowCount(): invalid response");
        return 0;
    }
    const JsonValue* count = jsonFindMember(result, "count");
    if (count == nullptr || count->getType() != kJsonInteger) {
        logger->log("getWindowCount(): missing count");
        return 0;
    }
    // A negative count becomes 0 before the cast, which would turn -1 into 4294967295 where
    // unsigned has 32 bits.
    return count->getInteger() > 0 ? static_cast<unsigned>(count->getInteger()) : 0;
}

}  // namespace

// The body is made before the header because Content-Length needs its final size. When the text
// cannot be made, the result is false and the header is left untouched.
bool makeWindowProbe(const std::string& nonce, HTTPRequestHeader* header, std::string* body)
{
    std::unique_ptr<JsonValue> request(JsonValue::newObject());
    jsonSetString(request.get(), "action", "findWindows");
    jsonSetString(request.get(), "nonce", nonce);
    try {
        *body = jsonToText(*request);
    } catch (const std::runtime_error&) {
        return false;
    }
    header->setMethod("POST");
    header->setURI("/capture/internal");
    header->setVersion("HTTP/1.1");
    header->getFields().addField("Content-Length", static_cast<unsigned long>(body->size()));
    return true;
}

unsigned getWindowCount(Logger* logger, uint32_t session, const HTTPRequestHeader& header, const std::string& body)
{
    // Declared before the client that works on it, so it is destroyed after the client.
    std::unique_ptr<WindowsHandleConnection> connection;
    std::string errorText;
    if (!connectWorkerPipe(logger, session, &connection, &errorText))
        return 0;
    HTTPClient client(*connection);
    client.getInputConnection().setTrickleTimeout(kProbeTimeoutMs);
    client.getOutputConnection().setTrickleTimeout(kProbeTimeoutMs);
    // The chain stops at the first step that fails, and failure names that step. The flush comes
    // before readResponse, since a request still buffered here would leave both ends waiting.
    const char* failure = nullptr;
    std::vector<unsigned char> answer;
    if (client.sendRequest(header) != 0)
        failure = "getWindowCount(): sendRequest() failed";
    else if (client.getOutputConnection().sendOctets(body.data(), body.size()) != 0)
        failure = "getWindowCount(): sendOctets() failed";
    else if (client.flush() != 0)
        failure = "getWindowCount(): flush() failed";
    else if (client.readResponse() != 0)
        failure = "getWindowCount(): readResponse() failed";
    else if (client.readBody(&answer, kMaxProbeAnswer, true) != 0)
        failure = "getWindowCount(): readBody() failed";
    if (failure != nullptr) {
        logger->log(failure);
        return 0;
    }
    const int32_t status = client.getResponseHeader().getStatus();
    // A status other than 200 does not end the call: the body of a 500 holds the worker's error
    // text, which readProbeAnswer logs.
    if (status != 200)
        logMessage(logger, "getWindowCount(): status code %u", static_cast<unsigned>(status));
    try {
        const std::unique_ptr<JsonValue> value(parseJsonText(answer.data(), answer.size()));
        return readProbeAnswer(logger, status, *value);
    } catch (const std::runtime_error& e) {
        logMessage(logger, "getWindowCount(): %s", e.what());
        return 0;
    }
}
