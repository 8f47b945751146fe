#pragma once
// The part of an action that runs holding the session lock (LockedAction),
// taken at its entrance. A request whose connection can wait with no thread
// (its report gives a resumer) waits for the lock as data: queued in the
// lock with what it runs while its connection is suspended (read no
// further), and run once the lock has passed to it, on whichever thread
// goes on with the connection. Else it waits on its thread.
#include <memory>

#include "connector/api/capture_server_impl.h"
#include "foundation/base/non_copyable.h"
#include "foundation/base/priority_mutex.h"
#include "foundation/net/request_handler.h"

class ActionTurn : private de::quorvel::nubex::NonCopyable {
public:
    explicit ActionTurn(CaptureServer::Impl& server) : mServer(server) {}
    // An action still queued leaves the queue; a lock that passed to it and
    // was not used passes on.
    ~ActionTurn();

    // Runs the action holding the lock, *answer its answer (null when it
    // wrote its own; a failure of whatever class is a bad request): true.
    // Or queues it and suspends the connection (report.suspend): false. One
    // queued ahead ends the capture that holds the lock.
    bool run(LockedAction action, de::quorvel::nubex::RequestReport& report, std::unique_ptr<JsonValue>* answer);
    // Whether an action waits for the lock, or holds it and has not run.
    bool waiting() const { return mWaiter != nullptr; }
    // The lock has passed to the action that waited: runs it.
    void runWaiting(std::unique_ptr<JsonValue>* answer);
    // The lock has passed to the action that waited, which is not to run:
    // the lock passes on.
    void dropWaiting();

private:
    // The caller holds the lock, which this leaves.
    JsonValue* runHolding(const LockedAction& action);

    CaptureServer::Impl& mServer;
    std::unique_ptr<de::quorvel::nubex::PriorityMutex::Waiter> mWaiter;
    LockedAction mAction;
};
