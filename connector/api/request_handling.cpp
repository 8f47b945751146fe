// The road of one request: HTTP framing, the body, the loopback check, the
// routing, the JSON and the paths; then the answer.
#include <exception>
#include <memory>
#include <vector>

#include "connector/common/api_error.h"
#include "connector/http/api_http_server.h"
#include "connector/api/capture_server_impl.h"
#include "connector/http/forwarder.h"
#include "connector/common/json_text.h"
#include "connector/session/request_crypt.h"
#include "foundation/net/tcp_connection.h"

using namespace de::quorvel::nubex;

namespace {

const unsigned kMaxBodySize = 16 * 1024 * 1024;

// What processRequest decided.
enum class Outcome {
    drop,     // drop the connection; anything to say is said already
    done,     // keep the connection; the answer is written already
    answer,   // keep the connection and write the answer (none for OPTIONS)
};

bool isKnownPath(const std::string& path)
{
    return path == "/capture" || path == "/capture/start" || path == "/capture/stop" ||
           path == "/capture/plugin" || path == "/capture/internal";
}

// Error 100 unless the address of one end is 127.0.0.1.
JsonValue* checkLoopbackEnd(TCPConnection& tcp, bool peer, unsigned* port)
{
    unsigned char address[4];
    int length = sizeof address;
    bool ipv6 = false;
    const int rc = peer ? tcp.getPeerAddress(address, length, *port, ipv6)
                        : tcp.getLocalAddress(address, length, *port, ipv6);
    if (rc != 0)
        return makeError(api_error::kNotLoopback, peer ? "getPeerAddress() failed" : "getLocalAddress() failed");
    if (ipv6 || length != 4 || address[0] != 127 || address[1] != 0 || address[2] != 0 ||
        address[3] != 1)
        return makeError(api_error::kNotLoopback, peer ? "connection not from localhost" : "connection not to localhost");
    return nullptr;
}

JsonValue* handlePath(CaptureServer::Impl& server, const RequestContext& request,
                      const JsonValue& value)
{
    const std::string& path = *request.path;
    if (path == "/capture/start")
        return handleStart(server, request, value);
    if (path == "/capture/stop")
        return handleStop(server, request, value);
    if (path == "/capture" && !server.getSessionState().active)
        return makeError(api_error::kNoSession, "session not active");
    const JsonValue* action = jsonFindMember(&value, "action");
    if (action == nullptr || action->getType() != kJsonString)
        return makeError(api_error::kBadRequest, "invalid action");
    return dispatchAction(server, request, action->getString(), value);
}

Outcome processRequest(CaptureServer::Impl& server, Forwarder* forwarder, RequestWatch* watch, ApiHttpServer& api,
                       std::unique_ptr<JsonValue>* answer, bool* lastOne)
{
    Connection& connection = api.connection();
    const HTTPRequestHeader& head = api.http().getRequestHeader();
    std::vector<unsigned char> body;
    uint32_t contentLength = 0;
    // A chunked body is read as well (same limit), so that no chunk stays
    // behind on the connection.
    const bool hasBody = head.getFields().getFieldvalueAsUnsigned("Content-Length", contentLength) ||
                         head.getFields().findField("Transfer-Encoding") >= 0;
    if (hasBody) {
        const int rc = api.http().readBody(&body, kMaxBodySize, true);
        if (rc == 1) {
            api.sendTextResponse(400, "Syntax Error");
            return Outcome::drop;
        }
        if (rc != 0)
            return Outcome::drop;
    }
    if (watch != nullptr)
        *lastOne = !watch->requestRead();

    RequestContext request{&connection, &api, &head.getURI(), 0, 0};
    TCPConnection* tcp = dynamic_cast<TCPConnection*>(&connection);
    if (tcp != nullptr) {
        JsonValue* error = checkLoopbackEnd(*tcp, true, &request.peerPort);
        if (error == nullptr)
            error = checkLoopbackEnd(*tcp, false, &request.localPort);
        if (error != nullptr) {
            answer->reset(error);
            return Outcome::answer;
        }
    }
    const bool options = head.getMethod() == "OPTIONS";
    if (forwarder != nullptr && tcp != nullptr && !options) {
        bool relay = false;
        std::string errorText;
        const int rc = forwarder->selectSession(head, request.localPort, request.peerPort,
                                                server.config.sessionCacheTimeout,
                                                server.config.ignoreTcpOwner != 0, &relay, &errorText);
        if (rc != 0) {
            logMessage(server.logger, "%s", errorText.c_str());
            answer->reset(makeError(rc, errorText));
            return Outcome::answer;
        }
        if (relay)
            return forwarder->forward(api, head, body) ? Outcome::done : Outcome::drop;
    }
    if (options)
        return Outcome::answer;

    if (hasBody && head.getURI() == "/capture") {
        const SessionState state = server.getSessionState();
        if (state.encrypted) {
            answer->reset(decryptRequestBody(state.requestKey, state.responseKey, api, body));
            if (*answer)
                return Outcome::answer;
        }
    }
    try {
        const std::unique_ptr<JsonValue> value(parseJsonText(body.data(), body.size()));
        answer->reset(handlePath(server, request, *value));
    } catch (const std::exception&) {
        // Every malformed body and every failure of a handler, of whatever
        // class, is a bad request.
        answer->reset(makeError(api_error::kBadRequest, "cannot parse JSON text"));
    }
    return *answer ? Outcome::answer : Outcome::done;
}

}  // namespace

bool sendAnswer(CaptureServer::Impl& server, ApiHttpServer& api, const JsonValue* answer, bool lastOne)
{
    const HTTPRequestHeader& head = api.http().getRequestHeader();
    const bool options = head.getMethod() == "OPTIONS";
    std::string body = answer != nullptr ? jsonToText(*answer) : std::string();
    bool error = isErrorAnswer(answer);
    if (!error && head.getURI() == "/capture" && !api.encryptBody(body)) {
        // An answer that cannot be encrypted goes out as a plain error, never
        // as an empty success.
        const std::unique_ptr<JsonValue> cryptError(makeError(api_error::kCryptFailed, "cannot encrypt response"));
        body = jsonToText(*cryptError);
        error = true;
    }
    HTTPResponseHeader response;
    response.setVersion("HTTP/1.1");
    response.setStatus(error ? 500 : 200);
    response.setReason(error ? "Server Error" : "OK");
    HTTPFields& fields = response.getFields();
    fields.addField("Content-Length", static_cast<unsigned long>(body.size()));
    if (options) {
        fields.addField("Allow", "OPTIONS, POST");
        fields.addField("Access-Control-Allow-Origin", "*");
        fields.addField("Access-Control-Allow-Methods", "POST");
        fields.addField("Access-Control-Allow-Headers", "Content-Type, X-Window-Nonce");
    } else {
        addCommonHeaders(fields, server.config);
    }
    if (lastOne)
        fields.addField("Connection", "close");
    if (api.http().sendResponse(response) == 0 && api.write(body.data(), body.size()))
        api.flush();
    return !lastOne;
}

bool CaptureServer::Impl::handleRequest(ApiHttpServer& api, Forwarder* forwarder, RequestWatch* watch)
{
    try {
        // A response crypt belongs to the request that made it.
        api.setResponseCrypt(nullptr);
        if (watch != nullptr) {
            // From its first byte on, a request is no longer given up for a
            // new client at the connection bound.
            if (api.http().getInputConnection().awaitOctet() != kIoSuccess)
                return false;
            watch->requestStarted();
        }
        const int rc = api.http().readRequest();
        if (rc == 1)
            return api.sendTextResponse(400, "Syntax Error");
        if (rc != 0)
            return false;
        const HTTPRequestHeader& head = api.http().getRequestHeader();
        if (head.getVersion() != "HTTP/1.1")
            return api.sendTextResponse(505, "HTTP Version Not Supported");
        if (head.getMethod() != "POST" && head.getMethod() != "OPTIONS")
            return api.sendTextResponse(405, "Method Not Allowed");
        if (!isKnownPath(head.getURI()))
            return api.sendTextResponse(404, "Not Found");

        std::unique_ptr<JsonValue> answer;
        bool lastOne = false;
        switch (processRequest(*this, forwarder, watch, api, &answer, &lastOne)) {
        case Outcome::drop:
            return false;
        case Outcome::done:
            return !lastOne;
        case Outcome::answer:
            break;
        }
        return sendAnswer(*this, api, answer.get(), lastOne);
    } catch (const std::exception& e) {
        // An answer that cannot be written (text that is not UTF-8, no
        // memory) costs the connection, never the process.
        logMessage(logger, "cannot answer request: %s", e.what());
        return false;
    }
}

namespace {

// The connection's reader waits for each piece at most "timeout" seconds,
// its writer for the client to read at most "send-timeout" seconds: a
// client that reads no answers holds no place for longer.
void setTrickleTimeouts(ApiHttpServer& api, const ServerConfig& config)
{
    api.http().getInputConnection().setTrickleTimeout(timeoutMilliseconds(config.timeout));
    api.http().getOutputConnection().setTrickleTimeout(timeoutMilliseconds(config.sendTimeout));
}

}  // namespace

void CaptureServer::Impl::serveConnection(Connection& connection, Forwarder* forwarder, RequestWatch* watch)
{
    try {
        ApiHttpServer api(connection, logger);
        setTrickleTimeouts(api, config);
        // A connection whose answer could not be written is read no
        // further: the requests behind it would be acted on unanswered.
        bool first = true;
        do {
            if (watch != nullptr)
                watch->awaitingRequest(first);
            first = false;
        } while (handleRequest(api, forwarder, watch) && !api.hasWriteFailed());
    } catch (const std::exception& e) {
        logMessage(logger, "cannot serve connection: %s", e.what());
    }
}

bool CaptureServer::Impl::serveOneRequest(Connection& connection, Forwarder* forwarder)
{
    try {
        ApiHttpServer api(connection, logger);
        setTrickleTimeouts(api, config);
        return handleRequest(api, forwarder, nullptr);
    } catch (const std::exception& e) {
        logMessage(logger, "cannot serve connection: %s", e.what());
        return false;
    }
}
