#pragma once
// The client side of one HTTP connection: writes request heads, reads
// response heads and bodies.
#include <string>
#include <vector>

#include "foundation/http/http_client_server_base.h"
#include "foundation/http/http_headers.h"
#include "foundation/http/http_status.h"

namespace de::quorvel::nubex {

class HTTPClient : public HTTPClientServerBase {
public:
    explicit HTTPClient(Connection& connection);

    // Buffers the head; the caller sends the body and flushes.
    int sendRequest(const HTTPRequestHeader& header);
    // 0, 1 bad response, or 2 connection failure.
    int readResponse();
    const HTTPResponseHeader& getResponseHeader() const;
    const std::string& getStatusLine() const;
    // The body of the response read last; see HTTPClientServerBase::readBody.
    int readBody(std::vector<unsigned char>* body, size_t maxSize, bool readAll);
    // Whether the last readBody failed because the connection's byte budget
    // refused the body (its rest left unread).
    bool bodyRefusedByBudget() const { return mBodyStatus == kHttpStatusServiceUnavailable; }

private:
    int parseStatusLine();

    HTTPResponseHeader mResponse;
    int mBodyStatus = 0;  // the status readBody's failure would answer with
    std::string mStatusLine;
};

}  // namespace de::quorvel::nubex
