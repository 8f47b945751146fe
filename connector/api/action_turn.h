#pragma once
// An action that runs holding the session lock, taken at the ordinary
// entrance. A request whose connection can wait with no thread (its report
// gives a resumer) waits for the lock as data: queued in the lock with its
// parsed request while its connection is suspended (read no further), and
// run once the lock has passed to it, on whichever thread goes on with the
// connection. Else it waits on its thread.
#include <memory>

#include "connector/api/capture_server_impl.h"
#include "foundation/base/non_copyable.h"
#include "foundation/base/priority_mutex.h"
#include "foundation/net/request_handler.h"

// Runs the action: its answer, or null when it wrote its own. A failure of
// the handler, of whatever class, is answered as a bad request.
JsonValue* runAction(ActionHandler handler, CaptureServer::Impl& server, const RequestContext& request,
                     const JsonValue& value);

class ActionTurn : private de::quorvel::nubex::NonCopyable {
public:
    explicit ActionTurn(CaptureServer::Impl& server) : mServer(server) {}
    // An action still queued leaves the queue; a lock that passed to it and
    // was not used passes on.
    ~ActionTurn();

    // Runs the action holding the lock, *answer its answer (runAction):
    // true; or queues it and suspends the connection (report.suspend): false.
    bool run(ActionHandler handler, const RequestContext& request, std::unique_ptr<JsonValue> value,
             de::quorvel::nubex::RequestReport& report, std::unique_ptr<JsonValue>* answer);
    // Whether an action waits for the lock, or holds it and has not run.
    bool waiting() const { return mWaiter != nullptr; }
    // The lock has passed to the action that waited: runs it.
    void runWaiting(std::unique_ptr<JsonValue>* answer);

private:
    // The caller holds the lock, which this leaves.
    JsonValue* runHolding(ActionHandler handler, const RequestContext& request, const JsonValue& value);

    CaptureServer::Impl& mServer;
    std::unique_ptr<de::quorvel::nubex::PriorityMutex::Waiter> mWaiter;
    ActionHandler mHandler = nullptr;
    RequestContext mRequest{};
    std::unique_ptr<JsonValue> mValue;
};
