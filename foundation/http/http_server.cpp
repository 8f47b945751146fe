/*
 * Handles the server's side of an HTTP exchange over one connection: it parses a request head,
 * answers questions about it, passes body reading to the base class, and writes the head of a
 * response. readRequest fills the request line and header that the query methods and readBody then
 * work from, so it has to succeed first. Sending uses only the response header it is given, not
 * the stored request.
 */
#include "foundation/http/http_server.h"
#include "foundation/http/http_chars.h"
#include "foundation/http/http_status.h"

#include <charconv>
#include <cstring>
#include <utility>

namespace de::quorvel::nubex {

HTTPServer::HTTPServer(Connection& connection)
    : HTTPClientServerBase(connection), mErrorStatus(kHttpStatusBadRequest), mErrorReason("Syntax error")
{
}

int HTTPServer::readRequest()
{
    resetReader();
    mRequestLine.clear();
    mRequest = HTTPRequestHeader();
    // The error pair outlives a request, so it goes back to its starting values here; otherwise
    // the next request would begin with the status of an earlier one.
    mErrorStatus = kHttpStatusBadRequest;
    mErrorReason = "Syntax error";
    size_t emptyLines = 0;
    do {
        const int result = readLine(mRequestLine);
        if (result != kHttpOk) {
            return result;
        }
        // Only empty lines are counted: kMaxFieldCount of them are skipped, and one more ends the
        // read, so a peer sending nothing but line breaks can't hold the loop forever.
        if (mRequestLine.empty() && ++emptyLines > kMaxFieldCount) {
            log("too many empty lines before request");
            return kHttpBadMessage;
        }
    } while (mRequestLine.empty());
    // Has to come before parsing, because parseRequestLine skips leading whitespace and would
    // accept such a line.
    if (isHttpSpace(mRequestLine[0])) {
        log("header starts with continuation line");
        return kHttpBadMessage;
    }
    const int parsed = parseRequestLine();
    if (parsed != kHttpOk) {
        return parsed;
    }
    return readHeaderFields(mRequest.getFields());
}

// Moves one index through the line: "GET /a HTTP/1.1" gives method 0 to 3, URI 4 to 6 and version
// from 7. Parts are stored as they are found, so a failure can leave mRequest partly filled.
int HTTPServer::parseRequestLine()
{
    const std::string& line = mRequestLine;
    size_t i = skipHttpSpace(line, 0);
    const size_t methodStart = i;
    while (i < line.size() && line[i] >= 'A' && line[i] <= 'Z') {
        ++i;
    }
    if (i == methodStart) {
        log("invalid request method");
        return kHttpBadMessage;
    }
    mRequest.setMethod(line.substr(methodStart, i - methodStart));
    i = skipHttpSpace(line, i);
    const size_t uriStart = i;
    i = skipHttpWord(line, i);
    mRequest.setURI(line.substr(uriStart, i - uriStart));
    // Reaching the end here means nothing follows the URI, as in "GET /a", so there is no version
    // to read.
    if (i == line.size()) {
        log("no whitespace after URI");
        return kHttpBadMessage;
    }
    i = skipHttpSpace(line, i);
    mRequest.setVersion(line.substr(i));
    return parseVersion(mRequest.getVersion().c_str());
}

const HTTPRequestHeader& HTTPServer::getRequestHeader() const
{
    return mRequest;
}

// Swapped out rather than assigned an empty one: a string assigned an
// empty one keeps its storage.
void HTTPServer::forgetRequestHeader()
{
    HTTPRequestHeader empty;
    std::swap(mRequest, empty);
}

const std::string& HTTPServer::getRequestLine() const
{
    return mRequestLine;
}

// Tests only for presence, so "Content-Length: 0" also counts as having a body.
bool HTTPServer::requestHasBody() const
{
    const HTTPFields& fields = mRequest.getFields();
    return fields.findField("Content-Length") >= 0 || fields.findField("Transfer-Encoding") >= 0;
}

// An explicit "close" wins; without it, 1.0 closes unless "keep-alive" is given, and 1.1 stays
// open.
bool HTTPServer::closeRequested() const
{
    const HTTPFields& fields = mRequest.getFields();
    if (fields.hasToken("Connection", "close")) {
        return true;
    }
    // The version passed parseVersion: "1.0" or "1.1", maybe after "HTTP/".
    const std::string& version = mRequest.getVersion();
    const size_t number = version.compare(0, 5, "HTTP/") == 0 ? 5 : 0;
    const bool http10 = version.compare(number, 3, "1.0") == 0;
    return http10 && !fields.hasToken("Connection", "keep-alive");
}

// Takes the body's framing from the stored fields, so call it before forgetRequestHeader.
int HTTPServer::readBody(std::vector<unsigned char>* body, size_t maxSize, bool readAll)
{
    return HTTPClientServerBase::readBody(body, maxSize, readAll, mRequest.getFields(), mErrorStatus, mErrorReason);
}

int HTTPServer::getErrorStatus() const
{
    return mErrorStatus;
}

const char* HTTPServer::getErrorReason() const
{
    return mErrorReason;
}

namespace {

// Room for a usual response's fields, so that they are gathered without
// growing.
constexpr size_t kResponseHeadGuess = 512;

}  // namespace

int HTTPServer::sendStatusLine(const char* version, int status, const char* reason)
{
    char code[16];
    code[0] = ' ';
    // The limit keeps one byte back for the space added after the digits; 404 becomes " 404 ".
    // Even the longest 32-bit int, 11 characters, fits.
    char* end = std::to_chars(code + 1, code + sizeof code - 1, status).ptr;
    *end++ = ' ';
    BufferOutputConnection& out = getOutputConnection();
    int rc = out.sendOctets(version, std::strlen(version));
    if (rc == 0) {
        rc = out.sendOctets(code, static_cast<size_t>(end - code));
    }
    if (rc == 0) {
        rc = out.sendOctets(reason, std::strlen(reason));
    }
    return rc == 0 ? out.sendOctets("\r\n", 2) : rc;
}

int HTTPServer::sendResponse(const HTTPResponseHeader& header)
{
    const int rc = sendStatusLine(header.getVersion().empty() ? "HTTP/1.0" : header.getVersion().c_str(),
                                  static_cast<int>(header.getStatus()),
                                  header.getReason().empty() ? "OK" : header.getReason().c_str());
    if (rc != 0) {
        return rc;
    }
    std::string text;
    text.reserve(kResponseHeadGuess);
    header.getFields().appendTo(text);
    // This empty line ends the head and is needed even when there are no fields.
    text += "\r\n";
    return getOutputConnection().sendOctets(text.data(), text.size());
}

}  // namespace de::quorvel::nubex
