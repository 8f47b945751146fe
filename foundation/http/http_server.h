#pragma once
// The server side of one HTTP connection: reads request heads and bodies,
// writes response heads. On a kept-alive connection the caller reads the
// next request with the same object.
#include <string>
#include <vector>

#include "foundation/http/http_client_server_base.h"
#include "foundation/http/http_headers.h"

namespace de::quorvel::nubex {

class HTTPServer : public HTTPClientServerBase {
public:
    explicit HTTPServer(Connection& connection);

    // 0, 1 bad request (answer with getErrorStatus and getErrorReason), or
    // 2 connection failure.
    int readRequest();
    const HTTPRequestHeader& getRequestHeader() const;
    // Drops the head of the request read last, which getRequestHeader then
    // gives empty, so that a connection between requests holds none of its
    // fields; the next readRequest reads the next head as ever.
    void forgetRequestHeader();
    const std::string& getRequestLine() const;
    // True when the request has a body: a Content-Length or a
    // Transfer-Encoding field. A request with neither has none.
    bool requestHasBody() const;
    // True when the client asks that the connection close after the
    // answer: "close" in its Connection field, or HTTP/1.0 without
    // "keep-alive".
    bool closeRequested() const;
    // The body of the request read last; see HTTPClientServerBase::readBody.
    int readBody(std::vector<unsigned char>* body, size_t maxSize, bool readAll);
    int getErrorStatus() const;
    const char* getErrorReason() const;
    // Buffers the head; the caller sends the body and flushes.
    int sendResponse(const HTTPResponseHeader& header);
    // Buffers a head's first line ("HTTP/1.1 200 OK"); its fields and the
    // empty line that ends them are the caller's.
    int sendStatusLine(const char* version, int status, const char* reason);

private:
    int parseRequestLine();

    HTTPRequestHeader mRequest;
    std::string mRequestLine;
    int mErrorStatus;
    const char* mErrorReason;
};

}  // namespace de::quorvel::nubex
