#pragma once
// The turns a request's action waits for: a key-agreement turn of its user
// first, for a start that agrees on keys (LockedAction::agree), then the
// session lock at its entrance, which the rest of the action
// (LockedAction::run) holds. A request whose connection can wait with no
// thread (its report gives a resumer) waits for each as data: queued with
// what it runs while its connection is suspended (read no further), and
// gone on with once the turn has come (or its wait for an agreement turn
// has lasted too long), on whichever thread goes on with the connection.
// Else it waits on its thread.
#include <memory>

#include "connector/api/capture_server_impl.h"
#include "connector/session/agreement_turns.h"
#include "foundation/base/non_copyable.h"
#include "foundation/base/priority_mutex.h"
#include "foundation/net/request_handler.h"

class ActionTurn : private de::quorvel::nubex::NonCopyable {
public:
    explicit ActionTurn(CaptureServer::Impl& server) : mServer(server) {}
    // An action still queued leaves its queue; a turn or a lock that passed
    // to it and was not used passes on.
    ~ActionTurn();

    // Runs the action (its agreement in a turn, then its part holding the
    // lock), *answer its answer (null when it wrote its own; a failure of
    // whatever class under the lock is a bad request): true. Or queues it
    // for the turn it waits for and suspends the connection
    // (report.suspend): false. One queued ahead ends the capture that holds
    // the lock.
    bool run(LockedAction action, de::quorvel::nubex::RequestReport& report, std::unique_ptr<JsonValue>* answer);
    // Whether an action waits for a turn, or has one and has not run.
    bool waiting() const { return mAgreementWaiter != nullptr || mWaiter != nullptr; }
    // The turn has come to the action that waited: it goes on as run does
    // (true), or waits again, for the lock after its agreement (false).
    bool runWaiting(de::quorvel::nubex::RequestReport& report, std::unique_ptr<JsonValue>* answer);
    // The action that waited is not to run: a turn or lock that passed to
    // it passes on.
    void dropWaiting();

private:
    // The part of the action holding the lock: as run.
    bool takeLock(LockedAction action, de::quorvel::nubex::RequestReport& report, std::unique_ptr<JsonValue>* answer);
    // The agreement in the turn decided for the waiter.
    void agreeInTurn(LockedAction& action, AgreementTurns::Waiter& waiter);
    // The agreement, told whether the turn came; done with then.
    static void agree(LockedAction& action, bool turn);
    // The caller holds the lock, which this leaves.
    JsonValue* runHolding(const LockedAction& action);

    CaptureServer::Impl& mServer;
    std::unique_ptr<AgreementTurns::Waiter> mAgreementWaiter;
    std::unique_ptr<de::quorvel::nubex::PriorityMutex::Waiter> mWaiter;
    LockedAction mAction;
};
