/*
 * Plays an HTTP client against a server over a real socket and reads the kernel's /proc tables to
 * learn how far the server has got, so that a test can wait for a state instead of sleeping. The
 * client finds the server's end of its connection by its own two addresses, swapped. Bytes that
 * arrive past one answer stay buffered, so successive receive calls take the answers of a
 * connection in order. TestServer runs its accepting loop on a thread of its own, which its
 * destructor must stop before it joins.
 */
#include "connector/testing/test_client.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "platform/testing/wait_until.h"

namespace {

// Skips names that begin with a dot, which drops "." and "..", and gives -1 when the folder cannot
// be opened. For /proc/self/fd the count includes the descriptor that opendir holds meanwhile, so
// compare two counts rather than take one as exact.
int countEntries(const char* folder)
{
    DIR* directory = opendir(folder);
    if (directory == nullptr)
        return -1;
    int count = 0;
    while (const dirent* entry = readdir(directory)) {
        if (entry->d_name[0] != '.')
            ++count;
    }
    closedir(directory);
    return count;
}

}  // namespace

// Binding before connecting fixes the source address, while the local port stays 0 so that the
// kernel picks one. A failure does not throw: it leaves mSocket at -1, which connected() reports.
TestClient::TestClient(unsigned port, const char* localAddress, const char* remoteAddress)
{
    mSocket = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, localAddress, &local.sin_addr);
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, remoteAddress, &remote.sin_addr);
    // Generous: a loaded machine may take long over a big request (one that
    // inflates a 65 MiB zlib bomb takes seconds on a quiet one); a test that
    // passes never waits for it.
    timeval timeout{4 * harvox::testing::kWaitBound.count(), 0};
    setsockopt(mSocket, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    if (bind(mSocket, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        connect(mSocket, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0) {
        close(mSocket);
        mSocket = -1;
    }
}

TestClient::~TestClient()
{
    if (mSocket >= 0)
        close(mSocket);
}

// The kernel may take only part of the bytes, so the loop goes on from what was taken.
// MSG_NOSIGNAL turns a write to a closed connection into an error return; without it SIGPIPE would
// end the test process.
bool TestClient::send(const std::string& bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::send(mSocket, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

bool TestClient::serverEnd(std::string* queues, std::string* inode) const
{
    sockaddr_in local{}, remote{};
    socklen_t localLength = sizeof local, remoteLength = sizeof remote;
    if (getsockname(mSocket, reinterpret_cast<sockaddr*>(&local), &localLength) != 0 ||
        getpeername(mSocket, reinterpret_cast<sockaddr*>(&remote), &remoteLength) != 0)
        return false;
    // The server's end: local address the client's peer, remote the client.
    char ends[64];
    std::snprintf(ends, sizeof ends, "%08X:%04X %08X:%04X", remote.sin_addr.s_addr, ntohs(remote.sin_port),
                  local.sin_addr.s_addr, ntohs(local.sin_port));
    std::ifstream table("/proc/net/tcp");
    std::string line;
    while (std::getline(table, line)) {
        const size_t at = line.find(ends);
        if (at == std::string::npos)
            continue;
        // "sl local remote st tx_queue:rx_queue tr:when retrnsmt uid timeout inode ..."
        std::istringstream fields(line.substr(at + std::strlen(ends)));
        std::string state, timer, retransmits, uid, timeout;
        fields >> state >> *queues >> timer >> retransmits >> uid >> timeout >> *inode;
        return true;
    }
    return false;
}

bool TestClient::readByServer() const
{
    std::string queues, inode;
    if (!serverEnd(&queues, &inode))
        return false;
    const size_t colon = queues.find(':');
    // The part after the colon is the receive queue in hexadecimal: "00000000:0000001A" means 26
    // bytes are still unread.
    return colon != std::string::npos && std::strtoul(queues.c_str() + colon + 1, nullptr, 16) == 0;
}

bool serverReadAll(unsigned port, int count)
{
    char local[16];
    // The closing blank ends the port, and the colon begins it: port 8080 gives ":1F90 ".
    // Extraction drops the blank from localEnd, so the comparison below puts it back.
    std::snprintf(local, sizeof local, ":%04X ", port);
    std::ifstream table("/proc/net/tcp");
    std::string line;
    int read = 0;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, localEnd, remoteEnd, state, queues;
        fields >> slot >> localEnd >> remoteEnd >> state >> queues;
        // State 01 is an established connection; listening and closing sockets on the port do not
        // count. The table's heading line is passed over here too, before its words could reach
        // stoul.
        if ((localEnd + " ").find(local) == std::string::npos || state != "01")
            continue;
        // A single connection with unread bytes decides the result, even if count was reached
        // before it.
        if (std::stoul(queues.substr(queues.find(':') + 1), nullptr, 16) != 0)
            return false;
        ++read;
    }
    return read >= count;
}

namespace {

// Calls see(number, link) for each descriptor of this process until it
// returns true; whether one did.
template <typename See>
bool anyDescriptor(See see)
{
    DIR* directory = opendir("/proc/self/fd");
    if (directory == nullptr)
        return false;
    bool seen = false;
    while (const dirent* entry = readdir(directory)) {
        char link[128];
        // readlink writes no terminating null, so the link is built from the returned length. It
        // fails for "." and "..", which are no links, and see is not called for them.
        const ssize_t length = readlink((std::string("/proc/self/fd/") + entry->d_name).c_str(), link, sizeof link);
        if (length > 0 && see(std::string(entry->d_name), std::string(link, static_cast<size_t>(length)))) {
            seen = true;
            break;
        }
    }
    closedir(directory);
    return seen;
}

// Whether one of this process's epoll sets waits for input on the
// descriptor: its fdinfo lists it armed for EPOLLIN (a one-shot entry that
// has fired keeps only its private bits).
bool armedForInput(int descriptor)
{
    return anyDescriptor([descriptor](const std::string& number, const std::string& link) {
        if (link != "anon_inode:[eventpoll]")
            return false;
        std::ifstream info("/proc/self/fdinfo/" + number);
        std::string line;
        while (std::getline(info, line)) {
            // "tfd: %8d events: %8x data: ..."
            int watched = -1;
            unsigned events = 0;
            // Both numbers must be read, which passes over the other lines of the fdinfo. An entry
            // that is not armed ends the search of this epoll set only; anyDescriptor then tries
            // the next one.
            if (std::sscanf(line.c_str(), "tfd: %d events: %x", &watched, &events) == 2 && watched == descriptor)
                return (events & EPOLLIN) != 0;
        }
        return false;
    });
}

}  // namespace

bool TestClient::waitedOnByServer() const
{
    std::string queues, inode;
    if (!serverEnd(&queues, &inode))
        return false;
    // The inode links the two views: the table row names it, and a descriptor of that socket reads
    // as "socket:[4711]" for inode 4711. Only descriptors of this process are searched, so the
    // server must run in it.
    const std::string socket = "socket:[" + inode + "]";
    return anyDescriptor([&](const std::string& number, const std::string& link) {
        return link == socket && armedForInput(std::atoi(number.c_str()));
    });
}

// Only the sending half is shut, so an answer can still be received.
void TestClient::closeSending()
{
    shutdown(mSocket, SHUT_WR);
}

void TestClient::reset()
{
    // Lingering for zero seconds makes close send a reset instead of the orderly end. The -1
    // afterwards keeps the destructor from closing a number that may by then belong to another
    // descriptor.
    const linger now{1, 0};
    setsockopt(mSocket, SOL_SOCKET, SO_LINGER, &now, sizeof now);
    close(mSocket);
    mSocket = -1;
}

// Appends what one recv brings. The end of the input, an error and the receive timeout all give
// false.
bool TestClient::fill()
{
    char chunk[65536];
    ssize_t n;
    // A signal (a child process that ended) interrupts the wait.
    do {
        n = recv(mSocket, chunk, sizeof chunk, 0);
    } while (n < 0 && errno == EINTR);
    if (n <= 0)
        return false;
    mBuffer.append(chunk, static_cast<size_t>(n));
    return true;
}

HttpAnswer TestClient::receive()
{
    HttpAnswer answer;
    size_t headEnd;
    while ((headEnd = mBuffer.find("\r\n\r\n")) == std::string::npos) {
        if (!fill())
            return answer;
    }
    const size_t lineEnd = mBuffer.find("\r\n");
    answer.statusLine = mBuffer.substr(0, lineEnd);
    // Keeps the CRLF of the last field. For "HTTP/1.1 200 OK", CRLF, "A: b" and two CRLFs, lineEnd
    // is 15 and headEnd 21, so 6 characters from 17 are taken. Without fields both are equal and
    // the head is empty.
    answer.head = mBuffer.substr(lineEnd + 2, headEnd + 2 - (lineEnd + 2));
    mBuffer.erase(0, headEnd + 4);
    const size_t field = answer.head.find("Content-Length: ");
    if (field == std::string::npos) {
        while (fill()) {
        }
        answer.body.swap(mBuffer);
        answer.complete = true;
        return answer;
    }
    // 16 is the length of "Content-Length: ", so the number starts right behind it.
    const size_t length = std::strtoul(answer.head.c_str() + field + 16, nullptr, 10);
    while (mBuffer.size() < length) {
        if (!fill())
            return answer;
    }
    answer.body = mBuffer.substr(0, length);
    // What follows the body belongs to the next answer and stays in the buffer.
    mBuffer.erase(0, length);
    answer.complete = true;
    return answer;
}

// Needs an empty buffer and a recv of 0, the orderly end; a reset or a timeout returns -1 and so
// gives false.
bool TestClient::closedByServer()
{
    char byte;
    return mBuffer.empty() && recv(mSocket, &byte, 1, 0) == 0;
}

HttpAnswer TestClient::post(const std::string& path, const std::string& body)
{
    send("POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body);
    return receive();
}

// Locked because server threads may log while the test reads; lines() returns a copy for the same
// reason.
void TestLogger::log(const char* text)
{
    std::lock_guard<std::mutex> lock(mLock);
    mLines += text;
    mLines += '\n';
}

std::string TestLogger::lines()
{
    std::lock_guard<std::mutex> lock(mLock);
    return mLines;
}

void HeldTcpServer::holdAccepting(bool held)
{
    {
        std::lock_guard<std::mutex> hold(mLock);
        mHeld = held;
    }
    // Notified after the lock is released, so a woken thread need not wait for it again.
    mLetGo.notify_all();
}

de::quorvel::nubex::TCPThreadServerThread* HeldTcpServer::createThread(
    de::quorvel::nubex::TCPServerConnection* connection)
{
    // The condition locks mLock itself, and std::mutex is not recursive, so it must be called
    // without that lock held.
    harvox::testing::waitUntil(mLock, mLetGo, [this] {
        std::lock_guard<std::mutex> hold(mLock);
        return !mHeld;
    });
    return TcpServer::createThread(connection);
}

// The capture server keeps using the logger and devices chosen here, so mLogger and mDevices must
// stay declared before it: members are built in that order and destroyed in reverse.
TestServer::TestServer(const std::string& serverKeys, const std::string& mockKeys, const char* host,
                       CaptureDevices* devices, Logger* logger)
    : mDevices(mockKeys),
      mCaptureServer(logger != nullptr ? logger : &mLogger, devices != nullptr ? devices : &mDevices, false),
      mServer(&mCaptureServer, logger != nullptr ? logger : &mLogger)
{
    std::string error;
    // Throws before the thread starts, since destroying a joinable std::thread would end the
    // process.
    if (!serverKeys.empty() && !mCaptureServer.configure(serverKeys.c_str(), &error))
        throw std::runtime_error(error);
    if (mCaptureServer.getMaxConnections() > 0)
        mServer.setMaxConnections(static_cast<size_t>(mCaptureServer.getMaxConnections()));
    const std::string listenHost = host;
    mThread = std::thread([this, listenHost] {
        de::quorvel::nubex::TCPServer::Config config;
        config.host = listenHost;
        // Port 0 lets the kernel choose a free one, so servers of parallel tests do not collide.
        // The wait below asks for it until it is known; should the bound pass first, port() stays
        // 0.
        config.port = "0";
        mServer.run(config);
    });
    harvox::testing::waitUntil([this] { return (mPort = mServer.getLocalPort()) != 0; }, harvox::testing::kWaitBound,
                               std::chrono::milliseconds(2));
}

TestServer::~TestServer()
{
    // The thread runs inside mServer, so it must be told to stop and then joined before the
    // members go.
    mServer.stop();
    mThread.join();
}

int countOpenDescriptors()
{
    return countEntries("/proc/self/fd");
}

int countThreads()
{
    return countEntries("/proc/self/task");
}
