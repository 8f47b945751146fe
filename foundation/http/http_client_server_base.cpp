#include "foundation/http/http_client_server_base.h"
#include "foundation/http/http_chars.h"

#include <cstring>
#include <string>
#include <utility>

namespace de::quorvel::nubex {

namespace {

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// The room a thread's scratch lines keep from one head to the next: every
// usual field line fits.
constexpr size_t kKeptLineRoom = 1024;

// The lines that a head's fields are gathered in: the calling thread's,
// which keep their room from head to head, so that reading a head's fields
// allocates nothing for its lines. Emptied when taken; a line that grew
// beyond kKeptLineRoom gives its room back when they are left.
class ScratchLines : private NonCopyable {
public:
    ScratchLines() : pending(threadLines().pending), line(threadLines().line) { pending.clear(); }
    ~ScratchLines()
    {
        trim(pending);
        trim(line);
    }

    std::string& pending;
    std::string& line;

private:
    struct Lines {
        std::string pending;
        std::string line;
    };

    static Lines& threadLines()
    {
        thread_local Lines lines;
        return lines;
    }

    static void trim(std::string& text)
    {
        if (text.capacity() > kKeptLineRoom) {
            std::string().swap(text);
        }
    }
};

}  // namespace

HTTPClientServerBase::HTTPClientServerBase(Connection& connection)
    : mInput(connection, kBufferSize),
      mOutput(connection, kBufferSize),
      mBodyState(kNoHead),
      mChunked(false),
      mHasLength(false),
      mRemaining(0),
      mDiscarded(0),
      mBodyCharge(connection.byteBudget())
{
}

HTTPClientServerBase::~HTTPClientServerBase() = default;

void HTTPClientServerBase::log(const char*) {}

int HTTPClientServerBase::flush()
{
    return mOutput.flush(true);
}

BufferInputConnection& HTTPClientServerBase::getInputConnection()
{
    return mInput;
}

BufferOutputConnection& HTTPClientServerBase::getOutputConnection()
{
    return mOutput;
}

void HTTPClientServerBase::resetReader()
{
    mBodyState = kNoHead;
    mChunked = false;
    mHasLength = false;
    mRemaining = 0;
    mDiscarded = 0;
    mBodyCharge.releaseAll();
    mBodyRoom = 0;
}

HeldBytes HTTPClientServerBase::takeBodyCharge()
{
    HeldBytes taken(mBodyCharge.budget());
    std::swap(taken, mBodyCharge);
    mBodyRoom = 0;
    return taken;
}

int HTTPClientServerBase::bad(const char* text)
{
    log(text);
    return kHttpBadMessage;
}

int HTTPClientServerBase::readLine(std::string& line)
{
    line.clear();
    for (;;) {
        if (mInput.awaitOctet() != kIoSuccess) {
            return kHttpConnectionFailed;
        }
        // The line's bytes in the buffer, up to its end or the buffer's,
        // checked as they would be one at a time: a NUL before the length
        // limit is an invalid character, a byte beyond it too long a line.
        size_t count = 0;
        const unsigned char* bytes = mInput.buffered(&count);
        const auto* end = static_cast<const unsigned char*>(std::memchr(bytes, '\n', count));
        const size_t length = end != nullptr ? static_cast<size_t>(end - bytes) : count;
        const size_t room = kMaxLineLength - line.size();
        if (std::memchr(bytes, 0, length < room + 1 ? length : room + 1) != nullptr) {
            return bad("header contains invalid character");
        }
        if (length > room) {
            return bad("header line too long");
        }
        line.append(reinterpret_cast<const char*>(bytes), length);
        mInput.take(end != nullptr ? length + 1 : length);
        if (end != nullptr) {
            break;
        }
    }
    while (!line.empty() && line.back() == '\r') {
        line.pop_back();
    }
    return kHttpOk;
}

int HTTPClientServerBase::addPendingField(HTTPFields& fields, const std::string& pending, size_t& count)
{
    if (pending.empty()) {
        return kHttpOk;
    }
    size_t colon = 0;
    while (colon < pending.size() && pending[colon] != ':') {
        if (isHttpSpace(pending[colon])) {
            return bad("missing colon in header field");
        }
        ++colon;
    }
    if (colon == pending.size()) {
        return bad("missing colon in header field");
    }
    if (++count > kMaxFieldCount) {
        return bad("too many header fields");
    }
    fields.addField(pending.substr(0, colon), pending.substr(skipHttpSpace(pending, colon + 1)));
    return kHttpOk;
}

int HTTPClientServerBase::readHeaderFields(HTTPFields& fields)
{
    const int result = readFieldLines(fields);
    if (result == kHttpOk) {
        mBodyState = kHeadRead;
    }
    return result;
}

int HTTPClientServerBase::readFieldLines(HTTPFields& fields)
{
    ScratchLines scratch;
    std::string& pending = scratch.pending;
    std::string& line = scratch.line;
    size_t count = 0;
    for (;;) {
        const int result = readLine(line);
        if (result != kHttpOk) {
            return result;
        }
        if (line.empty()) {
            break;
        }
        if (isHttpSpace(line[0])) {
            if (pending.size() + line.size() > kMaxLineLength) {
                return bad("header line too long");
            }
            pending += line;
            continue;
        }
        const int added = addPendingField(fields, pending, count);
        if (added != kHttpOk) {
            return added;
        }
        pending.swap(line);
    }
    return addPendingField(fields, pending, count);
}

int HTTPClientServerBase::parseVersion(const char* version)
{
    if (std::strncmp(version, "HTTP/", 5) == 0) {
        version += 5;
    }
    if (!isDigit(version[0]) || version[1] != '.' || !isDigit(version[2])) {
        return bad("invalid HTTP version");
    }
    for (const char* rest = version + 3; *rest != '\0'; ++rest) {
        if (!isHttpSpace(*rest)) {
            return bad("invalid HTTP version");
        }
    }
    if (version[0] != '1' || version[2] > '1') {
        return bad("unsupported HTTP version");
    }
    return kHttpOk;
}

}  // namespace de::quorvel::nubex
