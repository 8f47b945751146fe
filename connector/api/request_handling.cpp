// The road of one request: HTTP framing, the body, the loopback check, the
// routing, the JSON and the paths; then the answer.
#include <exception>
#include <memory>
#include <string_view>
#include <vector>

#include "connector/api/action_turn.h"
#include "connector/common/api_error.h"
#include "connector/common/api_paths.h"
#include "connector/http/api_http_server.h"
#include "connector/api/capture_server_impl.h"
#include "connector/api/session_owner.h"
#include "connector/http/forwarder.h"
#include "connector/http/hangup_watch.h"
#include "connector/common/json_text.h"
#include "connector/session/request_crypt.h"
#include "foundation/http/http_status.h"
#include "foundation/net/tcp_connection.h"

using namespace de::quorvel::nubex;
using namespace std::string_view_literals;

namespace {

const unsigned kMaxBodySize = 16 * 1024 * 1024;
// How much of a body refused as too large is read and dropped before the
// connection closes, and the longest wait for each piece of it.
const unsigned kMaxDiscardSize = 2 * kMaxBodySize;
const int32_t kDiscardWaitMs = 2000;
// What decrypting a body holds besides the body, in bodies' worth: its
// copy, the copy's decoding (Base64 or Base16) and the decrypted bytes,
// which grow as they are written.
const size_t kDecryptionCopies = 3;

// What processRequest decided. After an answer the connection stays unless
// it closes after the answer.
enum class Outcome {
    drop,     // drop the connection; anything to say is said already
    done,     // the answer is written already
    answer,   // write the answer (none for OPTIONS)
    waits,    // the action waits in turn, the connection suspended
};

// Whether the request's client has gone: its socket is looked into unless
// the connection knows that nothing came from it since (a look costs a
// system call).
bool clientHasGone(RequestReport& report, const Connection& connection)
{
    return report.peerMayHaveGone() && hasHungUp(connection);
}

bool isKnownPath(const std::string& path)
{
    return path == api_path::kCapture || path == api_path::kStart || path == api_path::kStop ||
           path == api_path::kPlugin || path == api_path::kInternal;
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

// The request's action: answered here (a refused start or stop, a session
// that is over, an invalid action, an action that runs without the
// session lock), else what runs holding the session lock (*locked).
JsonValue* routeRequest(CaptureServer::Impl& server, const RequestContext& request,
                        const std::shared_ptr<const JsonValue>& value, LockedAction* locked)
{
    const std::string& path = *request.path;
    if (path == api_path::kStart)
        return handleStart(server, request, value, locked);
    if (path == api_path::kStop)
        return handleStop(server, request, *value, locked);
    if (path == api_path::kCapture && request.session == 0)
        return sessionEnded(server, request);
    const JsonValue* action = jsonFindMember(value.get(), "action");
    if (action == nullptr || action->getType() != kJsonString)
        return makeError(api_error::kBadRequest, "invalid action");
    const ActionRoute* route = findAction(path, action->getString());
    if (route == nullptr)
        return makeError(api_error::kBadRequest, "invalid action");
    if (!route->underSessionLock)
        return route->handler(server, request, *value);
    const ActionHandler handler = route->handler;
    locked->run = [&server, handler, request, value] { return handler(server, request, *value); };
    return nullptr;
}

// A body that cannot be read gets its status, and the connection closes.
// The rest of a body refused as too large is read and dropped first, up to
// a bound: a client still sending it would see the connection reset, and
// lose the answer.
void refuseBody(ApiHttpServer& api)
{
    HTTPServer& http = api.http();
    if (http.getErrorStatus() == kHttpStatusBadRequest)
        api.sendTextResponse(kHttpStatusBadRequest, "Syntax Error");
    else if (http.getErrorStatus() == kHttpStatusServiceUnavailable)
        api.refuseOverBudget();
    else
        api.sendTextResponse(http.getErrorStatus(), http.getErrorReason());
    http.getInputConnection().setTrickleTimeout(kDiscardWaitMs);
    http.discardRefusedBody(kMaxDiscardSize);
}

// A request that the connection cut (its receiving stopped: it stopped
// coming in for its time-out, or its place went to another's client) is
// told so before the close.
void tellCut(ApiHttpServer& api)
{
    if (api.http().getInputConnection().lastFailure() == kIoStopped)
        api.sendTextResponse(kHttpStatusRequestTimeout, "Request Timeout");
}

Outcome processRequest(CaptureServer::Impl& server, Forwarder* forwarder, RequestReport& report, ApiHttpServer& api,
                       ActionTurn& turn, std::unique_ptr<JsonValue>* answer)
{
    Connection& connection = api.connection();
    const HTTPRequestHeader& head = api.http().getRequestHeader();
    // The body counts toward its user's budget for as long as it is kept,
    // and its charge goes back after it (a large one's memory is given back
    // to the system when its charge is).
    HeldBytes bodyCharge;
    std::vector<unsigned char> body;
    // Any Content-Length field, valid or not, and chunks are read (same
    // limit): a body is never left behind on the connection, where it
    // would be read as the next request.
    const bool hasBody = api.http().requestHasBody();
    if (hasBody) {
        const int rc = api.http().readBody(&body, kMaxBodySize, true);
        if (rc == kHttpBadMessage) {
            refuseBody(api);
            return Outcome::drop;
        }
        if (rc != kHttpOk) {
            tellCut(api);
            return Outcome::drop;
        }
    }
    // A request whose client has gone is neither parsed nor run.
    bodyCharge = api.http().takeBodyCharge();
    if (clientHasGone(report, connection))
        return Outcome::drop;
    // A connection closed while its request came in is answered, and
    // closes after that answer.
    if (!report.requestComplete())
        api.closeAfterAnswer();

    RequestContext request{&connection, &api, &head.getURI(), 0, 0, forwarder};
    TCPConnection* tcp = api.tcpConnection();
    if (tcp != nullptr) {
        JsonValue* error = checkLoopbackEnd(*tcp, true, &request.peerPort);
        if (error == nullptr)
            error = checkLoopbackEnd(*tcp, false, &request.localPort);
        if (error != nullptr) {
            answer->reset(error);
            return Outcome::answer;
        }
    }
    const bool options = head.getMethod() == "OPTIONS"sv;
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

    if (head.getURI() == api_path::kCapture) {
        // One look at the session for the request: whose it is, its keys,
        // and the session that the request's actions may act in.
        const SessionState state = server.getSessionState();
        if (state.active) {
            answer->reset(refuseOtherUser(server, request, state));
            if (!*answer && hasBody && state.encrypted) {
                // Its copies count toward its user's budget while they are
                // made: one that would pass it is refused as its body
                // would have been.
                HeldBytes copies(connection.byteBudget());
                if (!copies.charge(kDecryptionCopies * body.size())) {
                    api.refuseOverBudget();
                    return Outcome::drop;
                }
                answer->reset(decryptRequestBody(state.requestKey, state.responseKey, api, body));
            }
            if (*answer)
                return Outcome::answer;
            request.session = state.number;
        }
    }
    LockedAction locked;
    try {
        const std::shared_ptr<const JsonValue> value(
            parseJsonText(body.data(), body.size(), connection.byteBudget()));
        answer->reset(routeRequest(server, request, value, &locked));
    } catch (const ByteBudgetExceeded&) {
        // Its tree would pass what its user may hold: refused as its body
        // would have been.
        api.refuseOverBudget();
        return Outcome::drop;
    } catch (const std::exception&) {
        // Every malformed body and every failure of a handler, of whatever
        // class, is a bad request (also under the lock: ActionTurn).
        answer->reset(makeError(api_error::kBadRequest, "cannot parse JSON text"));
        locked = LockedAction();
    }
    if (locked.run && !turn.run(std::move(locked), report, answer))
        return Outcome::waits;
    return *answer ? Outcome::answer : Outcome::done;
}

}  // namespace

bool sendAnswer(CaptureServer::Impl& server, ApiHttpServer& api, const JsonValue* answer)
{
    const HTTPRequestHeader& head = api.http().getRequestHeader();
    const bool options = head.getMethod() == "OPTIONS"sv;
    std::string body = answer != nullptr ? jsonToText(*answer) : std::string();
    bool error = isErrorAnswer(answer);
    if (!error && head.getURI() == api_path::kCapture && !api.encryptBody(body)) {
        // An answer that cannot be encrypted goes out as a plain error, never
        // as an empty success.
        const std::unique_ptr<JsonValue> cryptError(makeError(api_error::kCryptFailed, "cannot encrypt response"));
        body = jsonToText(*cryptError);
        error = true;
    }
    const int status = error ? kHttpStatusServerError : kHttpStatusOk;
    const char* reason = error ? "Server Error" : "OK";
    int sent = 0;
    if (options) {
        HTTPResponseHeader response;
        response.setVersion("HTTP/1.1");
        response.setStatus(status);
        response.setReason(reason);
        HTTPFields& fields = response.getFields();
        fields.addField("Content-Length", static_cast<unsigned long>(body.size()));
        fields.addField("Allow", "OPTIONS, POST");
        fields.addField("Access-Control-Allow-Origin", "*");
        fields.addField("Access-Control-Allow-Methods", "POST");
        fields.addField("Access-Control-Allow-Headers", "Content-Type, X-Window-Nonce");
        sent = api.sendResponse(response);
    } else {
        // Its fields are the same for every answer: written as they are.
        sent = api.sendAnswerHead(status, reason, body.size(), server.answerFieldLines);
    }
    if (sent == 0 && api.write(body.data(), body.size()))
        api.flush();
    return !api.closesAfterAnswer();
}

namespace {

// The end of a request whose action ran: its answer goes out.
bool finishRequest(CaptureServer::Impl& server, ApiHttpServer& api, Outcome outcome, const JsonValue* answer)
{
    switch (outcome) {
    case Outcome::drop:
        return false;
    case Outcome::done:
        return !api.closesAfterAnswer();
    case Outcome::waits:
        return true;
    case Outcome::answer:
        break;
    }
    return sendAnswer(server, api, answer);
}

}  // namespace

bool CaptureServer::Impl::handleRequest(ApiHttpServer& api, Forwarder* forwarder, RequestReport& report,
                                        ActionTurn& turn)
{
    try {
        // A response crypt belongs to the request that made it.
        api.setResponseCrypt(nullptr);
        api.beginRequest(&report);
        if (api.http().getInputConnection().awaitOctet() != kIoSuccess)
            return false;
        report.requestBegins();
        const int rc = api.http().readRequest();
        if (rc == kHttpBadMessage)
            return api.sendTextResponse(kHttpStatusBadRequest, "Syntax Error");
        if (rc != kHttpOk) {
            tellCut(api);
            return false;
        }
        const HTTPRequestHeader& head = api.http().getRequestHeader();
        if (head.getVersion() != "HTTP/1.1"sv)
            return api.sendTextResponse(kHttpStatusVersionNotSupported, "HTTP Version Not Supported");
        if (head.getMethod() != "POST"sv && head.getMethod() != "OPTIONS"sv)
            return api.sendTextResponse(kHttpStatusMethodNotAllowed, "Method Not Allowed");
        if (!isKnownPath(head.getURI()))
            return api.sendTextResponse(kHttpStatusNotFound, "Not Found");
        if (api.http().closeRequested())
            api.closeAfterAnswer();

        std::unique_ptr<JsonValue> answer;
        const Outcome outcome = processRequest(*this, forwarder, report, api, turn, &answer);
        return finishRequest(*this, api, outcome, answer.get());
    } catch (const std::exception& e) {
        // An answer that cannot be written (text that is not UTF-8, no
        // memory) costs the connection, never the process.
        logMessage(logger, "cannot answer request: %s", e.what());
        return false;
    }
}

bool CaptureServer::Impl::finishWaitingRequest(ApiHttpServer& api, RequestReport& report, ActionTurn& turn)
{
    // A request whose client has gone while it waited is not run: a start
    // or stop would end the session of whoever holds it for nobody.
    if (clientHasGone(report, api.connection())) {
        turn.dropWaiting();
        return false;
    }
    try {
        std::unique_ptr<JsonValue> answer;
        if (!turn.runWaiting(report, &answer))
            return finishRequest(*this, api, Outcome::waits, nullptr);
        return finishRequest(*this, api, answer ? Outcome::answer : Outcome::done, answer.get());
    } catch (const std::exception& e) {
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

namespace {

// The report of a request whose connection's state nobody follows (pipe
// clients, the test tool's servers, a file).
class Unreported : public RequestReport {
public:
    void requestBegins() override {}
    bool requestComplete() override { return true; }
    void answerSent() override {}
};

// The requests of one connection, over one reader that lives as long as the
// connection.
class ConnectionRequests : public RequestHandler {
public:
    ConnectionRequests(CaptureServer::Impl& server, Connection& connection, Forwarder* forwarder)
        : mServer(server), mApi(connection, server.logger), mForwarder(forwarder), mTurn(server)
    {
        setTrickleTimeouts(mApi, server.config);
    }

    bool hasBuffered() override { return mApi.http().getInputConnection().hasBuffered(); }
    bool receiveArrived() override { return mApi.http().getInputConnection().receiveArrived(); }
    bool serveRequest(RequestReport& report) override
    {
        // A connection whose answer could not be written is read no
        // further: the requests behind it would be acted on unanswered.
        const bool goOn = mTurn.waiting() ? mServer.finishWaitingRequest(mApi, report, mTurn)
                                          : mServer.handleRequest(mApi, mForwarder, report, mTurn);
        if (!mTurn.waiting()) {
            // Answered: until the next request comes, the connection holds
            // nothing of this one's head.
            mApi.http().forgetRequestHeader();
        }
        return goOn && !mApi.hasWriteFailed();
    }

private:
    CaptureServer::Impl& mServer;
    ApiHttpServer mApi;
    Forwarder* mForwarder;
    // Its request's action while it waits for the session lock; declared
    // last, so that a waiting one leaves the lock's queue before the reader
    // and the writer go.
    ActionTurn mTurn;
};

}  // namespace

std::unique_ptr<RequestHandler> CaptureServer::Impl::openConnection(Connection& connection, Forwarder* forwarder)
{
    return std::make_unique<ConnectionRequests>(*this, connection, forwarder);
}

void CaptureServer::Impl::serveConnection(Connection& connection, Forwarder* forwarder)
{
    try {
        ConnectionRequests requests(*this, connection, forwarder);
        Unreported report;
        while (requests.serveRequest(report)) {
        }
    } catch (const std::exception& e) {
        logMessage(logger, "cannot serve connection: %s", e.what());
    }
}

bool CaptureServer::Impl::serveOneRequest(Connection& connection, Forwarder* forwarder)
{
    try {
        ApiHttpServer api(connection, logger);
        setTrickleTimeouts(api, config);
        Unreported report;
        ActionTurn turn(*this);
        return handleRequest(api, forwarder, report, turn);
    } catch (const std::exception& e) {
        logMessage(logger, "cannot serve connection: %s", e.what());
        return false;
    }
}
