/*
 * Serves the simulated pad over TCP on the loopback address. mLoop calls connected with a socket;
 * connected makes it the current client, lets serve answer requests until the connection ends, and
 * closes it. Answers, late answers and reports may come from different threads, so mClient and
 * mConnection are guarded by mSendMutex, which is also held while sending.
 */
#include "padsim/tcp_link.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "padsim/tcp_request.h"
#include "platform/net/socket.h"
#include "platform/net/unix_endpoint.h"

namespace harvox::padsim {
namespace {

const char kLink[] = "tcp";

}  // namespace

bool parseLoopbackAddress(const std::string& text, unsigned& port, std::string& error)
{
    const std::string prefix = "127.0.0.1:";
    char* end = nullptr;
    // Without the prefix, end stays null and the test below stops before reading through it. A
    // missing number leaves end where it began, and 80x stops it at the x; both are refused. Port
    // 0 is accepted.
    const long value = text.rfind(prefix, 0) == 0 ? std::strtol(text.c_str() + prefix.size(), &end, 10) : -1;
    if (end == nullptr || *end != '\0' || end == text.c_str() + prefix.size() || value < 0 || value > 65535) {
        error = "--tcp takes 127.0.0.1:PORT, not " + text;
        return false;
    }
    port = static_cast<unsigned>(value);
    return true;
}

TcpLink::TcpLink(PadCore& core, LogFile& wireLog)
    : mCore(core),
      mWireLog(wireLog),
      mLate([this](uint64_t connection, const Bytes& answer) {
          std::lock_guard<std::mutex> lock(mSendMutex);
          // The client may have gone while the answer waited. The connection number tells the old
          // client from a new one, which a descriptor cannot do because the system reuses its
          // value.
          if (connection == mConnection) {
              sendLocked(answer);
          }
      })
{
}

bool TcpLink::start(unsigned port, std::string& error)
{
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    const int on = 1;
    // SO_REUSEADDR lets a restarted program bind while old connections linger in TIME_WAIT.
    // getsockname reads the address back because with port 0 the system picks the port.
    if (listener < 0 || setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
        bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listener, 4) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        !mLoop.start(listener, [this](int socket) { connected(socket); })) {
        error = std::string("tcp: ") + strerror(errno);
        return false;
    }
    mPort = ntohs(address.sin_port);
    return true;
}

void TcpLink::stop()
{
    mLate.stop();
    mLoop.stop();
}

void TcpLink::connected(int socket)
{
    platform::setNoDelay(socket, true);
    {
        // Socket and number change together, so a late answer never sees the new socket with the
        // old number.
        std::lock_guard<std::mutex> lock(mSendMutex);
        mClient = socket;
        ++mConnection;
    }
    mWireLog.line("tcp connected");
    serve(socket);
    {
        // Clearing mClient and closing under one lock keeps a sender from writing to a descriptor
        // that has been closed and perhaps given out again.
        std::lock_guard<std::mutex> lock(mSendMutex);
        mClient = -1;
        close(socket);
    }
    mWireLog.line("tcp closed");
}

void TcpLink::serve(int socket)
{
    uint64_t connection = 0;
    {
        std::lock_guard<std::mutex> lock(mSendMutex);
        connection = mConnection;
    }
    TcpRequestReader reader;
    uint8_t buffer[4096];
    for (;;) {
        if (!mLoop.waitReadable(socket)) {
            return;
        }
        const ssize_t got = recv(socket, buffer, sizeof buffer, 0);
        if (got <= 0) {
            return;
        }
        mWireLog.bytes(kLink, true, buffer, static_cast<size_t>(got));
        reader.feed(buffer, static_cast<size_t>(got));
        Bytes message;
        TcpRequestReader::Outcome outcome;
        // One recv may bring several requests or only part of one, so the loop goes on until the
        // reader reports Incomplete.
        while ((outcome = reader.next(message)) != TcpRequestReader::Incomplete) {
            if (outcome == TcpRequestReader::Malformed) {
                mWireLog.line("tcp malformed request dropped");
                // Leaves only the inner loop; the connection stays open and the next recv goes on.
                break;
            }
            const Answer answer = mCore.handle(message);
            Bytes reply;
            if (answer.kind == Answer::Report) {
                reply = answer.report;
            } else if (answer.kind == Answer::Result) {
                // A CRC failure is marked 0x15 and any other result 0x06; the result code and two
                // zeros complete the 4 bytes.
                reply = {static_cast<uint8_t>(answer.result == kResultCrc ? 0x15 : 0x06), answer.result, 0, 0};
            }
            if (!reply.empty() && mLate.mustWait(answer.delayMs)) {
                mLate.send(connection, answer.delayMs, std::move(reply));
            } else if (!reply.empty()) {
                std::lock_guard<std::mutex> lock(mSendMutex);
                sendLocked(reply);
            }
            // Asked after the reply, so an immediate answer goes out before the connection ends.
            // Returning makes connected close the socket, and a reply still waiting in mLate is
            // then not delivered.
            if (mCore.takeDrop()) {
                mWireLog.line("tcp dropping the connection");
                return;
            }
        }
    }
}

// The caller must hold mSendMutex; std::mutex cannot be locked twice by one thread, so this method
// does not take it. Logging under the same lock keeps the log in the order of the sends.
bool TcpLink::sendLocked(const Bytes& data)
{
    mWireLog.bytes(kLink, false, data.data(), data.size());
    return mClient >= 0 && platform::sendExactly(mClient, data.data(), data.size(), 5000);
}

void TcpLink::sendReports(const std::vector<Bytes>& reports)
{
    // The reports are joined without framing and go out in one call, so no other answer can come
    // between them.
    Bytes all;
    for (const Bytes& r : reports) {
        all.insert(all.end(), r.begin(), r.end());
    }
    std::lock_guard<std::mutex> lock(mSendMutex);
    if (mClient >= 0 && !all.empty()) {
        sendLocked(all);
    }
}

}  // namespace harvox::padsim
