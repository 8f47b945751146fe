/*
 * Joins a listening TCPServer to a ServerThreadPool inside Impl, to which the public methods
 * forward. A run starts the listener, then the undertaker, calls onListening and gives the pool
 * two callbacks: acceptOne waits for a client, and makeThread has the owner's createThread build
 * the object that serves it. Texts from the listener, the pool and Impl itself all end in the
 * owner's virtual log. The connection bound and the policy are read when run enters the accept
 * loop, so they have to be set before that.
 */
#include "foundation/net/tcp_thread_server.h"

#include <utility>

#include "foundation/net/server_thread_pool.h"

namespace de::quorvel::nubex {

TCPThreadServerThread::TCPThreadServerThread(TCPServerConnection* connection) : ServedConnection(connection) {}

TCPServerConnection* TCPThreadServerThread::getConnection() const
{
    // The downcast relies on the constructor, which takes nothing but a TCPServerConnection.
    return static_cast<TCPServerConnection*>(getServedConnection());
}

namespace {

// The listening server inside a TCPThreadServer: its texts go to the
// TCPThreadServer's log.
class TCPThreadServerLog : public TCPServer {
public:
    explicit TCPThreadServerLog(TCPThreadServer& owner) : mOwner(owner) {}
    void log(const char* text) override { mOwner.log(text); }

private:
    TCPThreadServer& mOwner;
};

constexpr int kRetryDelayMs = 20;

}  // namespace

class TCPThreadServer::Impl {
public:
    explicit Impl(TCPThreadServer& owner) : mOwner(owner), mServer(owner)
    {
        mThreads.setLog([&owner](const char* text) { owner.log(text); });
    }

    int run(const TCPServer::Config& config)
    {
        const int started = mServer.start(config);
        if (started != kIoSuccess) {
            mOwner.log("cannot start TCP server");
            return started;
        }
        const int undertaker = mThreads.startUndertaker();
        if (undertaker != kIoSuccess) {
            if (undertaker == kIoError) {
                mOwner.log("cannot start undertaker thread");
                // The listener already runs at this point, so it is stopped again before the
                // failure goes back to the caller.
                mServer.stop();
            }
            return undertaker;
        }
        mOwner.onListening();
        return mThreads.runAcceptLoop(
            [this](Connection*& connection) { return acceptOne(connection); },
            [this](Connection* connection) { return makeThread(connection); }, mMaxConnections, mPolicy.get());
    }

    void stop()
    {
        // The listener's stop goes in as a callback, which leaves the moment of calling it to the
        // pool.
        mThreads.stop([this] { mServer.stop(); });
    }

    unsigned getLocalPort() const { return mServer.getLocalPort(); }
    int getStartError() const { return mServer.getStartError(); }

    size_t mMaxConnections = 0;
    std::unique_ptr<AdmissionPolicy> mPolicy;

private:
    // The next client (ServerThreadPool::AcceptOne).
    int acceptOne(Connection*& accepted)
    {
        // A transient failure is the one result that loops; others go back to the pool. accepted
        // is set on success alone, and kIoStopped passes without a text because it is the ordinary
        // end.
        for (;;) {
            TCPServerConnection* connection = nullptr;
            const int waited = mServer.waitForConnection(connection);
            if (waited == kIoTransient) {
                // A back-off, not a wait for anything: no spinning while
                // accept() fails for a passing reason (no descriptor or memory free).
                Thread::sleep(kRetryDelayMs);
                continue;
            }
            if (waited == kIoSuccess) {
                accepted = connection;
            } else if (waited != kIoStopped) {
                mOwner.log("waitForConnection() failed");
            }
            return waited;
        }
    }

    // The client's thread (ServerThreadPool::MakeThread).
    ServedConnection* makeThread(Connection* connection)
    {
        ServedConnection* thread = ServerThreadPool::makeThreadFor(
            static_cast<TCPServerConnection*>(connection),
            [this](TCPServerConnection* c) { return mOwner.createThread(c); });
        if (thread == nullptr) {
            mOwner.log("cannot create thread");
        }
        return thread;
    }

    TCPThreadServer& mOwner;
    TCPThreadServerLog mServer;
    // The last member, so the first destroyed: the listener and the policy, whose raw pointer run
    // passed to the pool, outlive it.
    ServerThreadPool mThreads;
};

TCPThreadServer::TCPThreadServer() : mImpl(new Impl(*this)) {}

TCPThreadServer::~TCPThreadServer()
{
    // A subclass's part is already destroyed here, so texts logged while stopping reach the empty
    // log below and not an override. The stop goes through mImpl and so has to precede the delete.
    stop();
    delete mImpl;
}

void TCPThreadServer::log(const char*) {}

void TCPThreadServer::onListening() {}

int TCPThreadServer::run(const TCPServer::Config& config)
{
    return mImpl->run(config);
}

void TCPThreadServer::stop()
{
    mImpl->stop();
}

unsigned TCPThreadServer::getLocalPort() const
{
    return mImpl->getLocalPort();
}

int TCPThreadServer::getStartError() const
{
    return mImpl->getStartError();
}

void TCPThreadServer::setMaxConnections(size_t count)
{
    mImpl->mMaxConnections = count;
}

void TCPThreadServer::setAdmissionPolicy(std::unique_ptr<AdmissionPolicy> policy)
{
    mImpl->mPolicy = std::move(policy);
}

}  // namespace de::quorvel::nubex
