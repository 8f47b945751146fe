/*
 * Writes a request head as one string into the output buffer and reads the response in steps.
 * readResponse must succeed before readBody, which hands the fields stored in mResponse to the
 * base reader. The next readResponse overwrites mResponse and mStatusLine, so references from the
 * getters then show the new response.
 */
#include "foundation/http/http_client.h"
#include "foundation/http/http_chars.h"

#include <cerrno>
#include <cstdlib>

namespace de::quorvel::nubex {

HTTPClient::HTTPClient(Connection& connection) : HTTPClientServerBase(connection) {}

int HTTPClient::sendRequest(const HTTPRequestHeader& header)
{
    // With method, URI and version all empty, the line becomes "GET / HTTP/1.0".
    std::string text = header.getMethod().empty() ? "GET" : header.getMethod();
    text += ' ';
    text += header.getURI().empty() ? "/" : header.getURI();
    text += ' ';
    text += header.getVersion().empty() ? "HTTP/1.0" : header.getVersion();
    text += "\r\n";
    header.getFields().appendTo(text);
    text += "\r\n";
    return getOutputConnection().sendOctets(text.data(), text.size());
}

int HTTPClient::readResponse()
{
    resetReader();
    mStatusLine.clear();
    mResponse = HTTPResponseHeader();
    const int result = readLine(mStatusLine);
    if (result != kHttpOk) {
        return result;
    }
    const int parsed = parseStatusLine();
    if (parsed != kHttpOk) {
        return parsed;
    }
    // Only success here sets kHeadRead; after an earlier return the state stays kNoHead.
    return readHeaderFields(mResponse.getFields());
}

int HTTPClient::parseStatusLine()
{
    const std::string& line = mStatusLine;
    size_t i = skipHttpWord(line, 0);
    mResponse.setVersion(line.substr(0, i));
    i = skipHttpSpace(line, i);
    const char* number = line.c_str() + i;
    char* end = nullptr;
    // strtol sets errno on overflow but never clears it, so a stale ERANGE would reject a good
    // status.
    errno = 0;
    const long status = std::strtol(number, &end, 10);
    const bool hasDigit = end != number;
    if (!hasDigit || !isHttpSpace(*end) || errno == ERANGE || status < 0 || status > 999) {
        log("invalid status code");
        return kHttpBadMessage;
    }
    mResponse.setStatus(static_cast<int32_t>(status));
    // In "HTTP/1.1 404 Not Found", end is at offset 12 and the reason starts at 13.
    i = skipHttpSpace(line, static_cast<size_t>(end - line.c_str()));
    mResponse.setReason(line.substr(i));
    return parseVersion(mResponse.getVersion().c_str());
}

const HTTPResponseHeader& HTTPClient::getResponseHeader() const
{
    return mResponse;
}

const std::string& HTTPClient::getStatusLine() const
{
    return mStatusLine;
}

int HTTPClient::readBody(std::vector<unsigned char>* body, size_t maxSize, bool readAll)
{
    // Cleared so that bodyRefusedByBudget does not report an earlier body's refusal.
    mBodyStatus = 0;
    const char* reason = nullptr;
    return HTTPClientServerBase::readBody(body, maxSize, readAll, mResponse.getFields(), mBodyStatus, reason);
}

}  // namespace de::quorvel::nubex
