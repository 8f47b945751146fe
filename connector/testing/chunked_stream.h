#pragma once
// Reading a chunked HTTP answer in tests: the head, then each chunk's bytes,
// from a complete text or from a socket as the chunks arrive.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

struct ChunkedStream {
    std::string head;                 // status line and fields, with CRLFs
    std::vector<std::string> chunks;  // each chunk's bytes, in order
    bool complete = false;            // the last chunk "0" and its CRLF came
};

// A chunk's data after its six-character prefix, without the filling.
inline std::string chunkText(const std::string& chunk)
{
    std::string text = chunk.substr(6);
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
}

// Parses what is there; returns the count of bytes used (a partial chunk at
// the end is left for later).
inline size_t parseChunked(const std::string& text, ChunkedStream* stream)
{
    size_t at = 0;
    if (stream->head.empty()) {
        const size_t end = text.find("\r\n\r\n");
        if (end == std::string::npos)
            return 0;
        stream->head = text.substr(0, end + 2);
        at = end + 4;
    }
    while (!stream->complete) {
        const size_t lineEnd = text.find("\r\n", at);
        if (lineEnd == std::string::npos)
            break;
        const size_t size = std::strtoul(text.substr(at, lineEnd - at).c_str(), nullptr, 16);
        if (text.size() < lineEnd + 2 + size + 2)
            break;
        if (text.compare(lineEnd + 2 + size, 2, "\r\n") != 0)
            return std::string::npos;  // a malformed chunk
        if (size == 0)
            stream->complete = true;
        else
            stream->chunks.push_back(text.substr(lineEnd + 2, size));
        at = lineEnd + 2 + size + 2;
    }
    return at;
}

inline ChunkedStream parseChunked(const std::string& text)
{
    ChunkedStream stream;
    parseChunked(text, &stream);
    return stream;
}

// Appends what the socket has within the time-out; false on a time-out,
// the peer's close or an error.
inline bool receiveMore(int socket, std::string& buffer, int timeoutMs)
{
    pollfd fd{socket, POLLIN, 0};
    if (poll(&fd, 1, timeoutMs) <= 0)
        return false;
    char bytes[65536];
    const ssize_t n = recv(socket, bytes, sizeof bytes, 0);
    if (n <= 0)
        return false;
    buffer.append(bytes, static_cast<size_t>(n));
    return true;
}

// Reads from a socket until the stream is complete, the peer closes or
// nothing arrives for the time-out. Calls onChunk(index) for each new chunk.
template <class OnChunk>
ChunkedStream readChunked(int socket, std::string& buffer, int timeoutMs, OnChunk onChunk)
{
    ChunkedStream stream;
    size_t reported = 0;
    for (;;) {
        const size_t used = parseChunked(buffer, &stream);
        if (used == std::string::npos)
            return stream;
        buffer.erase(0, used);
        for (; reported < stream.chunks.size(); ++reported)
            onChunk(reported, stream.chunks[reported]);
        if (stream.complete || !receiveMore(socket, buffer, timeoutMs))
            return stream;
    }
}

// Where the "Content-Length: " field of the head that ends at headEnd
// starts; npos when there is none.
inline size_t contentLengthField(const std::string& text, size_t headEnd)
{
    const size_t field = text.find("Content-Length: ");
    return headEnd != std::string::npos && field < headEnd ? field : std::string::npos;
}

// The end of the first whole answer in the text (its body by Content-Length,
// else chunked up to the last chunk); npos while it is incomplete.
inline size_t answerEnd(const std::string& text)
{
    const size_t headEnd = text.find("\r\n\r\n");
    if (headEnd == std::string::npos)
        return std::string::npos;
    const size_t field = contentLengthField(text, headEnd);
    if (field != std::string::npos) {
        const size_t end = headEnd + 4 + std::strtoul(text.c_str() + field + 16, nullptr, 10);
        return text.size() >= end ? end : std::string::npos;
    }
    ChunkedStream stream;
    const size_t used = parseChunked(text, &stream);
    return stream.complete ? used : std::string::npos;
}

// A loopback client for streamed captures (or a client of a worker's pipe):
// sends requests and reads plain, chunked or whole raw answers as they
// arrive.
class StreamClient {
public:
    // A client of the Unix-domain socket at the path: a worker's pipe.
    explicit StreamClient(const std::string& socketPath)
    {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (socketPath.size() >= sizeof address.sun_path)
            return;
        socketPath.copy(address.sun_path, socketPath.size());
        mSocket = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (mSocket >= 0 && connect(mSocket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            close(mSocket);
            mSocket = -1;
        }
    }
    explicit StreamClient(unsigned port)
    {
        mSocket = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int one = 1;
        setsockopt(mSocket, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        if (connect(mSocket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            close(mSocket);
            mSocket = -1;
        }
    }
    ~StreamClient()
    {
        if (mSocket >= 0)
            close(mSocket);
    }
    StreamClient(const StreamClient&) = delete;
    StreamClient& operator=(const StreamClient&) = delete;

    bool connected() const { return mSocket >= 0; }

    // extraFields: header lines, each ending in CRLF.
    bool sendPost(const std::string& path, const std::string& body, const std::string& extraFields = "")
    {
        return sendBytes("POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extraFields +
                         "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
    }
    // Bytes as they are: several requests at once, or a part of one.
    bool sendBytes(const std::string& bytes)
    {
        return send(mSocket, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
    }
    // A plain answer's body (by Content-Length); empty after a time-out.
    std::string readPlain(int timeoutMs = 30000)
    {
        for (;;) {
            const size_t end = answerEnd(mBuffer);
            const size_t headEnd = mBuffer.find("\r\n\r\n");
            if (end != std::string::npos && contentLengthField(mBuffer, headEnd) != std::string::npos) {
                std::string body = mBuffer.substr(headEnd + 4, end - headEnd - 4);
                mBuffer.erase(0, end);
                return body;
            }
            if (!receiveMore(mSocket, mBuffer, timeoutMs))
                return std::string();
        }
    }
    // One whole answer as it came: the head, then the body by its length or
    // up to the last chunk. After a time-out or the peer's close, what came.
    std::string readAnswer(int timeoutMs = 30000)
    {
        size_t end;
        while ((end = answerEnd(mBuffer)) == std::string::npos) {
            if (!receiveMore(mSocket, mBuffer, timeoutMs)) {
                end = mBuffer.size();
                break;
            }
        }
        std::string answer = mBuffer.substr(0, end);
        mBuffer.erase(0, end);
        return answer;
    }
    // Receives until done(what came and is not read yet) holds; false after
    // a time-out or the peer's close. What came stays for the reads.
    template <class Done>
    bool receiveUntil(Done done, int timeoutMs = 30000)
    {
        while (!done(mBuffer)) {
            if (!receiveMore(mSocket, mBuffer, timeoutMs))
                return false;
        }
        return true;
    }
    // Sends a POST and reads its whole answer (see readAnswer).
    std::string exchange(const std::string& path, const std::string& body, const std::string& extraFields = "")
    {
        return sendPost(path, body, extraFields) ? readAnswer() : std::string();
    }
    std::string post(const std::string& path, const std::string& body)
    {
        return sendPost(path, body) ? readPlain() : std::string();
    }
    // The chunked answer of a capture; onChunk(index, bytes) for each chunk.
    template <class OnChunk>
    ChunkedStream readStream(OnChunk onChunk, int timeoutMs = 30000)
    {
        return readChunked(mSocket, mBuffer, timeoutMs, onChunk);
    }
    ChunkedStream readStream(int timeoutMs = 30000)
    {
        return readStream([](size_t, const std::string&) {}, timeoutMs);
    }
    void disconnect()
    {
        close(mSocket);
        mSocket = -1;
    }
    // Sends no more: the server finds the end of the data right after its
    // answers.
    void endWriting() { shutdown(mSocket, SHUT_WR); }

private:
    int mSocket = -1;
    std::string mBuffer;
};
