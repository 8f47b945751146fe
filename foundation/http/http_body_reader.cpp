// The body reader of HTTPClientServerBase: by Content-Length, by chunks, or
// up to the end of the connection.
#include <algorithm>
#include <array>

#include "foundation/http/http_chars.h"
#include "foundation/http/http_client_server_base.h"
#include "foundation/http/http_status.h"
#include "platform/text/hex_digit.h"

namespace de::quorvel::nubex {

namespace {

constexpr size_t kStagingSize = HTTPClientServerBase::kBufferSize;
// What one receive of a body up to the end of the connection asks for.
constexpr size_t kToEndStep = 64 << 10;

// The length that every Content-Length field from the first on, and every
// element of a list in one, declares alike: decimal digits only, below 2^32.
bool declaredLength(const HTTPFields& fields, int first, uint32_t& length)
{
    bool seen = false;
    for (int i = first; i >= 0; i = fields.findField("Content-Length", i + 1)) {
        const std::string& value = fields.getFieldvalue(i);
        const bool alike = eachListElement(value, [&](size_t begin, size_t end) {
            uint32_t element = 0;
            if (!parseDecimal32(value, begin, end, element) || (seen && element != length)) {
                return false;
            }
            length = element;
            seen = true;
            return true;
        });
        if (!alike) {
            return false;
        }
    }
    return seen;
}

}  // namespace

// Where the next bytes of a body go: straight into the caller's vector,
// or dropped. A length known ahead (Content-Length, a chunk's size) is
// room reserved at once, up to kMostAhead, so that a body of that size is
// received into its final storage and never moved; beyond, and for a body
// up to the end of the connection, the room doubles as the bytes come, up
// to the most the body may hold.
// A body kept against a budget is charged by its room, not by its bytes:
// the room is what it holds. It grows only through expect, which charges
// the room before taking it, all of a known length at once (a declared
// length is charged whole before the body is read, and reserved whole:
// growing by doubling would leave the blocks it moves out of, as much as
// the body again, with the allocator).
// Memory is only reserved ahead, never touched: what a client has not sent
// costs no page. Each receive writes into one step of at most kLargestStep
// bytes at the end of the vector, which it is grown by just before (its
// zero fill stays in the cache that the received bytes overwrite) and
// shrunk back to what came. Bytes to drop go into one buffer.
class HTTPClientServerBase::BodySink {
public:
    // The body (none: dropped) of the reader's message, which may hold at
    // most bytes.
    BodySink(HTTPClientServerBase& reader, std::vector<unsigned char>* body, size_t most)
        : mBody(body),
          mMost(most),
          mCharge(body != nullptr && reader.mBodyCharge.budget() != nullptr ? &reader.mBodyCharge : nullptr),
          mRoomTaken(reader.mBodyRoom)
    {
    }

    // Room for length more bytes that are sure to follow: up to kMostAhead,
    // or all of them when they are charged. False when the budget refuses
    // the room.
    bool expect(size_t length)
    {
        if (mBody == nullptr) {
            return true;
        }
        return reserveFor(mCharge != nullptr ? length : std::min(length, kMostAhead));
    }

    // Whether the bytes are kept (else dropped).
    bool keeps() const { return mBody != nullptr; }

    // One receive of at most wanted bytes into the body; a charged body
    // receives into the room that expect gave it.
    int receive(BufferInputConnection& input, size_t wanted, size_t& received)
    {
        if (mBody == nullptr) {
            return input.recvOctets(mScratch.data(), std::min(wanted, mScratch.size()), received);
        }
        const size_t size = mBody->size();
        size_t step = std::min(wanted, kLargestStep);
        if (mCharge == nullptr) {
            reserveFor(step);
        } else {
            step = std::min(step, mBody->capacity() - size);
        }
        mBody->resize(size + step);
        received = 0;
        const int result = input.recvOctets(mBody->data() + size, step, received);
        mBody->resize(size + received);
        return result;
    }

private:
    static constexpr size_t kLargestStep = 64 << 10;
    static constexpr size_t kMostAhead = 1 << 20;

    // Room for more bytes behind the body: what they need, or twice the
    // body's size when that is more (a body read in parts moves each byte
    // about once in all) and the body may grow that far; charged first.
    bool reserveFor(size_t more)
    {
        const size_t needed = mBody->size() + more;
        if (mBody->capacity() >= needed) {
            return true;
        }
        const size_t room = std::max(needed, std::min(2 * mBody->size(), mMost));
        if (mCharge != nullptr) {
            const size_t taken = mRoomTaken + (room - mBody->capacity());
            if (taken > mCharge->bytes() && !mCharge->charge(taken - mCharge->bytes())) {
                return false;
            }
            mRoomTaken = taken;
        }
        mBody->reserve(room);
        return true;
    }

    std::vector<unsigned char>* mBody;
    const size_t mMost;
    HeldBytes* const mCharge;
    size_t& mRoomTaken;
    std::array<unsigned char, kStagingSize> mScratch;
};

int HTTPClientServerBase::readBody(std::vector<unsigned char>* body, size_t maxSize, bool readAll,
                                   const HTTPFields& fields, int& status, const char*& reason)
{
    status = kHttpStatusBadRequest;
    reason = "Syntax error";
    if (mBodyState == kNoHead || mBodyState == kBodyRefused) {
        return kHttpNoHead;
    }
    if (mBodyState == kBodyComplete) {
        return kHttpOk;
    }
    if (mBodyState == kHeadRead) {
        const int framing = readFraming(fields, maxSize, body != nullptr, status, reason);
        if (framing != kHttpOk) {
            return framing;
        }
    }
    mBodyState = kNoHead;
    if (mHasLength) {
        return readByLength(body, readAll, status, reason);
    }
    if (mChunked) {
        return readChunks(body, maxSize, readAll, status, reason);
    }
    return readToEnd(body, maxSize, readAll, status, reason);
}

// How the body is framed: by the one length that the Content-Length fields
// declare, by chunks, or up to the end of the connection. A framing in
// doubt is a bad message: the body's end, and so the start of the next
// message, would be a guess. A declared length to keep is charged at once.
int HTTPClientServerBase::readFraming(const HTTPFields& fields, size_t maxSize, bool keep, int& status,
                                      const char*& reason)
{
    mChunked = false;
    mHasLength = false;
    const int length = fields.findField("Content-Length");
    const int encoding = fields.findField("Transfer-Encoding");
    if (encoding >= 0) {
        // A second field would add a coding behind "chunked".
        if (fields.getFieldvalue(encoding) != "chunked" || fields.findField("Transfer-Encoding", encoding + 1) >= 0) {
            status = kHttpStatusUnimplemented;
            reason = "Unimplemented";
            return kHttpBadMessage;
        }
        mChunked = true;
    }
    if (length >= 0) {
        uint32_t declared = 0;
        if (encoding >= 0 || !declaredLength(fields, length, declared)) {
            return kHttpBadMessage;
        }
        mRemaining = declared;
        mHasLength = true;
        if (declared > maxSize) {
            return refuse(status, reason);
        }
        if (keep && !mBodyCharge.charge(declared)) {
            return overBudget(status, reason);
        }
    }
    return kHttpOk;
}

// A body that its budget refuses: 503, its rest left on the connection.
int HTTPClientServerBase::overBudget(int& status, const char*& reason)
{
    status = kHttpStatusServiceUnavailable;
    reason = "Service Unavailable";
    return kHttpBadMessage;
}

// A body over the limit: 413, its rest left on the connection.
int HTTPClientServerBase::refuse(int& status, const char*& reason)
{
    mBodyState = kBodyRefused;
    status = kHttpStatusTooLarge;
    reason = "Request Entity Too Large";
    return kHttpBadMessage;
}

int HTTPClientServerBase::discardRefusedBody(size_t maxSize)
{
    if (mBodyState != kBodyRefused) {
        return kHttpNoHead;
    }
    mBodyState = kNoHead;
    mDiscarded = 0;
    int status = 0;
    const char* reason = nullptr;
    if (mHasLength) {
        return mRemaining <= maxSize ? readByLength(nullptr, true, status, reason) : kHttpBadMessage;
    }
    if (mChunked) {
        // The chunk whose size was refused comes first.
        if (mRemaining > maxSize) {
            return kHttpBadMessage;
        }
        BodySink dropped(*this, nullptr, 0);
        int result = readChunkData(dropped, mRemaining);
        if (result == kHttpOk) {
            result = readChunkEnd();
        }
        return result == kHttpOk ? readChunks(nullptr, maxSize, true, status, reason) : result;
    }
    return readToEnd(nullptr, maxSize, true, status, reason);
}

int HTTPClientServerBase::readByLength(std::vector<unsigned char>* body, bool readAll, int& status,
                                       const char*& reason)
{
    BodySink sink(*this, body, body != nullptr ? body->size() + mRemaining : 0);
    if (!sink.expect(mRemaining)) {
        return overBudget(status, reason);
    }
    int outcome = kHttpOk;
    while (mRemaining > 0 && outcome == kHttpOk) {
        size_t received = 0;
        const int result = sink.receive(mInput, mRemaining, received);
        mRemaining -= static_cast<uint32_t>(received);
        if (result != kIoSuccess) {
            outcome = kHttpConnectionFailed;
        } else if (mRemaining > 0 && !readAll) {
            mBodyState = kBodyPartial;
            outcome = kHttpBodyPartial;
        }
    }
    if (outcome == kHttpOk) {
        mBodyState = kBodyComplete;
    }
    return outcome;
}

int HTTPClientServerBase::readChunks(std::vector<unsigned char>* body, size_t maxSize, bool readAll, int& status,
                                     const char*& reason)
{
    BodySink sink(*this, body, maxSize);
    for (;;) {
        uint32_t size = 0;
        const int sized = readChunkSize(size);
        if (sized != kHttpOk) {
            return sized;
        }
        if (size == 0) {
            // Trailer fields, dropped; lines that are no fields are a bad
            // message, never the next message's head.
            HTTPFields trailers;
            const int result = readFieldLines(trailers);
            if (result == kHttpOk) {
                mBodyState = kBodyComplete;
            }
            return result;
        }
        const size_t already = body != nullptr ? body->size() : mDiscarded;
        if (size > maxSize || already > maxSize - size) {
            mRemaining = size;
            return refuse(status, reason);
        }
        if (!sink.expect(size)) {
            return overBudget(status, reason);
        }
        int read = readChunkData(sink, size);
        if (read == kHttpOk) {
            read = readChunkEnd();
        }
        if (read != kHttpOk) {
            return read;
        }
        if (!readAll) {
            mBodyState = kBodyPartial;
            return kHttpBodyPartial;
        }
    }
}

// At least one hexadecimal digit, below 2^32, then a line end or ";" and an
// extension up to the line end.
int HTTPClientServerBase::readChunkSize(uint32_t& size)
{
    size = 0;
    size_t digits = 0;
    bool extension = false;
    for (size_t length = 0;; ++length) {
        const int octet = mInput.recvOctet();
        if (octet < 0) {
            return kHttpConnectionFailed;
        }
        if (length >= kMaxLineLength) {
            return bad("chunk size line too long");
        }
        if (!extension && digits == 0 && (octet == '\n' || octet == '\r' || octet == ';')) {
            return bad("invalid chunk size");
        }
        if (octet == '\n') {
            return kHttpOk;
        }
        if (octet == '\r') {
            const int next = mInput.recvOctet();
            if (next < 0) {
                return kHttpConnectionFailed;
            }
            return next == '\n' ? kHttpOk : bad("invalid chunk size");
        }
        if (extension) {
            continue;
        }
        if (octet == ';') {
            extension = true;
            continue;
        }
        const int digit = harvox::platform::hexDigitValue(octet);
        if (digit < 0 || size > (UINT32_MAX >> 4)) {
            return bad("invalid chunk size");
        }
        size = (size << 4) | static_cast<uint32_t>(digit);
        ++digits;
    }
}

int HTTPClientServerBase::readChunkData(BodySink& sink, uint32_t size)
{
    size_t rest = size;
    int outcome = kHttpOk;
    while (rest > 0 && outcome == kHttpOk) {
        size_t received = 0;
        const int result = sink.receive(mInput, rest, received);
        if (!sink.keeps()) {
            mDiscarded += received;
        }
        if (result != kIoSuccess || received == 0) {
            outcome = kHttpConnectionFailed;
        }
        rest -= received;
    }
    return outcome;
}

// CR LF or LF after a chunk's data.
int HTTPClientServerBase::readChunkEnd()
{
    const int cr = mInput.recvOctet();
    const int lf = cr == '\r' ? mInput.recvOctet() : cr;
    if (cr < 0 || lf < 0) {
        return kHttpConnectionFailed;
    }
    return lf == '\n' ? kHttpOk : bad("invalid chunk end");
}

int HTTPClientServerBase::readToEnd(std::vector<unsigned char>* body, size_t maxSize, bool readAll, int& status,
                                    const char*& reason)
{
    // At most one byte over the limit is received: enough to refuse.
    BodySink sink(*this, body, maxSize + 1);
    size_t count = body != nullptr ? body->size() : mDiscarded;
    for (;;) {
        const size_t left = count < maxSize ? maxSize - count : 0;
        const size_t wanted = left < kToEndStep ? left + 1 : kToEndStep;
        if (!sink.expect(wanted)) {
            return overBudget(status, reason);
        }
        size_t received = 0;
        const int result = sink.receive(mInput, wanted, received);
        count += received;
        if (body == nullptr) {
            mDiscarded += received;
        }
        if (result == kIoPeerClosed) {
            mBodyState = kBodyComplete;
            return kHttpOk;
        }
        if (result != kIoSuccess) {
            return kHttpConnectionFailed;
        }
        if (count > maxSize) {
            return refuse(status, reason);
        }
        if (!readAll) {
            mBodyState = kBodyPartial;
            return kHttpBodyPartial;
        }
    }
}

}  // namespace de::quorvel::nubex
