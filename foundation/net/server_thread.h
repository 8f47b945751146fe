#pragma once
// A connection thread of a thread-per-connection server (TCP or pipe): it
// serves one connection, deletes it when serve returns, marks itself finished
// and wakes the server's undertaker.
#include <atomic>

#include "foundation/base/counting_semaphore.h"
#include "foundation/base/mutex.h"
#include "foundation/base/thread.h"
#include "foundation/net/connection.h"

namespace de::quorvel::nubex {

class ServerThread : public Thread {
public:
    // Owns the connection until the end of run.
    explicit ServerThread(Connection* connection);
    // Deletes the connection of a thread that never ran.
    ~ServerThread() override;

    // serve (exceptions caught and dropped), then the connection is deleted,
    // the thread marked finished and the undertaker woken.
    void run() override;
    virtual void serve() = 0;
    // Ends serve from another thread, usually by stopping the connection.
    virtual void stop() = 0;

    // Calls stop when the thread still holds its connection, under the
    // thread lock: a connection is never stopped after run deleted it.
    void stopIfServing();
    bool isFinished() const;
    // Released once when the thread finishes; set before the thread starts.
    void setUndertakerSemaphore(CountingSemaphore* semaphore);

protected:
    Connection* getServedConnection() const;

private:
    Mutex mLock;
    Connection* mConnection;
    CountingSemaphore* mUndertakerSemaphore;
    std::atomic<bool> mFinished;
};

}  // namespace de::quorvel::nubex
