#pragma once
// A thread-per-client server on a named pipe: run keeps one listening pipe
// instance, hands every connected client to a new thread made by
// createThread, and creates the next instance; an undertaker joins and
// deletes finished threads; stop (and the destructor) ends it all. Texts go
// to the Logger.
#include "foundation/base/logger.h"
#include "foundation/base/non_copyable.h"
#include "foundation/net/served_connection.h"
#include "foundation/net/windows_handle_connection.h"
#include "platform/net/local_pipe.h"

// The thread that serves one pipe client; subclasses supply serve and stop.
class NamedPipeThreadServerThread : public de::quorvel::nubex::ServedConnection {
public:
    explicit NamedPipeThreadServerThread(WindowsHandleConnection* connection);

    // The connection, for serve and stop.
    WindowsHandleConnection* getConnection() const;
};

class NamedPipeThreadServer : private de::quorvel::nubex::NonCopyable {
public:
    // The access list of every pipe instance (not owned; it must outlive the
    // server): root and the server's own user always get in, and the user it
    // names; null names nobody else.
    NamedPipeThreadServer(Logger* logger, const harvox::platform::PipeAccess* access);
    // Stops, then frees everything.
    virtual ~NamedPipeThreadServer();

    // A new thread for the connected client, which it then owns.
    virtual NamedPipeThreadServerThread* createThread(WindowsHandleConnection* connection) = 0;

    // Serves the pipe ("\\.\pipe\...") on the calling thread: 6 when stopped,
    // 2 on failure. An exception from createThread leaves run.
    int run(const char* pipeName);
    // Any thread, before, during or after run; idempotent. Ends run, asks
    // every client thread to stop and joins them all.
    void stop();

    class Impl;

private:
    Impl* mImpl;
};
