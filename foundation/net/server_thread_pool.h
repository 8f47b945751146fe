#pragma once
// The connection threads of a thread-per-connection server, the undertaker
// that joins and deletes finished ones and closes idle connections, and the
// server's stop. Shared by the TCP and the pipe servers.
//
// Locks: the pool lock guards the thread list and the undertaker; a
// thread's lock its connection pointer (ServerThread); the idle
// connections have their own, innermost lock (IdleConnections). Order: the
// pool lock before a thread lock; the idle lock under neither and with
// nothing under it. A connection thread takes only its own lock and the
// idle lock, one at a time.
#include <atomic>
#include <cstddef>
#include <functional>
#include <vector>

#include "foundation/base/counting_semaphore.h"
#include "foundation/base/mutex.h"
#include "foundation/base/non_copyable.h"
#include "foundation/net/idle_connections.h"
#include "foundation/net/server_thread.h"

namespace de::quorvel::nubex {

class ServerThreadUndertaker;

class ServerThreadPool : private NonCopyable {
public:
    ServerThreadPool();
    // Stops as stop does, without an accept loop to end.
    ~ServerThreadPool();

    // Starts the undertaker: 0; 6 when stopping already; 2 when it cannot start.
    int startUndertaker();
    // Takes the thread over and starts it with the default stack size. When
    // the pool is stopping, the thread is deleted with its connection. False
    // when it could not start (the thread is deleted as well).
    bool adopt(ServerThread* thread);
    // Gives a new connection to the thread that createThread(connection)
    // makes, which owns the connection from then on, and adopts that thread.
    // False when createThread makes none (the connection is deleted) or the
    // thread cannot start. An exception from createThread deletes the
    // connection and passes on.
    template <typename ConnectionType, typename CreateThread>
    bool startThreadFor(ConnectionType* connection, CreateThread&& createThread)
    {
        ServerThread* thread = nullptr;
        try {
            thread = createThread(connection);
        } catch (...) {
            delete connection;
            throw;
        }
        if (thread == nullptr) {
            delete connection;
            return false;
        }
        return adopt(thread);
    }
    // Ends the undertaker, calls stopAccepting, asks every thread that still
    // serves to stop, joins and deletes every thread and the undertaker.
    // Idempotent; may come from any thread.
    void stop(const std::function<void()>& stopAccepting);
    bool isStopping() const;
    // Waits until fewer than limit threads serve (0: no limit): true, or
    // false once the pool is stopping. While they are full it closes the
    // connection that has been idle longest (ServerThread::awaitRequest),
    // one at a time: a new client is served in place of one that only holds
    // a place.
    bool waitForRoom(size_t limit);

private:
    friend class ServerThread;
    friend class ServerThreadUndertaker;

    // For the threads: one waits for a request (the undertaker is woken
    // when its deadline is the earliest now), or has finished.
    IdleConnections& idleConnections() { return mIdle; }
    void awaitRequest(IdleConnections::Entry& entry, Connection& connection, int32_t limitMs);
    void threadFinished();
    void wakeUndertaker();

    // Joins and deletes the finished threads, when a thread finished since
    // the last time; true when there were any.
    bool reap();

    size_t countServing();

    Mutex mLock;
    std::vector<ServerThread*> mThreads;
    CountingSemaphore mRoom;  // released when threads were reaped, and on stop
    ServerThreadUndertaker* mUndertaker;
    CountingSemaphore mUndertakerWake;  // the undertaker waits on it
    std::atomic<bool> mStopping;
    std::atomic<bool> mFinished;  // a thread finished since the last reap
    IdleConnections mIdle;
};

}  // namespace de::quorvel::nubex
