// The body reader of HTTPClientServerBase: by Content-Length, by chunks, or
// up to the end of the connection.
#include <algorithm>

#include "foundation/http/http_client_server_base.h"
#include "platform/text/hex_digit.h"

namespace de::quorvel::nubex {

namespace {

constexpr size_t kScratchSize = 65536;

// A body over the limit: 413.
int tooLarge(int& status, const char*& reason)
{
    status = 413;
    reason = "Request Entity Too Large";
    return kHttpBadMessage;
}

// Where the next bytes of a body go: the caller's vector, grown as the bytes
// arrive, or a scratch buffer whose contents are dropped.
class BodySink {
public:
    BodySink(std::vector<unsigned char>* body, size_t scratchSize)
        : mBody(body), mFilled(body != nullptr ? body->size() : 0)
    {
        if (body == nullptr) {
            mScratch.resize(std::max<size_t>(1, std::min(scratchSize, kScratchSize)));
        }
    }

    // Cuts the vector back to the bytes received.
    ~BodySink()
    {
        if (mBody != nullptr) {
            mBody->resize(mFilled);
        }
    }

    // One receive of at most wanted bytes into the body.
    int receive(BufferInputConnection& input, size_t wanted, size_t& received)
    {
        unsigned char* place = nullptr;
        if (mBody == nullptr) {
            place = mScratch.data();
            wanted = std::min(wanted, mScratch.size());
        } else {
            // The vector grows with what arrives, never by what a length
            // field promises: at most doubling what came so far.
            wanted = std::min(wanted, std::max(kScratchSize, mFilled));
            if (mBody->size() < mFilled + wanted) {
                mBody->resize(mFilled + wanted);
            }
            place = mBody->data() + mFilled;
        }
        const int result = input.recvOctets(place, wanted, received);
        if (mBody != nullptr) {
            mFilled += received;
        }
        return result;
    }

private:
    std::vector<unsigned char>* mBody;
    size_t mFilled;
    std::vector<unsigned char> mScratch;
};

}  // namespace

int HTTPClientServerBase::readBody(std::vector<unsigned char>* body, size_t maxSize, bool readAll,
                                   const HTTPFields& fields, int& status, const char*& reason)
{
    status = 400;
    reason = "Syntax error";
    if (mBodyState == kNoHead) {
        return kHttpNoHead;
    }
    if (mBodyState == kBodyComplete) {
        return kHttpOk;
    }
    if (mBodyState == kHeadRead) {
        mChunked = false;
        mHasLength = false;
        const int length = fields.findField("Content-Length");
        const int encoding = fields.findField("Transfer-Encoding");
        if (encoding >= 0) {
            if (fields.getFieldvalue(encoding) != "chunked") {
                status = 501;
                reason = "Unimplemented";
                return kHttpBadMessage;
            }
            mChunked = true;
        }
        if (length >= 0) {
            uint32_t declared = 0;
            if (encoding >= 0 || !fields.getFieldvalueAsUnsigned(length, declared)) {
                return kHttpBadMessage;
            }
            if (declared > maxSize) {
                return tooLarge(status, reason);
            }
            mRemaining = declared;
            mHasLength = true;
        }
    }
    mBodyState = kNoHead;
    if (mHasLength) {
        return readByLength(body, readAll);
    }
    if (mChunked) {
        return readChunks(body, maxSize, readAll, status, reason);
    }
    return readToEnd(body, maxSize, readAll, status, reason);
}

int HTTPClientServerBase::readByLength(std::vector<unsigned char>* body, bool readAll)
{
    BodySink sink(body, mRemaining);
    while (mRemaining > 0) {
        size_t received = 0;
        const int result = sink.receive(mInput, mRemaining, received);
        mRemaining -= static_cast<uint32_t>(received);
        if (result != kIoSuccess) {
            return kHttpConnectionFailed;
        }
        if (mRemaining > 0 && !readAll) {
            mBodyState = kBodyPartial;
            return kHttpBodyPartial;
        }
    }
    mBodyState = kBodyComplete;
    return kHttpOk;
}

int HTTPClientServerBase::readChunks(std::vector<unsigned char>* body, size_t maxSize, bool readAll, int& status,
                                     const char*& reason)
{
    for (;;) {
        uint32_t size = 0;
        const int sized = readChunkSize(size);
        if (sized != kHttpOk) {
            return sized;
        }
        if (size == 0) {
            std::string trailer;
            size_t lines = 0;
            do {
                const int result = readLine(trailer);
                if (result != kHttpOk) {
                    return result;
                }
                if (++lines > kMaxFieldCount) {
                    return bad("too many header fields");
                }
            } while (!trailer.empty());
            mBodyState = kBodyComplete;
            return kHttpOk;
        }
        const size_t already = body != nullptr ? body->size() : mDiscarded;
        if (size > maxSize || already > maxSize - size) {
            return tooLarge(status, reason);
        }
        const int read = readChunkData(body, size);
        if (read != kHttpOk) {
            return read;
        }
        const int cr = mInput.recvOctet();
        const int lf = cr == '\r' ? mInput.recvOctet() : cr;
        if (cr < 0 || lf < 0) {
            return kHttpConnectionFailed;
        }
        if (lf != '\n') {
            return bad("invalid chunk end");
        }
        if (!readAll) {
            mBodyState = kBodyPartial;
            return kHttpBodyPartial;
        }
    }
}

// Hexadecimal digits below 2^32, then a line end or ";" and an extension up
// to the line end. No digits at all count as size 0.
int HTTPClientServerBase::readChunkSize(uint32_t& size)
{
    size = 0;
    bool extension = false;
    for (size_t length = 0;; ++length) {
        const int octet = mInput.recvOctet();
        if (octet < 0) {
            return kHttpConnectionFailed;
        }
        if (length >= kMaxLineLength) {
            return bad("chunk size line too long");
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
    }
}

int HTTPClientServerBase::readChunkData(std::vector<unsigned char>* body, uint32_t size)
{
    BodySink sink(body, size);
    size_t rest = size;
    while (rest > 0) {
        size_t received = 0;
        const int result = sink.receive(mInput, rest, received);
        if (body == nullptr) {
            mDiscarded += received;
        }
        if (result != kIoSuccess || received == 0) {
            return kHttpConnectionFailed;
        }
        rest -= received;
    }
    return kHttpOk;
}

int HTTPClientServerBase::readToEnd(std::vector<unsigned char>* body, size_t maxSize, bool readAll, int& status,
                                    const char*& reason)
{
    BodySink sink(body, kScratchSize);
    size_t count = body != nullptr ? body->size() : mDiscarded;
    for (;;) {
        size_t received = 0;
        const int result = sink.receive(mInput, kScratchSize, received);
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
            return tooLarge(status, reason);
        }
        if (!readAll) {
            mBodyState = kBodyPartial;
            return kHttpBodyPartial;
        }
    }
}

}  // namespace de::quorvel::nubex
