#pragma once
// The routing part of one TCP connection's server: finds the user session
// that the page belongs to (window nonce cache, owner of the connection,
// window probe to every worker), decides whether a request goes to that
// session's worker, and relays it over the worker's pipe.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "connector/http/forwarder.h"
#include "connector/common/logger.h"
#include "foundation/http/http_headers.h"
#include "foundation/net/windows_handle_connection.h"
#include "platform/sessions/loopback_socket.h"

// What the routing asks of the system; tests replace parts of it.
class SessionLookup {
public:
    virtual ~SessionLookup() = default;
    // The page's end of the loopback connection (its port peerPort,
    // connected to localPort) as the kernel knows it: the user that made it.
    virtual bool findPageSocket(unsigned localPort, unsigned peerPort, harvox::platform::LoopbackSocket* socket,
                                std::string* errorText);
    // The session of the process that holds that end.
    virtual bool findOwnerSession(const harvox::platform::LoopbackSocket& socket, uint32_t* session,
                                  std::string* errorText);
    // The sessions whose workers run now, in listing order.
    virtual std::vector<uint32_t> listWorkers();
    // The marked windows that the session's worker sees; 0 on failure.
    virtual unsigned countWindows(Logger* logger, uint32_t session,
                                  const de::quorvel::nubex::HTTPRequestHeader& probe, const std::string& body);
    // False with *errorText when the session's protocol cannot be found.
    virtual bool isIcaSession(uint32_t session, bool* ica, std::string* errorText);
};

// What the system answered once: nothing asked yet, the value, or why there
// is none.
template <typename T>
struct KeptAnswer {
    bool asked = false;
    bool found = false;
    T value{};
    std::string errorText;
};

class SessionForwarder : public Forwarder {
public:
    // forward: the configured "forward" session, -1 for none. Neither the
    // logger nor the lookup is owned; a null lookup asks the system.
    SessionForwarder(Logger* logger, int forward, SessionLookup* lookup = nullptr);
    ~SessionForwarder() override;

    int selectSession(const de::quorvel::nubex::HTTPRequestHeader& request, unsigned localPort, unsigned peerPort,
                      int cacheTimeout, bool ignoreOwner, bool* relay, std::string* errorText) override;
    bool forward(ApiHttpServer& server, const de::quorvel::nubex::HTTPRequestHeader& request,
                 const std::vector<unsigned char>& body) override;
    // Asked of the system at most once per connection, as for the routing.
    bool pageUser(unsigned localPort, unsigned peerPort, uint32_t* user) override;

    // Any thread: ends a relay in progress and every later one (the
    // connection thread is being stopped).
    void stop();

    // The page's end of the connection as the server found it when it took
    // the connection up: the system is not asked for it again.
    void knowPageSocket(const harvox::platform::LoopbackSocket& socket);

    // The session chosen for the connection; 0 before the first request.
    uint32_t getSession() const { return mSession; }

private:
    // The session whose window shows the nonce; 0 with a result code and
    // *errorText otherwise. The match enters the cache for the page's user
    // when that is known.
    int probeWorkers(const std::string& nonce, std::optional<uint32_t> pageUser, int cacheTimeout,
                     std::string* errorText);
    void replaceWorker(std::unique_ptr<WindowsHandleConnection> worker);
    // The user that made the page's end, and the session of its holder:
    // asked of the system at most once per connection (the answer, or why
    // there is none, is kept).
    bool askPageUser(unsigned localPort, unsigned peerPort, uint32_t* user, std::string* errorText);
    bool askOwnerSession(unsigned localPort, unsigned peerPort, uint32_t* session, std::string* errorText);
    // Whether the session chosen is an ICA session: asked of the system once
    // per connection and session (every request of the connection needs it).
    bool askIcaSession(bool* ica, std::string* errorText);

    Logger* mLogger;
    int mForward;
    SessionLookup* mLookup;
    uint32_t mSession = 0;
    KeptAnswer<harvox::platform::LoopbackSocket> mPageSocket;
    KeptAnswer<uint32_t> mOwnerSession;
    bool mIcaKnown = false;
    uint32_t mIcaSession = 0;  // the session that mIca tells of
    bool mIca = false;
    std::unique_ptr<WindowsHandleConnection> mWorker;
    std::mutex mStopLock;  // guards mWorker against stop from another thread
    bool mStopped = false;
};
