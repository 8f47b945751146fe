/*
 * Opens a listening socket and turns each accepted client into a TCPServerConnection owned by the
 * caller. start resolves the address, binds, listens and makes the socket non-blocking;
 * waitForConnection then accepts until nothing is pending and sleeps in a poll on the listener and
 * a stop event. stop sets a flag and signals that event, and neither is ever reset, so a stopped
 * server cannot be started again. The public class forwards to Impl, which sends its texts back
 * through the owner's virtual log.
 */
#include "foundation/net/tcp_server.h"

#include <atomic>
#include <cstdarg>
#include <cstring>

#include "foundation/net/connection.h"
#include "foundation/net/log_line.h"
#include "foundation/net/tcp_server_connection.h"
#include "platform/threads/poll_wait.h"
#include "platform/net/socket.h"

namespace de::quorvel::nubex {

namespace sock = harvox::platform;

namespace {

constexpr const char* kStart = "de::quorvel::nubex::TCPServer::Impl::start";
constexpr const char* kWait = "de::quorvel::nubex::TCPServer::Impl::waitForConnection";
constexpr const char* kStop = "de::quorvel::nubex::TCPServer::Impl::stop";
// Windows refuses connects beyond a full listen queue, and clients try
// again. Linux completes them with SYN cookies and resets them later, when
// the client's request is already sent and lost: so the queue is long enough
// for a burst of clients, who connect faster than the server's accepting
// threads take them: as many as the connections served at once at most
// (the kernel caps it at net.core.somaxconn, 4096 by default).
constexpr int kBacklog = 4096;

// "1" to "65535" with nothing behind the digits.
bool isPortNumber(const char* value)
{
    // At most 5 digits keep the number at 99999 or below, so it cannot overflow; the range check
    // at the end then refuses "0" and "65536". Leading zeros pass: "00080" counts as 80.
    if (value == nullptr || *value == '\0' || std::strlen(value) > 5) {
        return false;
    }
    long number = 0;
    for (const char* p = value; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9') {
            return false;
        }
        number = number * 10 + (*p - '0');
    }
    return number >= 1 && number <= 65535;
}

}  // namespace

TCPServer::Config::Config() : ConfigStringParser(';', '=', -1, -1, 0), IPv6(false) {}

// An unknown key or an unfit value gives false and leaves the fields as they were.
bool TCPServer::Config::setValue(const char* key, const char* value)
{
    if (std::strcmp(key, "host") == 0) {
        if (value == nullptr) {
            return false;
        }
        host = value;
        return true;
    }
    if (std::strcmp(key, "port") == 0) {
        if (!isPortNumber(value)) {
            return false;
        }
        port = value;
        return true;
    }
    if (std::strcmp(key, "IPv6") == 0) {
        // The key stands alone: any value, even an empty one, is refused.
        if (value != nullptr) {
            return false;
        }
        IPv6 = true;
        return true;
    }
    return false;
}

class TCPServer::Impl {
public:
    explicit Impl(TCPServer& owner)
        : mOwner(owner), mListener(sock::kInvalidSocket), mStopEvent(sock::createWakeEvent()), mStopped(false)
    {
    }

    // No thread may still be in waitForConnection or stop, as both use the event closed here.
    ~Impl()
    {
        sock::closeSocket(mListener);
        sock::closeWakeEvent(mStopEvent);
    }

    int start(const Config& config)
    {
        // Cleared first, so getStartError speaks of this start only, even when it ends before a
        // system call.
        mStartError = 0;
        if (mListener != sock::kInvalidSocket) {
            logf("%s: already started", kStart);
            return kIoError;
        }
        // The constructor cannot report a failure to create the event, so start tries again and
        // reports it.
        if (mStopEvent < 0) {
            mStopEvent = sock::createWakeEvent();
            if (mStopEvent < 0) {
                return startError("eventfd()");
            }
        }
        // A stop that came before start counts: nothing is opened.
        if (mStopped) {
            return kIoStopped;
        }
        sock::ListenEndpoint endpoint{};
        std::string errorText;
        bool tryAgain = false;
        if (sock::resolveListenEndpoint(config.host.c_str(), config.port.c_str(), config.IPv6, endpoint, errorText,
                                        tryAgain) != 0) {
            // Line breaks in the resolver's text become spaces, so that it stays one log line.
            for (char& c : errorText) {
                if (c == '\r' || c == '\n') {
                    c = ' ';
                }
            }
            logf("%s: getaddrinfo() failed: %s", kStart, errorText.c_str());
            return tryAgain ? kIoTransient : kIoError;
        }
        const sock::SocketHandle listener = sock::openSocket(endpoint);
        if (listener == sock::kInvalidSocket) {
            return startError("socket()");
        }
        // Has to come before the bind, which is where the option is looked at.
        sock::setReuseAddress(listener);
        // Names the first step that failed; the steps behind it are not tried.
        const char* failed = nullptr;
        if (!sock::bindSocket(listener, endpoint)) {
            failed = "bind()";
        } else if (!sock::listenSocket(listener, kBacklog)) {
            failed = "listen()";
        } else if (!sock::setNonBlocking(listener)) {
            failed = "fcntl()";
        }
        if (failed != nullptr) {
            // Logged before the close, which could overwrite the system error that startError
            // reads.
            startError(failed);
            sock::closeSocket(listener);
            return kIoError;
        }
        // Published only once it listens, so getLocalPort on another thread sees no half-prepared
        // socket, and after a failure start can be called again.
        mListener = listener;
        return kIoSuccess;
    }

    int waitForConnection(TCPServerConnection*& connection)
    {
        connection = nullptr;
        if (mListener == sock::kInvalidSocket) {
            logf("%s: not started", kWait);
            return kIoError;
        }
        // Accepts first and polls only when nothing is pending, so a waiting client costs no poll.
        // The flag is looked at in every round, hence also after each wake-up.
        for (;;) {
            if (mStopped) {
                logf("%s: stop", kWait);
                return kIoStopped;
            }
            const sock::SocketHandle accepted = sock::acceptConnection(mListener);
            if (accepted != sock::kInvalidSocket && sock::peekOne(accepted) == 0) {
                // Closed by its client before it was accepted, with nothing
                // sent: nothing to serve, and no thread or place is spent
                // on it (a client that connects and closes in a loop).
                sock::closeSocket(accepted);
                continue;
            }
            if (accepted != sock::kInvalidSocket) {
                // Owned by the caller from here on. It keeps a reference to the server for its log
                // texts, so the server must outlive it.
                connection = new TCPServerConnection(mOwner);
                connection->setSocket(accepted);
                return kIoSuccess;
            }
            // Read at once, before another call can change it. Would-block just means that no
            // client is pending; other errors end the wait.
            const int error = sock::lastSocketError();
            if (!sock::isWouldBlock(error)) {
                logf("%s: %s: error %d", kWait, "accept4()", error);
                return sock::isTransientAcceptError(error) ? kIoTransient : kIoError;
            }
            // The event is not drained after the poll, so it stays readable and wakes every thread
            // waiting here. The listener is non-blocking because another thread may take the
            // client between the poll and the accept.
            sock::WaitItem items[2] = {{mListener, sock::kWaitReadable, 0}, {mStopEvent, sock::kWaitReadable, 0}};
            if (sock::waitForAny(items, 2, -1) < 0) {
                return systemError(kWait, "poll()");
            }
        }
    }

    void stop()
    {
        // The flag goes first: a waiter woken by the event must find it set, or it would go round
        // the loop again.
        mStopped = true;
        if (mStopEvent >= 0 && !sock::signalWakeEvent(mStopEvent)) {
            systemError(kStop, "write()");
        }
    }

    unsigned getLocalPort() const
    {
        sock::SocketName name{};
        // The port is asked from the socket itself, and a failure to read the name also gives 0.
        if (mListener == sock::kInvalidSocket || !sock::localName(mListener, name)) {
            return 0;
        }
        return name.port;
    }

    int getStartError() const { return mStartError; }

private:
    // The attribute lets the compiler check the arguments; it counts from 2 because this is the
    // first argument.
    void logf(const char* format, ...) __attribute__((format(printf, 2, 3)))
    {
        va_list arguments;
        va_start(arguments, format);
        const LogLine line(format, arguments);
        va_end(arguments);
        mOwner.log(line.text());
    }

    // Gives kIoError, so that a caller can log and return in one statement.
    int systemError(const char* op, const char* call)
    {
        logf("%s: %s: error %d", op, call, sock::lastSocketError());
        return kIoError;
    }

    // A system call of start failed: kept for getStartError.
    int startError(const char* call)
    {
        // Kept before the logging, since the log hook is free to make calls that change the system
        // error.
        mStartError = sock::lastSocketError();
        return systemError(kStart, call);
    }

    TCPServer& mOwner;
    std::atomic<sock::SocketHandle> mListener;  // read by getLocalPort from any thread
    // Negative when the event could not be created.
    int mStopEvent;
    std::atomic<bool> mStopped;
    int mStartError = 0;
};

// The owner is still under construction here; Impl's constructor only stores the reference and
// does not call it.
TCPServer::TCPServer() : mImpl(new Impl(*this)) {}

TCPServer::~TCPServer()
{
    delete mImpl;
}

int TCPServer::start(const Config& config)
{
    return mImpl->start(config);
}

int TCPServer::waitForConnection(TCPServerConnection*& connection)
{
    return mImpl->waitForConnection(connection);
}

void TCPServer::stop()
{
    mImpl->stop();
}

int TCPServer::getStartError() const
{
    return mImpl->getStartError();
}

unsigned TCPServer::getLocalPort() const
{
    return mImpl->getLocalPort();
}

// Texts are dropped unless a derived class overrides this; the connections' texts arrive here as
// well.
void TCPServer::log(const char*) {}

}  // namespace de::quorvel::nubex
