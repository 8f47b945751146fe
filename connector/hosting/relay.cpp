#include "connector/hosting/relay.h"

#include <cstdint>
#include <string>

#include "connector/common/api_error.h"
#include "connector/hosting/relayed_stream.h"
#include "connector/http/hangup_watch.h"
#include "foundation/http/http_client.h"

using namespace de::quorvel::nubex;

namespace {

// What the capture server reads of a body, and the most one chunk may hold.
const size_t kMaxBody = 16 * 1024 * 1024;
// A chunk size line is a few hex digits; anything this long is not one.
const size_t kMaxSizeLine = 64;
const char kBodyUnread[] = "cannot read response body from worker";

bool isChunked(const HTTPResponseHeader& response)
{
    const int index = response.getFields().findField("Transfer-Encoding");
    return index >= 0 && response.getFields().getFieldvalue(index) == "chunked";
}

// A line up to LF, one CR before it dropped; false on a read failure or a
// line too long.
bool readLine(BufferInputConnection& input, std::string* line)
{
    line->clear();
    for (;;) {
        const int octet = input.recvOctet();
        if (octet < 0 || line->size() > kMaxSizeLine)
            return false;
        if (octet == '\n')
            break;
        line->push_back(static_cast<char>(octet));
    }
    if (!line->empty() && line->back() == '\r')
        line->pop_back();
    return true;
}

// Hex digits only, at least one, below 2^32.
bool parseChunkSize(const std::string& line, uint32_t* size)
{
    if (line.empty())
        return false;
    uint64_t value = 0;
    for (char c : line) {
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            return false;
        value = value * 16 + static_cast<unsigned>(digit);
        if (value > UINT32_MAX)
            return false;
    }
    *size = static_cast<uint32_t>(value);
    return true;
}

bool readExactly(BufferInputConnection& input, std::string* data, size_t size)
{
    data->resize(size);
    size_t done = 0;
    while (done < size) {
        size_t moved = 0;
        if (input.recvOctets(&(*data)[done], size - done, moved) != 0)
            return false;
        done += moved;
    }
    return true;
}

// An optional CR, then LF.
bool readLineEnd(BufferInputConnection& input)
{
    int octet = input.recvOctet();
    if (octet == '\r')
        octet = input.recvOctet();
    return octet == '\n';
}

// One chunk: its size line as read and its data, held against charge (the
// data and its copy on the way to the page, charged before they are read);
// false when the worker's answer broke off or is no chunk, or, with
// *refused, when the budget refused the chunk.
bool readChunk(BufferInputConnection& input, HeldBytes& charge, std::string* line, std::string* data,
               bool* refused)
{
    uint32_t size = 0;
    if (!readLine(input, line) || !parseChunkSize(*line, &size) || size > kMaxBody)
        return false;
    charge.releaseAll();
    *refused = !charge.charge(2 * static_cast<size_t>(size));
    return !*refused && readExactly(input, data, size) && readLineEnd(input);
}

// The worker's answer would pass the page's user's budget: the page is
// refused as a request that would is, and the pipe, its answer unread, is
// not used again.
bool refuseOverBudget(ApiHttpServer& api)
{
    api.refuseOverBudget();
    return false;
}

// Copies chunk by chunk up to the chunk of size 0 (no trailer fields). The
// head goes to the page with the first record (and the blanks ahead of it),
// as the worker sends them: a worker whose answer breaks off before that
// gets the page error 6; after it, the page's stream gets its ending where
// the relay can write one (RelayedStream), and is cut where it cannot.
bool copyChunks(ApiHttpServer& api, HTTPClient& client, const HTTPResponseHeader& head)
{
    BufferInputConnection& input = client.getInputConnection();
    HeldBytes charge(api.connection().byteBudget());
    RelayedStream stream;
    bool begun = false;
    std::string held;
    for (;;) {
        std::string line, data;
        bool refused = false;
        if (!readChunk(input, charge, &line, &data, &refused)) {
            if (!begun)
                return refused ? refuseOverBudget(api) : api.sendErrorResponse(api_error::kNoWorker, kBodyUnread);
            const std::string ending = stream.ending(kBodyUnread);
            if (!ending.empty() && api.write(ending.data(), ending.size()))
                api.flush();
            return false;
        }
        // Only the first chunk may be the blanks ahead of the first record.
        const bool first = !begun && held.empty();
        held += line + "\r\n" + data + "\r\n";
        if (first && isBlankChunk(data))
            continue;
        if (!begun && api.sendResponse(head) != 0)
            return false;
        begun = true;
        stream.pass(data);
        if (!api.write(held.data(), held.size()) || !api.flush())
            return false;
        held.clear();
        if (data.empty())
            return true;
    }
}

// Adds every field of from but those named name to to, in their order.
void addFieldsBut(const HTTPFields& from, const char* name, HTTPFields* to)
{
    int skipped = from.findField(name);
    for (int i = 0; i < static_cast<int>(from.getFieldCount()); ++i) {
        if (i == skipped)
            skipped = from.findField(name, i + 1);
        else
            to->addField(from.getFieldname(i), from.getFieldvalue(i));
    }
}

// The request as the worker gets it: a body that came in chunks was read
// whole, so it goes with its length instead.
HTTPRequestHeader withBodyLength(const HTTPRequestHeader& request, size_t size)
{
    if (request.getFields().findField("Transfer-Encoding") < 0)
        return request;
    HTTPRequestHeader sent;
    sent.setMethod(request.getMethod());
    sent.setURI(request.getURI());
    sent.setVersion(request.getVersion());
    addFieldsBut(request.getFields(), "Transfer-Encoding", &sent.getFields());
    sent.getFields().addField("Content-Length", static_cast<unsigned long>(size));
    return sent;
}

// The answer's head as the page gets it: whether the page's connection
// stays open is for this end to say, not for the worker, whose pipe is
// another connection.
HTTPResponseHeader forPage(const HTTPResponseHeader& response)
{
    HTTPResponseHeader head;
    head.setVersion(response.getVersion());
    head.setStatus(response.getStatus());
    head.setReason(response.getReason());
    addFieldsBut(response.getFields(), "Connection", &head.getFields());
    return head;
}

}  // namespace

bool relayRequest(ApiHttpServer& api, Connection& worker, const HTTPRequestHeader& request,
                  const std::vector<unsigned char>& body)
{
    // What the worker answers is held for the page: it counts toward the
    // page's user's budget while it is here.
    worker.setByteBudget(api.connection().byteBudget());
    HTTPClient client(worker);
    // The body goes as it came, still encrypted when the page encrypts.
    if (client.sendRequest(withBodyLength(request, body.size())) != 0 ||
        client.getOutputConnection().sendOctets(body.data(), body.size()) != 0 || client.flush() != 0)
        return false;
    // A page that ends its sending side has the pipe end its own: the
    // worker takes that end as this end would take the page's (a capture
    // ends, a plain request is answered), and its answer is read on. A page
    // that is gone (a reset, a pipe closed both ways) ends the relay at
    // once, whether the worker has something to send or not (a capture
    // that waits for the pen); the pipe then closes, which ends the
    // worker's capture in turn. A pipe that cannot end one direction alone
    // is stopped as for a page that is gone.
    HangupWatch pageWatch(
        api.connection(), [&worker] { worker.stop(); },
        [&worker] {
            if (!worker.endSending())
                worker.stop();
        });
    pageWatch.watch();
    if (client.readResponse() != 0)
        return api.sendErrorResponse(api_error::kNoWorker, "cannot read response from worker");
    const HTTPResponseHeader& response = client.getResponseHeader();
    if (isChunked(response))
        return copyChunks(api, client, forPage(response));
    // The whole body first: a worker that fails in the middle gets the page
    // an error answer, not the worker's head followed by an error.
    std::vector<unsigned char> answer;
    if (client.readBody(&answer, kMaxBody, true) != 0)
        return client.bodyRefusedByBudget() ? refuseOverBudget(api)
                                            : api.sendErrorResponse(api_error::kNoWorker, kBodyUnread);
    // Only a plain 200 keeps the page's connection, and the head says so.
    const bool keep = response.getStatus() == 200;
    if (!keep)
        api.closeAfterAnswer();
    return api.sendResponse(forPage(response)) == 0 && api.write(answer.data(), answer.size()) && api.flush() &&
           keep;
}
