/*
 * Writes the answers of one HTTP connection through the foundation's server and tells the
 * request's report when an answer starts to go out. beginRequest sets the report, and the first
 * head, write or flush after it uses it up. Body writes share a failure flag that is not reset
 * here, so one failure silences all later writes on this object. Plain-text and error answers are
 * built on these writes, while the common fields come either as header fields or as ready lines
 * for sendAnswerHead.
 */
#include "connector/http/api_http_server.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <memory>
#include <utility>

#include "connector/common/json_helpers.h"
#include "connector/config/server_config.h"
#include "foundation/http/http_status.h"
#include "foundation/net/tcp_connection.h"

using de::quorvel::nubex::HTTPFields;
using de::quorvel::nubex::HTTPResponseHeader;

ApiHttpServer::ApiHttpServer(de::quorvel::nubex::Connection& connection, Logger* logger)
    : mConnection(connection),
      mTcp(dynamic_cast<de::quorvel::nubex::TCPConnection*>(&connection)),
      mServer(connection),
      mLogger(logger)
{
}

void ApiHttpServer::beginRequest(de::quorvel::nubex::RequestReport* report)
{
    mReport = report;
}

void ApiHttpServer::answerGoesOut()
{
    if (mReport != nullptr) {
        mReport->answerSent();
        // Cleared so that later writes of the same answer tell nothing; the next beginRequest sets
        // it again.
        mReport = nullptr;
    }
}

bool ApiHttpServer::write(const void* bytes, size_t length)
{
    // Comes before the failure check, so the report is told even when an earlier failure keeps the
    // bytes from being sent.
    answerGoesOut();
    if (mWriteFailed)
        return false;
    // A piece of 2 GiB or more is not sent at all and counts as a failure like a send error, so
    // every later write fails too.
    if (length >= 0x80000000u ||
        mServer.getOutputConnection().sendOctets(bytes, length) != 0) {
        mWriteFailed = true;
        return false;
    }
    return true;
}

bool ApiHttpServer::flush()
{
    answerGoesOut();
    if (mWriteFailed)
        return false;
    if (mServer.flush() != 0) {
        mWriteFailed = true;
        return false;
    }
    return true;
}

int ApiHttpServer::sendResponse(const HTTPResponseHeader& head)
{
    // Neither head function reads or sets mWriteFailed: the caller must check the result itself.
    answerGoesOut();
    if (!mCloseAfterAnswer)
        return mServer.sendResponse(head);
    // The caller's head is const, so the extra field goes into a copy, made only when the
    // connection closes.
    HTTPResponseHeader closing(head);
    closing.getFields().addField("Connection", "close");
    return mServer.sendResponse(closing);
}

int ApiHttpServer::sendAnswerHead(int status, const char* reason, size_t contentLength, const std::string& fieldLines)
{
    answerGoesOut();
    static constexpr char kLength[] = "Content-Length: ";
    static constexpr char kClose[] = "Connection: close\r\n";
    // Large enough for any length: 16 characters of name, at most 20 digits of a 64-bit number and
    // the line end make 38.
    char length[48];
    char* end = std::copy(kLength, kLength + sizeof kLength - 1, length);
    // The limit keeps two bytes free for the line end written next.
    end = std::to_chars(end, length + sizeof length - 2, contentLength).ptr;
    *end++ = '\r';
    *end++ = '\n';
    de::quorvel::nubex::BufferOutputConnection& out = mServer.getOutputConnection();
    int rc = mServer.sendStatusLine("HTTP/1.1", status, reason);
    if (rc == 0)
        rc = out.sendOctets(length, static_cast<size_t>(end - length));
    if (rc == 0)
        rc = out.sendOctets(fieldLines.data(), fieldLines.size());
    if (rc == 0 && mCloseAfterAnswer)
        rc = out.sendOctets(kClose, sizeof kClose - 1);
    // The empty line ends the head. After a failure the remaining pieces are skipped and the first
    // error code is returned.
    return rc == 0 ? out.sendOctets("\r\n", 2) : rc;
}

void ApiHttpServer::setResponseCrypt(std::unique_ptr<ResponseCrypt> crypt)
{
    mResponseCrypt = std::move(crypt);
}

bool ApiHttpServer::encryptBody(std::string& body)
{
    if (!mResponseCrypt)
        return true;
    if (!mResponseCrypt->crypt(body)) {
        logMessage(mLogger, "oops, cannot encrypt response");
        return false;
    }
    return true;
}

bool ApiHttpServer::sendTextResponse(int status, const char* reason, const std::string& text)
{
    HTTPResponseHeader head;
    head.setStatus(status);
    head.setReason(reason);
    HTTPFields& fields = head.getFields();
    fields.addField("Content-Type", "text/plain");
    // Counts the line end sent after the text: a text of 9 characters announces 11.
    fields.addField("Content-Length", static_cast<unsigned long>(text.size() + 2));
    fields.addField("Connection", "close");
    fields.addField("Access-Control-Allow-Origin", "*");
    // This head already says "close", so it goes to the server directly instead of through the
    // copying sendResponse above. The first write tells the report.
    if (mServer.sendResponse(head) == 0 && write(text.data(), text.size()) && write("\r\n", 2))
        flush();
    return false;
}

bool ApiHttpServer::sendTextResponse(int status, const char* reason)
{
    // The reason phrase doubles as the body.
    return sendTextResponse(status, reason, reason);
}

bool ApiHttpServer::sendErrorResponse(int code, const std::string& message)
{
    const std::unique_ptr<JsonValue> error(makeError(code, message));
    return sendTextResponse(500, "Server Error", jsonToText(*error));
}

bool ApiHttpServer::refuseOverBudget()
{
    return sendTextResponse(de::quorvel::nubex::kHttpStatusServiceUnavailable, "Service Unavailable",
                            "Service Unavailable: the requests of this user hold all the memory that the service "
                            "gives one user; try again once they are answered");
}

namespace {

// Calls add(name, value) for each common field, in order.
template <typename Add>
void forEachCommonHeader(const ServerConfig& config, Add&& add)
{
    add("Content-Type", config.contentType);
    add("Access-Control-Allow-Origin", "*");
    add("X-Content-Type-Options", "nosniff");
    for (const std::string& header : config.headers) {
        // Splits at the first colon only, so "X-A:b:c" gives the name "X-A" and the value "b:c".
        const size_t colon = header.find(':');
        add(header.substr(0, colon), header.substr(colon + 1));
    }
}

}  // namespace

void addCommonHeaders(HTTPFields& fields, const ServerConfig& config)
{
    // Takes the strings by value so that the pieces cut from a configured header can be moved into
    // the fields.
    forEachCommonHeader(config, [&fields](std::string name, std::string value) {
        fields.addField(std::move(name), std::move(value));
    });
}

// Each line carries its own line end and no empty line follows, as sendAnswerHead adds further
// lines and the end of the head itself.
std::string commonFieldLines(const ServerConfig& config)
{
    std::string lines;
    forEachCommonHeader(config, [&lines](const std::string& name, const std::string& value) {
        lines += name;
        lines += ": ";
        lines += value;
        lines += "\r\n";
    });
    return lines;
}
