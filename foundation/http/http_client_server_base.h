#pragma once
// What the HTTP server and client share: buffered input and output over one
// Connection, and the message reader (lines, header blocks, the version, and
// the body by Content-Length, by chunks or up to the end of the connection).
//
// Reader results: 0 success, 1 bad message, 2 connection failure; readBody
// also 3 (partly read, call again) and 4 (no head read).
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/base/byte_budget.h"
#include "foundation/base/non_copyable.h"
#include "foundation/http/http_fields.h"
#include "foundation/net/buffer_input_connection.h"
#include "foundation/net/buffer_output_connection.h"
#include "foundation/net/connection.h"

namespace de::quorvel::nubex {

enum HTTPReadResult : int {
    kHttpOk = 0,
    kHttpBadMessage = 1,
    kHttpConnectionFailed = 2,
    kHttpBodyPartial = 3,
    kHttpNoHead = 4,
};

class HTTPClientServerBase : private NonCopyable {
public:
    // Limits on what a peer may send in a head: the length of one line (or
    // of one field with its continuation lines) and the number of fields.
    static constexpr size_t kMaxLineLength = 16384;
    static constexpr size_t kMaxFieldCount = 128;
    // The size of the input and of the output buffer: the most that one
    // receive of the reader gives.
    static constexpr size_t kBufferSize = 4096;

    // The connection is not owned and must outlive the object.
    explicit HTTPClientServerBase(Connection& connection);
    virtual ~HTTPClientServerBase();

    // The log hook for the texts of bad messages; does nothing here.
    virtual void log(const char* text);

    // Sends all buffered output.
    int flush();
    BufferInputConnection& getInputConnection();
    BufferOutputConnection& getOutputConnection();

    // One line up to LF, without the LF and the CRs before it.
    int readLine(std::string& line);
    // Header lines up to the empty line, continuation lines folded in.
    int readHeaderFields(HTTPFields& fields);
    // "HTTP/1.0" or "HTTP/1.1" (the prefix may be missing).
    int parseVersion(const char* version);
    // The body of the message whose head was read last, appended to body
    // (or discarded when it is null); at most maxSize bytes. On a bad body,
    // status and reason tell the answer (400, 413 or 501). A body kept is
    // charged to the connection's budget before its bytes are read, by the
    // room it holds in the vector: its declared length at once, the room
    // for a chunk before the chunk, for a body up to the end before each
    // receive (room that doubles as the body grows, up to maxSize). One
    // that the budget refuses is refused at once, 503, and read no further.
    int readBody(std::vector<unsigned char>* body, size_t maxSize, bool readAll, const HTTPFields& fields,
                 int& status, const char*& reason);
    // The charge of the body read last, for whoever keeps the body from now
    // on; else it goes with the next message or with this object.
    HeldBytes takeBodyCharge();
    // After readBody refused a body as too large (413): reads and drops the
    // rest of it, at most maxSize more bytes, so that closing the connection
    // behind the answer does not reset it before the peer has read it. 0
    // when the rest is dropped, 1 when it is longer or malformed, 2 on a
    // connection failure, 4 when no body was refused.
    int discardRefusedBody(size_t maxSize);

protected:
    // Forgets the state of the previous message.
    void resetReader();

private:
    // kBodyRefused: a body too large, its rest still on the connection.
    enum BodyState { kNoHead = 0, kHeadRead = 1, kBodyPartial = 2, kBodyComplete = 3, kBodyRefused = 4 };

    int bad(const char* text);
    int addPendingField(HTTPFields& fields, const std::string& pending, size_t& count);
    int readFieldLines(HTTPFields& fields);
    int readFraming(const HTTPFields& fields, size_t maxSize, bool keep, int& status, const char*& reason);
    int refuse(int& status, const char*& reason);
    class BodySink;

    int overBudget(int& status, const char*& reason);
    int readByLength(std::vector<unsigned char>* body, bool readAll, int& status, const char*& reason);
    int readChunks(std::vector<unsigned char>* body, size_t maxSize, bool readAll, int& status,
                   const char*& reason);
    int readChunkSize(uint32_t& size);
    int readChunkData(BodySink& sink, uint32_t size);
    int readChunkEnd();
    int readToEnd(std::vector<unsigned char>* body, size_t maxSize, bool readAll, int& status, const char*& reason);

    BufferInputConnection mInput;
    BufferOutputConnection mOutput;
    BodyState mBodyState;
    bool mChunked;
    bool mHasLength;
    uint32_t mRemaining;  // the rest of a Content-Length body, or of a refused chunk
    size_t mDiscarded;  // body bytes read and discarded so far
    HeldBytes mBodyCharge;  // of the body kept, until the next message
    size_t mBodyRoom = 0;   // the room that the body kept took in its vector: its charge covers it
};

}  // namespace de::quorvel::nubex
