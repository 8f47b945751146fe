#pragma once
// The API's side of one HTTP exchange: the foundation's HTTP server over the
// connection, writes that fail once and then do nothing, and the plain-text
// and error answers.
#include <memory>
#include <string>

#include "connector/common/logger.h"
#include "foundation/http/http_server.h"
#include "foundation/net/request_handler.h"

class ServerConfig;

namespace de::quorvel::nubex {
class TCPConnection;
}

// Encrypts the answer bodies of an encrypted session, piece by piece.
class ResponseCrypt {
public:
    virtual ~ResponseCrypt() = default;
    virtual bool crypt(std::string& text) = 0;
};

class ApiHttpServer {
public:
    ApiHttpServer(de::quorvel::nubex::Connection& connection, Logger* logger);

    ApiHttpServer(const ApiHttpServer&) = delete;
    ApiHttpServer& operator=(const ApiHttpServer&) = delete;

    de::quorvel::nubex::HTTPServer& http() { return mServer; }
    // The page's connection that the answer goes to.
    de::quorvel::nubex::Connection& connection() { return mConnection; }
    // The same connection when it is a TCP connection, else null: its class
    // is looked at once, not at every request.
    de::quorvel::nubex::TCPConnection* tcpConnection() const { return mTcp; }

    // A request begins: its answer, once it goes out (the first write of
    // it, head or body), is told to the report (none: nothing told).
    void beginRequest(de::quorvel::nubex::RequestReport* report);

    // The connection closes after the answer of the request read last: the
    // answer's head says so.
    void closeAfterAnswer() { mCloseAfterAnswer = true; }
    bool closesAfterAnswer() const { return mCloseAfterAnswer; }
    // Buffers an answer's head, with "Connection: close" when the
    // connection closes after it; the result of HTTPServer::sendResponse.
    int sendResponse(const de::quorvel::nubex::HTTPResponseHeader& head);
    // The same for an HTTP/1.1 answer whose fields are its Content-Length and
    // the field lines given ("Name: value\r\n" each, commonFieldLines),
    // written as they are: no head is built.
    int sendAnswerHead(int status, const char* reason, size_t contentLength, const std::string& fieldLines);

    // False at once after an earlier failure; a failure sets writeFailed.
    bool write(const void* bytes, size_t length);
    bool flush();
    bool hasWriteFailed() const { return mWriteFailed; }

    void setResponseCrypt(std::unique_ptr<ResponseCrypt> crypt);
    bool hasResponseCrypt() const { return mResponseCrypt != nullptr; }
    // True without a crypt; else encrypts in place, logging a failure.
    bool encryptBody(std::string& body);

    // A plain-text answer that ends the connection; always false.
    bool sendTextResponse(int status, const char* reason, const std::string& text);
    bool sendTextResponse(int status, const char* reason);
    // The error object as a plain 500 answer; always false.
    bool sendErrorResponse(int code, const std::string& message);
    // A request refused because what its user's requests hold already
    // would pass his budget with it: a plain 503 answer; always false.
    bool refuseOverBudget();

private:
    // Tells the report, once per request, that its answer goes out.
    void answerGoesOut();

    de::quorvel::nubex::Connection& mConnection;
    de::quorvel::nubex::TCPConnection* const mTcp;
    de::quorvel::nubex::HTTPServer mServer;
    Logger* mLogger;
    bool mWriteFailed = false;
    bool mCloseAfterAnswer = false;
    de::quorvel::nubex::RequestReport* mReport = nullptr;
    std::unique_ptr<ResponseCrypt> mResponseCrypt;
};

// "Content-Type", the cross-origin and no-sniff fields and the configured
// "header" fields of every JSON answer.
void addCommonHeaders(de::quorvel::nubex::HTTPFields& fields, const ServerConfig& config);
// The same fields as the lines of a head, in the same order.
std::string commonFieldLines(const ServerConfig& config);
