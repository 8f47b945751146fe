#pragma once
// The connection threads of a thread-per-connection server, the undertaker
// that joins and deletes finished ones, and the server's stop. Shared by the
// TCP and the pipe servers.
#include <atomic>
#include <cstddef>
#include <functional>
#include <vector>

#include "foundation/base/counting_semaphore.h"
#include "foundation/base/mutex.h"
#include "foundation/base/non_copyable.h"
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
    friend class ServerThreadUndertaker;
    // Joins and deletes the finished threads; true when there were any.
    bool reap();
    // Closes the connections idle past their limits; the milliseconds until
    // the next one that waits with a limit reaches it, or -1 when none does.
    int closeExpiredIdle();
    // Closes the connection idle longest, unless one closes as idle already.
    void closeOldestIdle();

    size_t countServing();

    Mutex mLock;
    std::vector<ServerThread*> mThreads;
    CountingSemaphore mRoom;  // released when threads were reaped, and on stop
    ServerThreadUndertaker* mUndertaker;
    std::atomic<bool> mStopping;
};

}  // namespace de::quorvel::nubex
