#pragma once
// A TCP server whose connections are served by a pool of threads
// (ServerThreadPool): each connection's object, made by createThread on the
// thread that accepted its client, is run on a thread of the pool's serving
// set, and later requests on whichever serving thread they wake; a
// connection that waits for a request (parked) or for a turn (suspended)
// holds no thread. An undertaker thread reaps ended connections and closes
// those past their time limits; stop ends it all.
#include <cstddef>
#include <memory>

#include "foundation/base/non_copyable.h"
#include "foundation/net/admission_policy.h"
#include "foundation/net/served_connection.h"
#include "foundation/net/tcp_server.h"
#include "foundation/net/tcp_server_connection.h"

namespace de::quorvel::nubex {

// What serves one accepted connection on the pool's threads; subclasses
// supply serve and stop.
class TCPThreadServerThread : public ServedConnection {
public:
    explicit TCPThreadServerThread(TCPServerConnection* connection);

    // The connection, for serve and stop.
    TCPServerConnection* getConnection() const;
};

class TCPThreadServer : private NonCopyable {
public:
    TCPThreadServer();
    // Stops, then frees everything.
    virtual ~TCPThreadServer();

    // The log hook for the texts of the server and of every connection.
    virtual void log(const char* text);
    // What serves the accepted connection, which it then owns (called on
    // the accepting thread, which then finds it a place for its user,
    // ServedConnection::user, and runs it, or deletes it when refused).
    virtual TCPThreadServerThread* createThread(TCPServerConnection* connection) = 0;
    // Called on run's thread once the server listens, before the first
    // client is accepted; does nothing here.
    virtual void onListening();

    // Runs the accept loop until it ends (on threads of its own; the caller
    // waits): 6 after stop, else the failure that ended it. An exception
    // from createThread leaves run.
    int run(const TCPServer::Config& config);
    // Any thread, before, during or after run; idempotent. Ends run, asks
    // every connection still served to stop, joins the pool's threads and
    // deletes every connection.
    void stop();
    // The port run listens on, 0 before it listens.
    unsigned getLocalPort() const;
    // After run failed to start listening: the system error (errno) of the
    // call that failed, 0 when none did.
    int getStartError() const;
    // Before run: the bound of the connections served at once (0, the
    // default: no bound). At the bound a client is refused at once, unless
    // the admission policy admits him (in the place of a connection that
    // it names the user of: AdmissionPolicy).
    void setMaxConnections(size_t count);
    // Before run: who gets a place at the bound (ServedConnection::user); none,
    // the default: nobody.
    void setAdmissionPolicy(std::unique_ptr<AdmissionPolicy> policy);

    class Impl;

private:
    Impl* mImpl;
};

}  // namespace de::quorvel::nubex
