#include <dirent.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "foundation/base/exception.h"
#include "foundation/net/blocking_work.h"
#include "foundation/net/scripted_policy.h"
#include "foundation/net/server_thread_pool.h"
#include "foundation/net/tcp_thread_server.h"
#include "platform/testing/wait_until.h"

namespace de::quorvel::nubex {
namespace {

int countOpenDescriptors()
{
    int count = 0;
    DIR* dir = opendir("/proc/self/fd");
    while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] != '.') {
            ++count;
        }
    }
    closedir(dir);
    return count - 1;  // the directory itself
}

// Every open socket of the process is close-on-exec.
bool allSocketsCloseOnExec()
{
    for (int fd = 0; fd < 1024; ++fd) {
        char link[64];
        char target[64] = {};
        snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
        if (readlink(link, target, sizeof target - 1) > 0 && std::string(target).rfind("socket:", 0) == 0 &&
            (fcntl(fd, F_GETFD) & FD_CLOEXEC) == 0) {
            return false;
        }
    }
    return true;
}

// The kernel thread ids of the process.
std::set<pid_t> processThreads()
{
    std::set<pid_t> threads;
    DIR* dir = opendir("/proc/self/task");
    while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] != '.') {
            threads.insert(static_cast<pid_t>(std::stoi(entry->d_name)));
        }
    }
    closedir(dir);
    return threads;
}

// The threads of the process's pools now (by their name).
size_t poolThreadsNow()
{
    size_t count = 0;
    for (pid_t thread : processThreads()) {
        std::ifstream comm("/proc/self/task/" + std::to_string(thread) + "/comm");
        std::string name;
        std::getline(comm, name);
        count += name == ServerThreadPool::kThreadName ? 1 : 0;
    }
    return count;
}

// Whether every thread of the process's pools sleeps (waits in accept, in
// a readiness set or for work; a thread on its way there runs, or waits
// for a processor): seen so at three looks in a row, a few milliseconds
// apart, so that one that waits a moment for a lock on its way is not
// taken for one at rest.
bool poolThreadsAtRest()
{
    int inARow = 0;
    return harvox::testing::waitUntil([&inARow] {
        bool asleep = true;
        for (pid_t thread : processThreads()) {
            const std::string task = "/proc/self/task/" + std::to_string(thread);
            std::ifstream comm(task + "/comm");
            std::string name;
            std::getline(comm, name);
            std::ifstream stat(task + "/stat");
            std::string line;
            std::getline(stat, line);
            const size_t nameEnd = line.rfind(')');
            if (name == ServerThreadPool::kThreadName && nameEnd != std::string::npos &&
                line.compare(nameEnd, 3, ") S") != 0) {
                asleep = false;
            }
        }
        inARow = asleep ? inARow + 1 : 0;
        return inARow == 3;
    });
}

std::atomic<int> gLiveThreads{0};
// The kernel thread that served the last client, the one that accepted it,
// and the one that served its last request (request by request).
std::atomic<pid_t> gServedBy{0};
std::atomic<pid_t> gAcceptedBy{0};
std::atomic<pid_t> gRequestServedBy{0};
// Echo threads in serve now, and the most there were at once.
std::atomic<int> gServing{0};
std::atomic<int> gMostServing{0};
// The kernel threads that served clients.
std::mutex gServersLock;
std::set<pid_t> gServers;

std::set<pid_t> servers()
{
    std::lock_guard<std::mutex> lock(gServersLock);
    return gServers;
}

void clearServers()
{
    std::lock_guard<std::mutex> lock(gServersLock);
    gServers.clear();
}

// Counts the thread as serving for its scope.
struct Serving {
    Serving()
    {
        const int now = ++gServing;
        int most = gMostServing.load();
        while (now > most && !gMostServing.compare_exchange_weak(most, now)) {
        }
    }
    ~Serving() { --gServing; }
};
// How often echo connections served request by request began to wait.
std::atomic<int> gIdleWaits{0};
// A request that begins with kHeld is answered only once the hold is let go
// (gHolding false); the requests held now. One that begins with
// kHeldBlocking holds as work that blocks by its nature (BlockingWork).
constexpr char kHeld = 'h';
constexpr char kHeldBlocking = 'b';
std::mutex gHoldLock;
std::condition_variable gHoldChanged;
bool gHolding = false;
int gHeldNow = 0;

void holdRequests(bool holding)
{
    {
        std::lock_guard<std::mutex> lock(gHoldLock);
        gHolding = holding;
    }
    gHoldChanged.notify_all();
}

int heldNow()
{
    std::lock_guard<std::mutex> lock(gHoldLock);
    return gHeldNow;
}

// Whether count requests are held at last: waited for as long as more keep
// being held, false only when none more is for the whole bound. Beyond the
// serving set each held request waits for a thread started for it, one a
// look of the undertaker at most, which a loaded machine slows: how soon
// they start is not what a test shows, only that they do.
bool allHeld(int count)
{
    for (int held = heldNow(); held < count; held = heldNow()) {
        if (!harvox::testing::waitUntil([held] { return heldNow() != held; })) {
            return false;
        }
    }
    return true;
}

// Each client's held request (held as kind), let go, is echoed within the
// bound.
void expectHeldEchoes(const std::vector<int>& clients, char kind = kHeld)
{
    for (int s : clients) {
        pollfd echo{s, POLLIN, 0};
        char byte = 0;
        EXPECT_EQ(1, poll(&echo, 1, int(std::chrono::milliseconds(harvox::testing::kWaitBound).count())));
        EXPECT_EQ(1, recv(s, &byte, 1, MSG_DONTWAIT));
        EXPECT_EQ(kind, byte);
    }
}

// count clients, each connected and waiting parked (none: a failure).
std::vector<int> parkedClients(unsigned port, int count)
{
    const int waitsBefore = gIdleWaits.load();
    std::vector<int> clients;
    for (int i = 0; i < count; ++i) {
        clients.push_back(harvox::platform::connectIPv4("127.0.0.1", port));
        if (clients.back() < 0) {
            ADD_FAILURE() << "client " << i << " not connected";
            return {};
        }
    }
    if (!harvox::testing::waitUntil([&] { return gIdleWaits.load() >= waitsBefore + count; })) {
        ADD_FAILURE() << "not every client is waiting";
        return {};
    }
    return clients;
}

// Each client sends a request held as kind; true once all are held.
bool sendHeld(const std::vector<int>& clients, char kind)
{
    holdRequests(true);
    for (int s : clients) {
        if (send(s, &kind, 1, MSG_NOSIGNAL) != 1) {
            return false;
        }
    }
    return allHeld(static_cast<int>(clients.size()));
}

// holders parked clients whose requests are held as kind, and a page's,
// parked too: the page's connection comes back, the holders' are left.
int holdersBesideAPage(unsigned port, int holders, char kind, std::vector<int>* clients)
{
    *clients = parkedClients(port, holders + 1);
    if (static_cast<int>(clients->size()) != holders + 1) {
        return -1;
    }
    const int page = clients->back();
    clients->pop_back();
    if (!sendHeld(*clients, kind)) {
        ADD_FAILURE() << "not every request is held";
    }
    return page;
}

// The page's request, echoed within the bound.
void expectPageAnswered(int page)
{
    ASSERT_EQ(4, send(page, "page", 4, MSG_NOSIGNAL));
    pollfd answer{page, POLLIN, 0};
    ASSERT_EQ(1, poll(&answer, 1, int(std::chrono::milliseconds(harvox::testing::kWaitBound).count())));
    char reply[4] = {};
    EXPECT_EQ(4, recv(page, reply, sizeof reply, 0));
    EXPECT_EQ("page", std::string(reply, sizeof reply));
}

// A pool-wide wait of ServerThreadPool set for the scope (one of its
// set...ForTesting), and the default given back on every way out.
class PoolWaitForTest {
public:
    PoolWaitForTest(void (*set)(std::chrono::milliseconds), std::chrono::milliseconds wait) : mSet(set)
    {
        mSet(wait);
    }
    ~PoolWaitForTest() { mSet(std::chrono::milliseconds::zero()); }

private:
    void (*mSet)(std::chrono::milliseconds);
};

// A request that begins with kTwice is reported complete twice, a fault of
// its handler: its echo goes out, and the connection then ends.
constexpr char kTwice = '2';

// A request that begins with kSuspended waits for a turn with no thread:
// its connection is suspended, and its echo goes out once the test gives
// it the turn (resumeSuspended). The turns of the requests waiting now, by
// handler, under their lock.
constexpr char kSuspended = '%';
std::mutex gTurnsLock;
std::map<const void*, std::function<bool()>> gTurns;

size_t suspendedNow()
{
    std::lock_guard<std::mutex> lock(gTurnsLock);
    return gTurns.size();
}

// Gives up to count waiting requests their turn: how many took it.
size_t resumeSuspended(size_t count)
{
    std::lock_guard<std::mutex> lock(gTurnsLock);
    size_t taken = 0;
    for (auto turn = gTurns.begin(); turn != gTurns.end() && count > 0; --count) {
        taken += turn->second() ? 1 : 0;
        turn = gTurns.erase(turn);
    }
    return taken;
}

// A request that begins with kGivesTurns gives every request that waits
// its turn from its serving thread, then keeps that thread busy (runnable,
// as a long request does) while gKeepBusy holds, within twice the bound of
// a test's wait for what it does meanwhile. When the turns were given (by
// it or by the test).
constexpr char kGivesTurns = 'T';
std::atomic<bool> gKeepBusy{false};
std::atomic<std::chrono::steady_clock::time_point> gTurnsGivenAt{};

void giveTurnsAndKeepBusy()
{
    gTurnsGivenAt = std::chrono::steady_clock::now();
    resumeSuspended(SIZE_MAX);
    const auto end = std::chrono::steady_clock::now() + 2 * harvox::testing::kWaitBound;
    while (gKeepBusy.load() && std::chrono::steady_clock::now() < end) {
        std::this_thread::yield();
    }
}

void waitWhileHeld()
{
    std::unique_lock<std::mutex> lock(gHoldLock);
    ++gHeldNow;
    gHoldChanged.wait(lock, [] { return !gHolding; });
    --gHeldNow;
}

// A request that begins with kInTwoParts is one byte more: the handler
// waits for it (its client sends it once the first is in), and reads it
// once it was reported (for a connection watched in the readiness set).
constexpr char kInTwoParts = 't';
std::atomic<int> gFirstPartsIn{0};
// A request that begins with kAsksIfGone is held (as kHeld), then asks its
// report whether its client may have gone; one that begins with
// kWaitsUntilGone waits until the report says so (within the bound).
constexpr char kAsksIfGone = 'g';
constexpr char kWaitsUntilGone = 'G';
std::atomic<int> gMayHaveGone{-1};

// Echoes the bytes of one receive as one request (answerSize bytes of its
// first byte when answerSize is not 0), for the connection's loop
// (ServedConnection::serveRequests).
class EchoRequests : public RequestHandler {
public:
    EchoRequests(Connection& connection, size_t answerSize) : mConnection(connection), mAnswerSize(answerSize) {}
    // A request that still waits for its turn leaves the turns first.
    ~EchoRequests() override
    {
        std::lock_guard<std::mutex> lock(gTurnsLock);
        gTurns.erase(this);
    }

    // Asked as the connection begins to wait.
    bool hasBuffered() override
    {
        ++gIdleWaits;
        return false;
    }
    bool receiveArrived() override
    {
        char buffer[256];
        size_t done = 0;
        const int result = mConnection.recvSomeOctets(buffer, sizeof buffer, done, 0);
        mArrived.append(buffer, done);
        return result != kIoTimeout;
    }
    bool serveRequest(RequestReport& report) override
    {
        if (!mWaiting.empty()) {
            // Its turn came: the request that waited is answered.
            report.answerSent();
            size_t sent = 0;
            const std::string answer = std::move(mWaiting);
            mWaiting.clear();
            return mConnection.sendAllOctets(answer.data(), answer.size(), sent, -1) == kIoSuccess;
        }
        char buffer[256];
        size_t done = mArrived.copy(buffer, sizeof buffer);
        mArrived.clear();
        if (done == 0 && mConnection.recvSomeOctets(buffer, sizeof buffer, done, -1) != kIoSuccess) {
            return false;
        }
        if (buffer[0] == kInTwoParts && done == 1) {
            size_t more = 0;
            ++gFirstPartsIn;
            // Read once the readiness set has reported it to the serving
            // thread (the kernel reports bytes only while they are unread).
            harvox::testing::waitUntil([&] { return report.peerMayHaveGone(); });
            if (mConnection.recvSomeOctets(buffer + 1, sizeof buffer - 1, more, -1) != kIoSuccess) {
                return false;
            }
            done += more;
        }
        if (buffer[0] == kSuspended) {
            report.requestBegins();
            report.requestComplete();
            std::function<bool()> resume = report.resumer();
            if (resume) {
                mWaiting.assign(buffer, done);
                {
                    std::lock_guard<std::mutex> lock(gTurnsLock);
                    gTurns.emplace(this, std::move(resume));
                }
                report.suspend();
                return true;
            }
        }
        gRequestServedBy = gettid();
        report.requestBegins();
        bool goOn = report.requestComplete();
        if (buffer[0] == kTwice) {
            goOn = report.requestComplete() && goOn;
        }
        if (buffer[0] == kHeld) {
            waitWhileHeld();
        }
        if (buffer[0] == kGivesTurns) {
            giveTurnsAndKeepBusy();
        }
        if (buffer[0] == kHeldBlocking) {
            const BlockingWork blocking;
            waitWhileHeld();
        }
        if (buffer[0] == kAsksIfGone || buffer[0] == kWaitsUntilGone) {
            waitWhileHeld();
            const bool gone = buffer[0] == kAsksIfGone
                                  ? report.peerMayHaveGone()
                                  : harvox::testing::waitUntil([&] { return report.peerMayHaveGone(); });
            gMayHaveGone = gone ? 1 : 0;
        }
        report.answerSent();
        const std::string answer = mAnswerSize != 0 ? std::string(mAnswerSize, buffer[0]) : std::string(buffer, done);
        size_t sent = 0;
        return mConnection.sendAllOctets(answer.data(), answer.size(), sent, -1) == kIoSuccess && goOn;
    }

private:
    Connection& mConnection;
    const size_t mAnswerSize;
    std::string mWaiting;  // the echo of the request that waits for its turn
    std::string mArrived;  // received before it was served (receiveArrived)
};

// Echoes what it receives until the peer closes or the thread is stopped:
// the whole connection on its thread, or request by request (byRequest), as
// a server does that waits for its next request (closed after idleLimitMs).
class EchoThread : public TCPThreadServerThread {
public:
    // usersByAddress: the user of a client is the last byte of its address
    // (127.0.0.3: 3). Else 0 for all.
    EchoThread(TCPServerConnection* connection, bool byRequest, int32_t idleLimitMs, size_t answerSize,
               bool usersByAddress)
        : TCPThreadServerThread(connection), mByRequest(byRequest), mIdleLimitMs(idleLimitMs), mAnswerSize(answerSize)
    {
        ++gLiveThreads;
        unsigned char address[16];
        int length = sizeof address;
        unsigned port = 0;
        bool ipv6 = false;
        if (usersByAddress && connection->getPeerAddress(address, length, port, ipv6) == 0) {
            mUser = address[length - 1];
        }
    }
    ~EchoThread() override { --gLiveThreads; }

    void serve() override
    {
        if (!allSocketsCloseOnExec()) {
            throw std::runtime_error("inheritable socket");
        }
        gServedBy = gettid();
        {
            std::lock_guard<std::mutex> lock(gServersLock);
            gServers.insert(gettid());
        }
        if (mByRequest) {
            RequestLimits limits;
            limits.firstRequestMs = mIdleLimitMs;
            limits.keepAliveMs = mIdleLimitMs;
            serveRequests(std::make_unique<EchoRequests>(*getConnection(), mAnswerSize), limits);
            return;
        }
        const Serving serving;
        char buffer[256];
        for (;;) {
            size_t done = 0;
            if (getConnection()->recvSomeOctets(buffer, sizeof buffer, done, -1) != kIoSuccess) {
                return;
            }
            size_t sent = 0;
            if (getConnection()->sendAllOctets(buffer, done, sent, -1) != kIoSuccess) {
                return;
            }
        }
    }
    void stop() override { getConnection()->stop(); }
    uint32_t user() const override { return mUser; }

private:
    const bool mByRequest;
    const int32_t mIdleLimitMs;
    const size_t mAnswerSize;
    uint32_t mUser = 0;
};

class EchoServer : public TCPThreadServer {
public:
    ~EchoServer() override { stop(); }

    TCPThreadServerThread* createThread(TCPServerConnection* connection) override
    {
        if (throwFromCreate) {
            throw std::runtime_error("no thread today");
        }
        gAcceptedBy = gettid();
        if (admitOnceRequestIsIn) {
            harvox::testing::waitUntil([&] { return connection->hasUnreadInput(); });
        }
        return new EchoThread(connection, byRequest, idleLimitMs, answerSize, usersByAddress);
    }
    void log(const char* text) override
    {
        std::lock_guard<std::mutex> lock(mMutex);
        texts.emplace_back(text);
    }
    bool logged(const std::string& text)
    {
        std::lock_guard<std::mutex> lock(mMutex);
        for (const auto& t : texts) {
            if (t.find(text) != std::string::npos) {
                return true;
            }
        }
        return false;
    }

    std::atomic<bool> throwFromCreate{false};
    bool usersByAddress = false;
    // Each client is admitted only once bytes of its request are in.
    bool admitOnceRequestIsIn = false;
    bool byRequest = false;
    int32_t idleLimitMs = -1;
    size_t answerSize = 0;
    std::vector<std::string> texts;

private:
    std::mutex mMutex;
};

// The configuration of a loopback server, on an ephemeral port by default.
struct LoopbackConfig : TCPServer::Config {
    explicit LoopbackConfig(const std::string& portText = "0")
    {
        host = "127.0.0.1";
        port = portText;
    }
};

// Runs the server's accept loop on a thread of its own.
class RunningServer {
public:
    explicit RunningServer(EchoServer& server) : mServer(server), mThread([this] { result = mServer.run(mConfig); })
    {
        harvox::testing::waitUntil([this] { return mServer.getLocalPort() != 0; });
        port = mServer.getLocalPort();
    }
    ~RunningServer() { stopAndJoin(); }
    void stopAndJoin()
    {
        mServer.stop();
        if (mThread.joinable()) {
            mThread.join();
        }
    }

    unsigned port = 0;
    std::atomic<int> result{-1};

private:
    EchoServer& mServer;
    LoopbackConfig mConfig;
    std::thread mThread;
};

std::string echoOnce(unsigned port, const std::string& text)
{
    const int s = harvox::platform::connectIPv4("127.0.0.1", port);
    if (s < 0) {
        return "connect failed";
    }
    // Generous: an answer that never comes fails the test, never hangs it.
    const timeval timeout{static_cast<time_t>(harvox::testing::kWaitBound.count()), 0};
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    send(s, text.data(), text.size(), MSG_NOSIGNAL);
    std::string reply(text.size(), '\0');
    size_t done = 0;
    while (done < reply.size()) {
        const ssize_t n = recv(s, &reply[done], reply.size() - done, 0);
        if (n <= 0) {
            break;
        }
        done += size_t(n);
    }
    close(s);
    reply.resize(done);
    return reply;
}

// Milliseconds from since until the server closes the client's connection
// (reads the end), or -1 when it did not within the wait bound. since is
// taken before the step that makes the server's connection idle, so that a
// test thread held up after that step cannot shorten the figure.
long long msUntilClosed(int client, std::chrono::steady_clock::time_point since)
{
    pollfd fd{client, POLLIN, 0};
    char byte;
    if (poll(&fd, 1, int(std::chrono::milliseconds(harvox::testing::kWaitBound).count())) != 1 ||
        recv(client, &byte, 1, 0) != 0) {
        return -1;
    }
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since).count();
}

// A client's socket connected from the loopback address source.
int connectFrom(const char* source, unsigned port)
{
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, source, &local.sin_addr);
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, "127.0.0.1", &remote.sin_addr);
    if (bind(s, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        connect(s, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0) {
        close(s);
        return -1;
    }
    return s;
}

struct PortCase {
    const char* value;
    bool accepted;
};

TEST(TCPServerConfig, PortValues)
{
    const PortCase cases[] = {{"0", false},     {"1", true},     {"65535", true}, {"65536", false},
                              {"80a", false},   {"", false},     {"-1", false},   {"+80", false},
                              {"000080", false}, {"6613", true}};
    for (const auto& c : cases) {
        TCPServer::Config config;
        EXPECT_EQ(c.accepted, config.setValue("port", c.value)) << c.value;
        EXPECT_EQ(c.accepted ? c.value : "", config.port) << c.value;
    }
    TCPServer::Config config;
    EXPECT_FALSE(config.setValue("port", nullptr));
}

TEST(TCPServerConfig, OtherKeys)
{
    TCPServer::Config config;
    EXPECT_TRUE(config.setValue("IPv6", nullptr));
    EXPECT_TRUE(config.IPv6);
    EXPECT_FALSE(config.setValue("IPv6", "1"));
    EXPECT_FALSE(config.setValue("host", nullptr));
    EXPECT_TRUE(config.setValue("host", "127.0.0.1"));
    EXPECT_EQ("127.0.0.1", config.host);
    EXPECT_FALSE(config.setValue("Host", "x"));
    EXPECT_FALSE(config.setValue("ipv6", nullptr));
}

TEST(ConfigStringParser, RejectsConflictingCharacters)
{
    struct Parser : ConfigStringParser {
        Parser(int a, int b, int c, int d, int f) : ConfigStringParser(a, b, c, d, f) {}
        bool setValue(const char*, const char*) override { return false; }
    };
    EXPECT_NO_THROW(Parser(';', '=', -1, -1, 0));
    EXPECT_NO_THROW(Parser(';', '=', '"', '\\', 0));
    const int bad[][5] = {{';', ';', -1, -1, 0},  {';', '=', -1, -1, 1},  {';', '=', ';', -1, 0},
                          {';', '=', -1, '=', 0}, {';', '=', '"', '"', 0}, {256, '=', -1, -1, 0},
                          {';', -1, -1, -1, 0},   {';', '=', -2, -1, 0}};
    for (const auto& b : bad) {
        try {
            Parser(b[0], b[1], b[2], b[3], b[4]);
            ADD_FAILURE() << b[0] << " " << b[1] << " " << b[2] << " " << b[3] << " " << b[4];
        } catch (const InvalidArgument& e) {
            EXPECT_STREQ("ConfigStringParser: invalid argument", e.what());
        }
    }
}

class LoggingServer : public TCPServer {
public:
    void log(const char* text) override { texts.emplace_back(text); }
    std::vector<std::string> texts;
};

TEST(TCPServer, StartTwiceAndStates)
{
    LoggingServer server;
    TCPServerConnection* connection = nullptr;
    EXPECT_EQ(kIoError, server.waitForConnection(connection));
    EXPECT_EQ(nullptr, connection);
    ASSERT_EQ(kIoSuccess, server.start(LoopbackConfig()));
    EXPECT_NE(0u, server.getLocalPort());
    EXPECT_EQ(kIoError, server.start(LoopbackConfig()));
    server.stop();
    EXPECT_EQ(kIoStopped, server.waitForConnection(connection));
    EXPECT_EQ(kIoError, server.start(LoopbackConfig()));
    EXPECT_EQ((std::vector<std::string>{"de::quorvel::nubex::TCPServer::Impl::waitForConnection: not started",
                                        "de::quorvel::nubex::TCPServer::Impl::start: already started",
                                        "de::quorvel::nubex::TCPServer::Impl::waitForConnection: stop",
                                        "de::quorvel::nubex::TCPServer::Impl::start: already started"}),
              server.texts);
}

TEST(TCPServer, StoppedBeforeStartAndBadHost)
{
    LoggingServer stopped;
    stopped.stop();
    EXPECT_EQ(kIoStopped, stopped.start(LoopbackConfig()));
    LoggingServer unresolvable;
    LoopbackConfig config;
    config.host = "no.such.host.invalid";
    EXPECT_NE(kIoSuccess, unresolvable.start(config));
    ASSERT_EQ(1u, unresolvable.texts.size());
    EXPECT_EQ(0u, unresolvable.texts[0].find("de::quorvel::nubex::TCPServer::Impl::start: getaddrinfo() failed: "));
}

TEST(TCPServer, ListensOnIPv6Loopback)
{
    LoggingServer server;
    LoopbackConfig config;
    config.host = "::1";
    config.IPv6 = true;
    if (server.start(config) != kIoSuccess) {
        GTEST_SKIP() << "no IPv6 loopback";
    }
    const int client = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_loopback;
    address.sin6_port = htons(static_cast<uint16_t>(server.getLocalPort()));
    ASSERT_EQ(0, connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address));
    TCPServerConnection* connection = nullptr;
    ASSERT_EQ(kIoSuccess, server.waitForConnection(connection));
    unsigned char bytes[16];
    int length = 16;
    unsigned port = 0;
    bool v6 = false;
    EXPECT_EQ(kIoSuccess, connection->getLocalAddress(bytes, length, port, v6));
    EXPECT_TRUE(v6);
    EXPECT_EQ(server.getLocalPort(), port);
    delete connection;
    close(client);
}

TEST(TCPThreadServer, PortInUseFailsToStart)
{
    EchoServer first;
    RunningServer running(first);
    ASSERT_NE(0u, running.port);
    EchoServer second;
    EXPECT_EQ(kIoError, second.run(LoopbackConfig(std::to_string(running.port))));
    EXPECT_TRUE(second.logged("de::quorvel::nubex::TCPServer::Impl::start: bind(): error "));
    EXPECT_TRUE(second.logged("cannot start TCP server"));
}

TEST(TCPThreadServer, StopBeforeRunGivesStopped)
{
    EchoServer server;
    server.stop();
    EXPECT_EQ(kIoStopped, server.run(LoopbackConfig()));
}

TEST(TCPThreadServer, ServesParallelClientsAndStopsCleanly)
{
    const int descriptorsBefore = countOpenDescriptors();
    {
        EchoServer server;
        RunningServer running(server);
        ASSERT_NE(0u, running.port);
        constexpr int kClients = 50;
        std::vector<std::thread> clients;
        std::atomic<int> answered{0};
        for (int i = 0; i < kClients; ++i) {
            clients.emplace_back([&, i] {
                const std::string text = "client " + std::to_string(i) + std::string(size_t(i) * 97, '.');
                if (echoOnce(running.port, text) == text) {
                    ++answered;
                }
            });
        }
        for (auto& client : clients) {
            client.join();
        }
        EXPECT_EQ(kClients, answered.load());
        // Clients that stay connected and idle are stopped by the server.
        std::vector<int> idle;
        for (int i = 0; i < 5; ++i) {
            idle.push_back(harvox::platform::connectIPv4("127.0.0.1", running.port));
        }
        EXPECT_TRUE(harvox::testing::waitUntil([] { return gLiveThreads.load() >= 5; }));
        running.stopAndJoin();
        EXPECT_EQ(kIoStopped, running.result.load());
        EXPECT_EQ(0, gLiveThreads.load());
        for (int s : idle) {
            close(s);
        }
        EXPECT_FALSE(server.logged("inheritable"));
    }
    EXPECT_EQ(descriptorsBefore, countOpenDescriptors());
}

// A client is served by a thread that waited for it in accept: no thread is
// made or woken for it first. Once a burst of clients is gone, the threads
// that served it are kept for the next one, and no more.
TEST(TCPThreadServer, AClientIsServedByAThreadThatWasWaitingForIt)
{
    // A sanitizer's runtime may start a thread of its own with the first one.
    std::thread([] {}).join();
    const size_t others = processThreads().size();
    EchoServer server;
    RunningServer running(server);
    // The port is known before the undertaker, the threads in accept and
    // the serving set start (one after another: on a loaded machine the
    // last of them may come only after the first clients, and would be
    // taken for threads made for them). Beside those, the accept loop runs
    // on a thread of its own.
    ASSERT_TRUE(harvox::testing::waitUntil([&] {
        return processThreads().size() >=
               others + 2 + ServerThreadPool::kAccepting + ServerThreadPool::servingSetSize();
    }));
    ASSERT_EQ("warm", echoOnce(running.port, "warm"));
    const size_t atRest = processThreads().size();
    for (int i = 0; i < 20; ++i) {
        // The client before is served to its end: a wait of its thread for
        // that end that lasts (a loaded machine) is blocking work, which puts
        // a thread made then in its place in the set, and that one, not made
        // for this client, may well serve it.
        ASSERT_TRUE(harvox::testing::waitUntil([] { return gLiveThreads.load() == 0; }));
        const std::set<pid_t> before = processThreads();
        ASSERT_EQ("hello", echoOnce(running.port, "hello"));
        EXPECT_EQ(1u, before.count(gServedBy.load())) << "client " << i << " was served by a thread made for it";
    }
    constexpr size_t kBurst = 20;
    std::vector<std::thread> clients;
    for (size_t i = 0; i < kBurst; ++i) {
        clients.emplace_back([&] { echoOnce(running.port, "burst"); });
    }
    for (auto& client : clients) {
        client.join();
    }
    EXPECT_TRUE(harvox::testing::waitUntil([&] { return processThreads().size() <= atRest + kBurst + 1; }))
        << processThreads().size() << " threads, " << atRest << " before";
}

// The threads that accept clients admit them only: a first request, also
// one in by the time its client is admitted, is served by a thread of the
// serving set, so that no request holds up the clients behind it in the
// listening queue.
TEST(TCPThreadServer, AcceptingThreadsServeNoRequest)
{
    EchoServer server;
    server.byRequest = true;
    server.admitOnceRequestIsIn = true;
    RunningServer running(server);
    for (int i = 0; i < 20; ++i) {
        ASSERT_EQ("hello", echoOnce(running.port, "hello"));
        EXPECT_NE(gAcceptedBy.load(), gRequestServedBy.load()) << "client " << i;
    }
}

// The process's threads once a first client was served and its
// connection has ended.
size_t threadsAtRest(unsigned port)
{
    EXPECT_EQ("warm", echoOnce(port, "warm"));
    EXPECT_TRUE(harvox::testing::waitUntil([] { return gLiveThreads.load() == 0; }));
    return processThreads().size();
}

// An echo server that serves request by request, running, and the
// process's threads once it is at rest.
struct RequestEchoAtRest {
    EchoServer server;
    const bool byRequest = (server.byRequest = true);
    RunningServer running{server};
    const size_t atRest = threadsAtRest(running.port);
};

// An echo server that serves request by request, running; requests held
// are let go before it stops, on every way out.
struct HoldingEcho {
    EchoServer server;
    const bool byRequest = (server.byRequest = true);
    RunningServer running{server};
    ~HoldingEcho() { holdRequests(false); }
};

// count clients, one after the other, each sending its byte (none: null),
// and each once seen(i) holds for the one before (its wait began): fewer
// when one could not connect or a wait passed its bound.
std::vector<int> clientsOneAfterAnother(unsigned port, size_t count, const char* byte,
                                        const std::function<bool(int)>& seen)
{
    std::vector<int> clients;
    for (size_t i = 0; i < count; ++i) {
        const int client = harvox::platform::connectIPv4("127.0.0.1", port);
        if (client < 0 || (byte != nullptr && send(client, byte, 1, MSG_NOSIGNAL) != 1)) {
            ADD_FAILURE() << "client " << i << " not in";
            return clients;
        }
        clients.push_back(client);
        if (!harvox::testing::waitUntil([&] { return seen(static_cast<int>(i)); })) {
            ADD_FAILURE() << "client " << i << " not seen waiting";
            return clients;
        }
    }
    return clients;
}

// Connections that wait for a request with nothing sent cost no thread:
// they wait in the pool's readiness set, and each is served by a
// pool thread once its bytes arrive, again and again. The pool's threads
// (those in accept, and spares that wait for work for a while) do not
// grow with the connections. The clients come one after the other, each
// once the one before waits: what is counted is the cost of a waiting
// connection, not the threads that a burst of clients on a loaded machine
// makes the pool start (ThreadsOfABurst* count those).
TEST(TCPThreadServer, IdleConnectionsWaitWithoutAThread)
{
    constexpr int kClients = 200;
    RequestEchoAtRest echo;
    gIdleWaits = 0;
    const std::vector<int> clients =
        clientsOneAfterAnother(echo.running.port, kClients, nullptr, [](int i) { return gIdleWaits.load() > i; });
    ASSERT_EQ(size_t(kClients), clients.size());
    EXPECT_EQ(kClients, gLiveThreads.load());
    EXPECT_LT(processThreads().size(), echo.atRest + 48) << "threads at rest: " << echo.atRest;
    for (int round = 0; round < 2; ++round) {
        for (int client : clients) {
            ASSERT_EQ(1, send(client, "x", 1, MSG_NOSIGNAL));
        }
        for (int client : clients) {
            char echo = 0;
            ASSERT_EQ(1, recv(client, &echo, 1, 0));
            EXPECT_EQ('x', echo);
        }
    }
    for (int client : clients) {
        close(client);
    }
    EXPECT_TRUE(harvox::testing::waitUntil([] { return gLiveThreads.load() == 0; }));
}

// Requests that wait for a turn hold no thread: their connections are
// suspended (neither parked nor served), and each goes on on a pool
// thread once given its turn, its answer written and the connection
// served again. A server stopped while some wait, one given its turn as
// the server stops, ends them all.
TEST(TCPThreadServer, RequestsWaitingForATurnHoldNoThreadAndGoOnOnceGivenIt)
{
    constexpr size_t kClients = 100;
    RequestEchoAtRest echo;
    const std::vector<int> clients = clientsOneAfterAnother(echo.running.port, kClients, &kSuspended, [](int i) {
        return suspendedNow() > size_t(i);
    });
    ASSERT_EQ(kClients, clients.size());
    EXPECT_LT(processThreads().size(), echo.atRest + 16) << "threads at rest: " << echo.atRest;
    EXPECT_EQ(kClients, resumeSuspended(kClients));
    for (int client : clients) {
        char echo = 0;
        ASSERT_EQ(1, recv(client, &echo, 1, 0));
        EXPECT_EQ(kSuspended, echo);
        ASSERT_EQ(1, send(client, "x", 1, MSG_NOSIGNAL));
        ASSERT_EQ(1, recv(client, &echo, 1, 0));
        EXPECT_EQ('x', echo);
    }
    // Waiting again as the server stops: one given its turn just before.
    for (int client : clients) {
        ASSERT_EQ(1, send(client, &kSuspended, 1, MSG_NOSIGNAL));
    }
    ASSERT_TRUE(harvox::testing::waitUntil([] { return suspendedNow() == kClients; }));
    std::thread giving([] { resumeSuspended(1); });
    echo.running.stopAndJoin();
    giving.join();
    EXPECT_EQ(0u, suspendedNow());
    for (int client : clients) {
        close(client);
    }
    EXPECT_TRUE(harvox::testing::waitUntil([] { return gLiveThreads.load() == 0; }));
}

// Requests whose turn is given them while every other thread of the
// serving set waits in its readiness set are served at once, whoever gives
// it: a thread that is not the pool's (the test's), or a serving thread
// that goes on busy with a request of its own (which would take them only
// once done). The threads in the readiness sets do not come back from
// their wait on their own meanwhile (a long poll wait here). The worst
// wait from the turns given to an answer is printed. No thread beyond the
// set waits for work meanwhile (those started for the clients' burst end at
// once here).
TEST(TCPThreadServer, TurnsGivenWhileTheSetWaitsAreServedAtOnce)
{
    constexpr size_t kWaiting = 24;
    constexpr int kRounds = 8;
    const PoolWaitForTest longPollWait(ServerThreadPool::setPollWaitForTesting, 2 * harvox::testing::kWaitBound);
    const PoolWaitForTest noSpareBeyond(ServerThreadPool::setSpareWaitBeyondForTesting, std::chrono::milliseconds(1));
    HoldingEcho echo;
    struct LetGo {
        ~LetGo() { gKeepBusy = false; }
    } letGo;
    std::vector<int> waiting = parkedClients(echo.running.port, kWaiting + 1);
    ASSERT_EQ(kWaiting + 1, waiting.size());
    const int giver = waiting.back();
    waiting.pop_back();
    double worstMs[2] = {0, 0};
    for (int round = 0; round < kRounds; ++round) {
        const bool byAServingThread = round % 2 == 0;
        SCOPED_TRACE(byAServingThread ? "given by a serving thread" : "given by the test");
        for (int s : waiting) {
            ASSERT_EQ(1, send(s, &kSuspended, 1, MSG_NOSIGNAL));
        }
        ASSERT_TRUE(harvox::testing::waitUntil([] { return suspendedNow() == kWaiting; }));
        // None is on its way back from a request, where it would look for
        // ready ones before it waits again.
        ASSERT_TRUE(harvox::testing::waitUntil([] {
            return poolThreadsNow() <= ServerThreadPool::kAccepting + ServerThreadPool::servingSetSize();
        }));
        ASSERT_TRUE(poolThreadsAtRest());
        if (byAServingThread) {
            gKeepBusy = true;
            ASSERT_EQ(1, send(giver, &kGivesTurns, 1, MSG_NOSIGNAL));
        } else {
            gTurnsGivenAt = std::chrono::steady_clock::now();
            ASSERT_EQ(kWaiting, resumeSuspended(kWaiting));
        }
        // Answered while the giver is still busy.
        for (int s : waiting) {
            pollfd answer{s, POLLIN, 0};
            ASSERT_EQ(1, poll(&answer, 1, int(std::chrono::milliseconds(harvox::testing::kWaitBound).count())));
            const std::chrono::duration<double, std::milli> waited =
                std::chrono::steady_clock::now() - gTurnsGivenAt.load();
            worstMs[byAServingThread ? 0 : 1] = std::max(worstMs[byAServingThread ? 0 : 1], waited.count());
            char echo = 0;
            ASSERT_EQ(1, recv(s, &echo, 1, 0));
            EXPECT_EQ(kSuspended, echo);
        }
        if (byAServingThread) {
            gKeepBusy = false;
            char echo = 0;
            ASSERT_EQ(1, recv(giver, &echo, 1, 0));
            EXPECT_EQ(kGivesTurns, echo);
        }
    }
    std::printf("turns given by a serving thread answered within %.1f ms, by another thread within %.1f ms\n",
                worstMs[0], worstMs[1]);
    for (int s : waiting) {
        close(s);
    }
    close(giver);
}

// One connection's requests, one after another, each reported in the
// readiness set it is watched in: the thread that takes each report is the
// only one woken for it. The undertaker, which looks that a set's thread
// comes back while others of its connections may wait, is not woken: none
// waits beside the one in hand. Back to back, and every other one only
// once the connection waits again, as a page's polling leaves it.
TEST(TCPThreadServer, OneConnectionsRequestsWakeNoUndertaker)
{
    constexpr int kRequests = 400;
    RequestEchoAtRest echo;
    const int client = harvox::platform::connectIPv4("127.0.0.1", echo.running.port);
    ASSERT_GE(client, 0);
    const int waitsBefore = gIdleWaits.load();
    char answer = 0;
    ASSERT_EQ(1, send(client, "a", 1, MSG_NOSIGNAL));
    ASSERT_EQ(1, recv(client, &answer, 1, 0));
    // Parked once: watched in a readiness set from then on.
    ASSERT_TRUE(harvox::testing::waitUntil([&] { return gIdleWaits.load() > waitsBefore; }));
    const uint64_t wakesBefore = ServerThreadPool::undertakerWakesForTesting();
    int waitsAtLastSend = gIdleWaits.load();
    for (int i = 0; i < kRequests; ++i) {
        if (i % 2 == 1) {
            // Every other request once its connection waits again.
            ASSERT_TRUE(harvox::testing::waitUntil([&] { return gIdleWaits.load() > waitsAtLastSend; }));
        }
        waitsAtLastSend = gIdleWaits.load();
        ASSERT_EQ(1, send(client, "x", 1, MSG_NOSIGNAL));
        ASSERT_EQ(1, recv(client, &answer, 1, 0));
    }
    const uint64_t wakes = ServerThreadPool::undertakerWakesForTesting() - wakesBefore;
    std::printf("%llu wakes of the undertaker for %d requests of one connection\n",
                static_cast<unsigned long long>(wakes), kRequests);
    EXPECT_LT(wakes, uint64_t(kRequests / 100));
    close(client);
}

// A client beyond the bound whose user holds every place, none of them
// idle, is refused at once: closed without a byte, never kept waiting. A
// place that comes free admits the next one.
TEST(TCPThreadServer, ClientsBeyondTheBoundAreRefusedAtOnce)
{
    EchoServer server;
    server.setMaxConnections(2);
    RunningServer running(server);
    const int first = harvox::platform::connectIPv4("127.0.0.1", running.port);
    const int second = harvox::platform::connectIPv4("127.0.0.1", running.port);
    // Both served, so both hold their places (two clients accepted at once,
    // on two accepting threads, may get them in either order).
    for (int client : {first, second}) {
        char echo = 0;
        ASSERT_EQ(1, send(client, "x", 1, MSG_NOSIGNAL));
        ASSERT_EQ(1, recv(client, &echo, 1, 0));
    }
    const int third = harvox::platform::connectIPv4("127.0.0.1", running.port);
    EXPECT_GE(msUntilClosed(third, std::chrono::steady_clock::now()), 0);
    close(third);
    EXPECT_EQ(2, gLiveThreads.load());
    close(first);
    ASSERT_TRUE(harvox::testing::waitUntil([] { return gLiveThreads.load() == 1; }));
    EXPECT_EQ("fourth", echoOnce(running.port, "fourth"));
    running.stopAndJoin();
    EXPECT_EQ(kIoStopped, running.result.load());
    close(second);
}

// Connections of another user (from 127.0.0.3 here) that are busy hold
// every place and never say they are idle. The policy sees them so, and
// gives a client of the first user the place of one of them: he is served
// at once, and the other user's connection accepted first is closed; the
// other user's own new clients it refuses, and they are closed at once.
TEST(TCPThreadServer, APolicyMayGiveAClientThePlaceOfAnotherUsersBusyConnection)
{
    EchoServer server;
    server.usersByAddress = true;
    server.setMaxConnections(4);
    auto owned = std::make_unique<testing::ScriptedPolicy>([](uint32_t user) {
        return user == 3 ? AdmissionDecision::refuse() : AdmissionDecision::inPlaceOf(3, AdmissionDecision::kBusy);
    });
    const testing::ScriptedPolicy& policy = *owned;
    server.setAdmissionPolicy(std::move(owned));
    RunningServer running(server);
    std::vector<int> busy;
    for (int i = 0; i < 4; ++i) {
        busy.push_back(connectFrom("127.0.0.3", running.port));
        ASSERT_GE(busy.back(), 0);
        // In this order: the first one is the oldest.
        ASSERT_TRUE(harvox::testing::waitUntil([&] { return gServing.load() == i + 1; }));
    }
    const int refused = connectFrom("127.0.0.3", running.port);
    EXPECT_GE(msUntilClosed(refused, std::chrono::steady_clock::now()), 0);
    const std::vector<PlaceHolder> holders = policy.lastHolders();
    ASSERT_EQ(1u, holders.size());
    EXPECT_EQ("3: 4 places, 0 closing, busy", testing::describe(holders[0]));
    EXPECT_EQ("page", echoOnce(running.port, "page"));
    EXPECT_GE(msUntilClosed(busy[0], std::chrono::steady_clock::now()), 0);
    for (size_t i = 1; i < busy.size(); ++i) {
        char byte;
        EXPECT_EQ(-1, recv(busy[i], &byte, 1, MSG_DONTWAIT)) << i;
    }
    for (int s : busy) {
        close(s);
    }
    close(refused);
}

// One user's requests that each hold a thread (waiting for a lock), their
// connections parked before: another user's request on a parked connection
// is served meanwhile, and all of them once the hold is let go.
TEST(TCPThreadServer, AnotherUsersHeldRequestsLeaveAParkedRequestServed)
{
    constexpr int kHolders = 40;
    EchoServer server;
    server.usersByAddress = true;
    server.byRequest = true;
    RunningServer running(server);
    const int waitsBefore = gIdleWaits.load();
    const int page = connectFrom("127.0.0.2", running.port);
    ASSERT_GE(page, 0);
    std::vector<int> holders;
    for (int i = 0; i < kHolders; ++i) {
        holders.push_back(connectFrom("127.0.0.3", running.port));
        ASSERT_GE(holders.back(), 0);
    }
    // All parked: each began to wait, and none is served.
    ASSERT_TRUE(harvox::testing::waitUntil([&] { return gIdleWaits.load() >= waitsBefore + kHolders + 1; }));
    holdRequests(true);
    for (int s : holders) {
        ASSERT_EQ(1, send(s, &kHeld, 1, MSG_NOSIGNAL));
    }
    ASSERT_EQ(4, send(page, "page", 4, MSG_NOSIGNAL));
    pollfd answer{page, POLLIN, 0};
    ASSERT_EQ(1, poll(&answer, 1, int(std::chrono::milliseconds(harvox::testing::kWaitBound).count())));
    char reply[4];
    EXPECT_EQ(4, recv(page, reply, sizeof reply, 0));
    EXPECT_EQ("page", std::string(reply, sizeof reply));
    EXPECT_TRUE(allHeld(kHolders));
    holdRequests(false);
    expectHeldEchoes(holders);
    for (int s : holders) {
        close(s);
    }
    close(page);
}

// Held requests, each taken from the ready ones by a thread of its own,
// while the threads in the readiness set give up waiting there for nothing
// (soon, here, so that they do while held ones are still ready): one of
// them comes back there at once, and a parked connection's request is
// still served while they hold.
TEST(TCPThreadServer, HeldRequestsLeaveAThreadWaitingForParkedOnes)
{
    constexpr int kHolders = 64;
    const PoolWaitForTest shortPollWait(ServerThreadPool::setPollWaitForTesting, std::chrono::milliseconds(5));
    HoldingEcho echo;
    std::vector<int> clients;
    const int page = holdersBesideAPage(echo.running.port, kHolders, kHeld, &clients);
    ASSERT_GE(page, 0);
    expectPageAnswered(page);
    holdRequests(false);
    for (int s : clients) {
        char echo = 0;
        EXPECT_EQ(1, recv(s, &echo, 1, 0));
        close(s);
    }
    close(page);
}

// A burst of held requests (work not known to block), far more than the
// serving set, and soon after another as large: the threads started beyond
// the set for the first all wait for work a while, and serve the second;
// next to none is started for it.
TEST(TCPThreadServer, ThreadsStartedBeyondTheSetForABurstServeTheNext)
{
    constexpr int kHolders = 384;
    // Longer than a round takes on a loaded machine: how long the spares
    // beyond those wait is not what is shown here.
    const PoolWaitForTest longSpareWait(ServerThreadPool::setSpareWaitBeyondForTesting, harvox::testing::kWaitBound);
    EchoServer server;
    server.byRequest = true;
    RunningServer running(server);
    // Held requests are let go on every way out, before the server stops.
    struct LetGo {
        ~LetGo() { holdRequests(false); }
    } letGo;
    const int waitsBefore = gIdleWaits.load();
    std::vector<int> clients;
    for (int i = 0; i < kHolders; ++i) {
        clients.push_back(harvox::platform::connectIPv4("127.0.0.1", running.port));
        ASSERT_GE(clients.back(), 0);
    }
    ASSERT_TRUE(harvox::testing::waitUntil([&] { return gIdleWaits.load() >= waitsBefore + kHolders; }));
    std::set<pid_t> firstBurst;
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        holdRequests(true);
        for (int s : clients) {
            ASSERT_EQ(1, send(s, &kHeld, 1, MSG_NOSIGNAL));
        }
        ASSERT_TRUE(allHeld(kHolders));
        const std::set<pid_t> threads = processThreads();
        if (round == 0) {
            firstBurst = threads;
        } else {
            // Without the spares beyond, more than a hundred would be new.
            size_t started = 0;
            for (pid_t thread : threads) {
                started += firstBurst.count(thread) == 0 ? 1 : 0;
            }
            EXPECT_LT(started, 32u) << "threads started for the second burst";
        }
        holdRequests(false);
        expectHeldEchoes(clients);
        // Those of the first burst are back waiting for work before the
        // second comes (a loaded machine brings them back late): what is
        // counted is whether they serve it, not how soon they come back.
        ASSERT_TRUE(poolThreadsAtRest());
    }
    for (int s : clients) {
        close(s);
    }
}

// A thread takes several ready requests at once and serves them in turn: a
// request taken together with ones that hold their threads (one user's,
// all parked before) is still answered while they hold, for each count of
// holders up to more than the threads that wait for requests at once.
TEST(TCPThreadServer, RequestsReadyWithHeldOnesAreAnsweredMeanwhile)
{
    constexpr int kQuick = 24;
    for (int holders : {1, 8}) {
        SCOPED_TRACE(holders);
        EchoServer server;
        server.byRequest = true;
        RunningServer running(server);
        const int waitsBefore = gIdleWaits.load();
        std::vector<int> clients;
        for (int i = 0; i < holders + kQuick; ++i) {
            clients.push_back(harvox::platform::connectIPv4("127.0.0.1", running.port));
            ASSERT_GE(clients.back(), 0);
        }
        ASSERT_TRUE(harvox::testing::waitUntil(
            [&] { return gIdleWaits.load() >= waitsBefore + holders + kQuick; }));
        holdRequests(true);
        // Held and quick ones interleaved, so that they are reported together.
        for (size_t i = 0; i < clients.size(); ++i) {
            const char request = int(i) % 4 == 0 && int(i) / 4 < holders ? kHeld : 'q';
            ASSERT_EQ(1, send(clients[i], &request, 1, MSG_NOSIGNAL));
        }
        std::vector<int> held;
        for (size_t i = 0; i < clients.size(); ++i) {
            if (int(i) % 4 == 0 && int(i) / 4 < holders) {
                held.push_back(clients[i]);
                continue;
            }
            pollfd answer{clients[i], POLLIN, 0};
            ASSERT_EQ(1, poll(&answer, 1, int(std::chrono::milliseconds(harvox::testing::kWaitBound).count())));
            char echo = 0;
            EXPECT_EQ(1, recv(clients[i], &echo, 1, 0));
            EXPECT_EQ('q', echo);
        }
        EXPECT_TRUE(harvox::testing::waitUntil([&] { return heldNow() == holders; }));
        holdRequests(false);
        for (int s : held) {
            char echo = 0;
            EXPECT_EQ(1, recv(s, &echo, 1, 0));
            EXPECT_EQ(kHeld, echo);
        }
        for (int s : clients) {
            close(s);
        }
    }
}

// The threads that served one burst of 96 clients at once serve the next:
// hardly any is started for it (a few that were still on their way back
// from the first burst may be missed).
TEST(TCPThreadServer, TheThreadsOfOneBurstServeTheNext)
{
    constexpr int kClients = 96;
    EchoServer server;
    RunningServer running(server);
    const auto burst = [&] {
        // Each client is answered and stays: its thread waits in serve.
        std::vector<int> clients;
        for (int i = 0; i < kClients; ++i) {
            clients.push_back(harvox::platform::connectIPv4("127.0.0.1", running.port));
            char echo = 0;
            EXPECT_EQ(1, send(clients.back(), "x", 1, MSG_NOSIGNAL));
            EXPECT_EQ(1, recv(clients.back(), &echo, 1, 0));
        }
        EXPECT_EQ(kClients, gServing.load());
        for (int client : clients) {
            close(client);
        }
        return harvox::testing::waitUntil([] { return gLiveThreads.load() == 0; });
    };
    ASSERT_TRUE(burst());
    const std::set<pid_t> afterFirst = processThreads();
    clearServers();
    ASSERT_TRUE(burst());
    size_t started = 0;
    for (pid_t thread : servers()) {
        started += afterFirst.count(thread) == 0 ? 1 : 0;
    }
    EXPECT_LT(started, size_t(kClients / 6));
}

TEST(TCPThreadServer, IdleConnectionsAreClosedAfterTheirLimit)
{
    EchoServer server;
    server.byRequest = true;
    server.idleLimitMs = 300;
    RunningServer running(server);
    const auto connecting = std::chrono::steady_clock::now();
    const int silent = harvox::platform::connectIPv4("127.0.0.1", running.port);
    EXPECT_GE(msUntilClosed(silent, connecting), 300 - 20);  // never before its limit (the tick count's resolution)
    close(silent);
    // Served, then idle again: closed after its limit as well, counted from
    // the request, which the server answers before it waits idle again.
    const int served = harvox::platform::connectIPv4("127.0.0.1", running.port);
    const auto asking = std::chrono::steady_clock::now();
    ASSERT_EQ(1, send(served, "x", 1, MSG_NOSIGNAL));
    char echo = 0;
    ASSERT_EQ(1, recv(served, &echo, 1, 0));
    EXPECT_EQ('x', echo);
    EXPECT_GE(msUntilClosed(served, asking), 300 - 20);
    close(served);
}

// An echo server served request by request (idle connections closed after
// 300 ms), and its clients whose connections were parked once (after their
// first request): watched in the readiness set from then on.
class WatchedConnection : public ::testing::Test {
protected:
    void SetUp() override
    {
        mServer.byRequest = true;
        mServer.idleLimitMs = kIdleLimitMs;
        mRunning = std::make_unique<RunningServer>(mServer);
    }
    // Requests held are let go on every way out.
    void TearDown() override { holdRequests(false); }

    int watchedClient()
    {
        const int client = harvox::platform::connectIPv4("127.0.0.1", mRunning->port);
        char echo = 0;
        EXPECT_EQ(1, send(client, "a", 1, MSG_NOSIGNAL));
        EXPECT_EQ(1, recv(client, &echo, 1, 0));
        return client;
    }

    static constexpr int32_t kIdleLimitMs = 300;
    EchoServer mServer;
    std::unique_ptr<RunningServer> mRunning;
};

// The readiness set reports bytes that come while a request is served: a
// report of bytes that the request took itself leaves the connection
// waiting as an idle one (closed at its idle limit, with no thread), never
// receiving a request that does not come.
TEST_F(WatchedConnection, AReportOfBytesItsRequestTookLeavesItIdle)
{
    const int client = watchedClient();
    gFirstPartsIn = 0;
    ASSERT_EQ(1, send(client, &kInTwoParts, 1, MSG_NOSIGNAL));
    ASSERT_TRUE(harvox::testing::waitUntil([] { return gFirstPartsIn.load() == 1; }));
    // Before the last part: the server's answer, and its idle wait after
    // it, come later, whenever the test reads the answer.
    const auto lastPartSent = std::chrono::steady_clock::now();
    ASSERT_EQ(1, send(client, "y", 1, MSG_NOSIGNAL));
    char echo[2] = {};
    ASSERT_EQ(2, recv(client, echo, 2, MSG_WAITALL));
    EXPECT_EQ('y', echo[1]);
    EXPECT_GE(msUntilClosed(client, lastPartSent), kIdleLimitMs - 20);
    close(client);
}

// What the readiness set reported with the bytes that woke a parked
// connection, and its request left unread, is served: its client's end
// (the connection closes after the answer), and bytes beyond the request's
// receive (the next request, answered). The first request is held while
// the rest comes, so that one report tells all of it once it parks.
TEST_F(WatchedConnection, WhatCameWithTheBytesThatWokeItIsServed)
{
    struct Case {
        const char* name;
        std::string bytes;  // sent while the first request is held
        bool endSending;
    };
    const Case cases[] = {{"its client's end", "x", true}, {"bytes beyond a receive", std::string(300, 'y'), false}};
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        const int client = watchedClient();
        ASSERT_TRUE(sendHeld({client}, kHeld));
        ASSERT_EQ(static_cast<ssize_t>(each.bytes.size()),
                  send(client, each.bytes.data(), each.bytes.size(), MSG_NOSIGNAL));
        if (each.endSending) {
            ASSERT_EQ(0, shutdown(client, SHUT_WR));
        }
        holdRequests(false);
        const std::string expected = kHeld + each.bytes;
        char echo[512] = {};
        pollfd answer{client, POLLIN, 0};
        size_t received = 0;
        while (received < expected.size() &&
               poll(&answer, 1, int(std::chrono::milliseconds(harvox::testing::kWaitBound).count())) == 1) {
            const ssize_t got = recv(client, echo + received, sizeof echo - received, 0);
            if (got <= 0) {
                break;
            }
            received += static_cast<size_t>(got);
        }
        EXPECT_EQ(expected, std::string(echo, received));
        if (each.endSending) {
            EXPECT_GE(msUntilClosed(client, std::chrono::steady_clock::now()), 0);
        }
        close(client);
    }
}

// A connection watched in the readiness set knows with no system call that
// its client has not gone since its request came in; once its client's end
// came, it may have.
TEST_F(WatchedConnection, TellsWhetherItsClientMayHaveGone)
{
    struct Case {
        const char* name;
        char request;
        bool endSending;  // while the request is held
        int mayHaveGone;
    };
    const Case cases[] = {{"nothing came", kAsksIfGone, false, 0}, {"its client's end came", kWaitsUntilGone, true, 1}};
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        const int client = watchedClient();
        char echo = 0;
        gMayHaveGone = -1;
        ASSERT_TRUE(sendHeld({client}, each.request));
        if (each.endSending) {
            ASSERT_EQ(0, shutdown(client, SHUT_WR));
        }
        holdRequests(false);
        ASSERT_EQ(1, recv(client, &echo, 1, 0));
        EXPECT_EQ(each.mayHaveGone, gMayHaveGone.load());
        close(client);
    }
}

// A client's end that comes with its last bytes while its connection is
// served, told by one report that only its thread hears of, ends the
// connection once those bytes are answered: the receive that takes them
// leaves the end unread, and the readiness set never reports it again. The
// server has no idle limit: only the end can close the connection.
TEST(TCPThreadServer, AClientsEndReportedWithItsLastBytesWhileServedEndsTheConnection)
{
    HoldingEcho echo;
    const int client = harvox::platform::connectIPv4("127.0.0.1", echo.running.port);
    char answer[2] = {};
    // Parked once: watched in the readiness set from then on.
    ASSERT_EQ(1, send(client, "a", 1, MSG_NOSIGNAL));
    ASSERT_EQ(1, recv(client, answer, 1, 0));
    // Its request is held until the set reported what comes next to its
    // thread: a byte and the end, in one segment (the byte held back for
    // more, the end tacked onto it).
    ASSERT_TRUE(sendHeld({client}, kWaitsUntilGone));
    ASSERT_EQ(1, send(client, "x", 1, MSG_MORE | MSG_NOSIGNAL));
    ASSERT_EQ(0, shutdown(client, SHUT_WR));
    holdRequests(false);
    ASSERT_EQ(2, recv(client, answer, 2, MSG_WAITALL));
    EXPECT_EQ(std::string({kWaitsUntilGone, 'x'}), std::string(answer, 2));
    EXPECT_GE(msUntilClosed(client, std::chrono::steady_clock::now()), 0);
    close(client);
}

// A handler's fault in the connection's states (a request reported complete
// twice) closes that connection once its answer is out, with one line in the
// server's log; its next connection is served as before.
TEST(TCPThreadServer, AFaultInAConnectionsStatesClosesItWithOneLineLogged)
{
    EchoServer server;
    server.byRequest = true;
    RunningServer running(server);
    const int faulty = harvox::platform::connectIPv4("127.0.0.1", running.port);
    const auto asking = std::chrono::steady_clock::now();
    ASSERT_EQ(1, send(faulty, &kTwice, 1, MSG_NOSIGNAL));
    char echo = 0;
    ASSERT_EQ(1, recv(faulty, &echo, 1, 0));
    EXPECT_EQ(kTwice, echo);
    EXPECT_GE(msUntilClosed(faulty, asking), 0);
    close(faulty);
    EXPECT_EQ("x", echoOnce(running.port, "x"));
    running.stopAndJoin();
    size_t faults = 0;
    for (const std::string& text : server.texts) {
        faults += text.find("connection state cannot change from busy to busy") != std::string::npos ? 1 : 0;
    }
    EXPECT_EQ(1u, faults);
}

// Full, with a policy that gives a client the place of his user's idle
// connection: the one idle longest is closed for a new client, one for
// each; the others stay. Many short connections before leave nothing
// behind that would close more.
TEST(TCPThreadServer, AtTheBoundTheOldestIdleConnectionMakesRoom)
{
    EchoServer server;
    server.byRequest = true;
    server.setMaxConnections(2);
    server.setAdmissionPolicy(std::make_unique<testing::ScriptedPolicy>(
        [](uint32_t user) { return AdmissionDecision::inPlaceOf(user, AdmissionDecision::kIdle); }));
    RunningServer running(server);
    // One after the other: a client of a user whose every place is busy
    // at the bound (a short one's thread on its way out) is refused.
    for (int i = 0; i < 200; ++i) {
        ASSERT_EQ("short", echoOnce(running.port, "short"));
        ASSERT_TRUE(harvox::testing::waitUntil([] { return gLiveThreads.load() == 0; }));
    }
    gIdleWaits = 0;
    const int oldest = harvox::platform::connectIPv4("127.0.0.1", running.port);
    ASSERT_TRUE(harvox::testing::waitUntil([] { return gIdleWaits.load() == 1; }));
    const int younger = harvox::platform::connectIPv4("127.0.0.1", running.port);
    ASSERT_TRUE(harvox::testing::waitUntil([] { return gIdleWaits.load() == 2; }));
    EXPECT_EQ("new", echoOnce(running.port, "new"));
    EXPECT_GE(msUntilClosed(oldest, std::chrono::steady_clock::now()), 0);  // closed at all
    ASSERT_EQ(1, send(younger, "y", 1, MSG_NOSIGNAL));
    char echo = 0;
    EXPECT_EQ(1, recv(younger, &echo, 1, 0));
    close(oldest);
    close(younger);
}

// A connection closed for a newcomer at the bound while it writes its
// answer (its client reads nothing for now) finishes that answer, every
// byte of it, and then ends; the other one of its user goes on.
TEST(TCPThreadServer, AConnectionClosedWhileWritingDeliversItsWholeAnswerThenEnds)
{
    constexpr size_t kAnswer = 16 * 1024 * 1024;
    EchoServer server;
    server.usersByAddress = true;
    server.byRequest = true;
    server.answerSize = kAnswer;
    server.setMaxConnections(2);
    // User 1's newcomer takes one of user 3's places, whatever it does.
    server.setAdmissionPolicy(std::make_unique<testing::ScriptedPolicy>([](uint32_t user) {
        return user == 1 ? AdmissionDecision::inPlaceOf(3, AdmissionDecision::kIdle | AdmissionDecision::kReceiving |
                                                               AdmissionDecision::kBusy)
                         : AdmissionDecision::refuse();
    }));
    RunningServer running(server);
    // Two of user 3's connections, each writing an answer that its client
    // does not read yet: the first is the oldest that user holds.
    const auto writing = [&] {
        const int client = connectFrom("127.0.0.3", running.port);
        EXPECT_GE(client, 0);
        EXPECT_EQ(1, send(client, "w", 1, MSG_NOSIGNAL));
        pollfd fd{client, POLLIN, 0};
        EXPECT_EQ(1, poll(&fd, 1, int(std::chrono::milliseconds(harvox::testing::kWaitBound).count())));
        return client;
    };
    const int first = writing();
    const int second = writing();
    // User 1 is admitted, and user 3's oldest place given up.
    const int page = connectFrom("127.0.0.1", running.port);
    ASSERT_EQ(1, send(page, "p", 1, MSG_NOSIGNAL));
    const timeval timeout{static_cast<time_t>(harvox::testing::kWaitBound.count()), 0};
    for (int client : {first, second, page}) {
        setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    }
    // Everything of the first answer, then the end.
    const auto readAnswer = [](int client) {
        std::vector<char> buffer(1 << 16);
        size_t total = 0;
        while (total < kAnswer) {
            const ssize_t n = recv(client, buffer.data(), std::min(buffer.size(), kAnswer - total), 0);
            if (n <= 0) {
                break;
            }
            total += size_t(n);
        }
        return total;
    };
    EXPECT_EQ(kAnswer, readAnswer(first));
    char byte = 0;
    EXPECT_EQ(0, recv(first, &byte, 1, 0));
    EXPECT_EQ(kAnswer, readAnswer(page));
    EXPECT_EQ(kAnswer, readAnswer(second));
    // The other one serves its next request.
    ASSERT_EQ(1, send(second, "x", 1, MSG_NOSIGNAL));
    EXPECT_EQ(kAnswer, readAnswer(second));
    for (int client : {first, second, page}) {
        close(client);
    }
}

TEST(TCPThreadServer, UndertakerReapsFinishedThreads)
{
    EchoServer server;
    RunningServer running(server);
    for (int i = 0; i < 10; ++i) {
        close(harvox::platform::connectIPv4("127.0.0.1", running.port));
    }
    EXPECT_EQ("still there", echoOnce(running.port, "still there"));
    EXPECT_TRUE(harvox::testing::waitUntil([] { return gLiveThreads.load() == 0; }));
}

TEST(TCPThreadServer, ExceptionFromCreateThreadLeavesRunWithoutLeak)
{
    const int descriptorsBefore = countOpenDescriptors();
    {
        EchoServer server;
        server.throwFromCreate = true;
        std::atomic<bool> thrown{false};
        std::thread runner([&] {
            try {
                server.run(LoopbackConfig());
            } catch (const std::runtime_error&) {
                thrown = true;
            }
        });
        harvox::testing::waitUntil([&] { return server.getLocalPort() != 0; });
        const int client = harvox::platform::connectIPv4("127.0.0.1", server.getLocalPort());
        runner.join();
        EXPECT_TRUE(thrown.load());
        // The accepted connection was closed: the client sees the end.
        char octet = 0;
        EXPECT_EQ(0, recv(client, &octet, 1, 0));
        close(client);
    }
    EXPECT_EQ(descriptorsBefore, countOpenDescriptors());
}

// Many clients' requests at once, again and again, are served by the
// serving set: the pool's threads stay those in accept and the set's,
// whatever the number of requests at once, also while the set is still
// being started as the first clients come (a few more at most, started
// when for a whole look no thread of the set ran or waited for a core:
// held a moment by the machine, a page fault or a lock).
TEST(TCPThreadServer, ServingThreadsDoNotGrowWithRequestsAtOnce)
{
    constexpr int kClients = 192;
    constexpr int kRounds = 10;
    constexpr size_t kStartedWhenSlow = 8;
    EchoServer server;
    server.byRequest = true;
    RunningServer running(server);
    const std::vector<int> clients = parkedClients(running.port, kClients);
    ASSERT_EQ(kClients, static_cast<int>(clients.size()));
    // Counted while each round's requests are in: after they are all sent,
    // and again halfway through their answers.
    size_t most = 0;
    for (int round = 0; round < kRounds; ++round) {
        for (int s : clients) {
            ASSERT_EQ(1, send(s, "x", 1, MSG_NOSIGNAL));
        }
        most = std::max(most, poolThreadsNow());
        for (size_t i = 0; i < clients.size(); ++i) {
            char echo = 0;
            ASSERT_EQ(1, recv(clients[i], &echo, 1, 0));
            if (i == clients.size() / 2) {
                most = std::max(most, poolThreadsNow());
            }
        }
    }
    EXPECT_LE(most, ServerThreadPool::kAccepting + ServerThreadPool::servingSetSize() + kStartedWhenSlow);
    for (int s : clients) {
        close(s);
    }
}

// Requests in work that blocks by its nature, more than the serving set,
// leave it meanwhile: one is started in the place of each, a page is
// answered while they all hold, and once they are over the threads beyond
// the set end.
TEST(TCPThreadServer, BlockingWorkLeavesTheServingSet)
{
    const size_t set = ServerThreadPool::servingSetSize();
    const int holders = static_cast<int>(set) + 8;
    const PoolWaitForTest shortSpareWait(ServerThreadPool::setSpareWaitBeyondForTesting,
                                         std::chrono::milliseconds(50));
    HoldingEcho echo;
    std::vector<int> clients;
    const int page = holdersBesideAPage(echo.running.port, holders, kHeldBlocking, &clients);
    ASSERT_GE(page, 0);
    expectPageAnswered(page);
    // One started in the place of each (and a few when all were slow).
    EXPECT_LE(poolThreadsNow(), ServerThreadPool::kAccepting + set + static_cast<size_t>(holders) + 8);
    holdRequests(false);
    expectHeldEchoes(clients, kHeldBlocking);
    EXPECT_TRUE(harvox::testing::waitUntil(
        [&] { return poolThreadsNow() <= ServerThreadPool::kAccepting + set; }))
        << poolThreadsNow() << " pool threads, the set " << set;
    for (int s : clients) {
        close(s);
    }
    close(page);
}

}  // namespace
}  // namespace de::quorvel::nubex
