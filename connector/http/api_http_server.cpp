#include "connector/http/api_http_server.h"

#include <climits>
#include <memory>

#include "connector/common/json_helpers.h"
#include "connector/config/server_config.h"
#include "foundation/http/http_status.h"

using de::quorvel::nubex::HTTPFields;
using de::quorvel::nubex::HTTPResponseHeader;

ApiHttpServer::ApiHttpServer(de::quorvel::nubex::Connection& connection, Logger* logger)
    : mConnection(connection), mServer(connection), mLogger(logger)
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
        mReport = nullptr;
    }
}

bool ApiHttpServer::write(const void* bytes, size_t length)
{
    answerGoesOut();
    if (mWriteFailed)
        return false;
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
    answerGoesOut();
    if (!mCloseAfterAnswer)
        return mServer.sendResponse(head);
    HTTPResponseHeader closing(head);
    closing.getFields().addField("Connection", "close");
    return mServer.sendResponse(closing);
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
    fields.addField("Content-Length", static_cast<unsigned long>(text.size() + 2));
    fields.addField("Connection", "close");
    fields.addField("Access-Control-Allow-Origin", "*");
    if (mServer.sendResponse(head) == 0 && write(text.data(), text.size()) && write("\r\n", 2))
        flush();
    return false;
}

bool ApiHttpServer::sendTextResponse(int status, const char* reason)
{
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

void addCommonHeaders(HTTPFields& fields, const ServerConfig& config)
{
    fields.addField("Content-Type", config.contentType);
    fields.addField("Access-Control-Allow-Origin", "*");
    fields.addField("X-Content-Type-Options", "nosniff");
    for (const std::string& header : config.headers) {
        const size_t colon = header.find(':');
        fields.addField(header.substr(0, colon), header.substr(colon + 1));
    }
}
