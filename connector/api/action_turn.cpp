/*
 * Carries one request's action through its two waits, first for an agreement turn and then for the
 * session lock, either blocking the calling thread or parking the action in this object. When a
 * queue keeps the waiter, the action moves into mAction, the waiter into its member, and false is
 * returned after report.suspend. runWaiting later takes both out and goes on from the step
 * reached; which waiter member is set tells which step that is. Every path that gets the lock to
 * run the action ends in runHolding, which releases it.
 */
#include "connector/api/action_turn.h"

#include <exception>
#include <utility>

#include "connector/common/api_error.h"

using de::quorvel::nubex::PriorityMutex;
using de::quorvel::nubex::RequestReport;

ActionTurn::~ActionTurn()
{
    if (mAgreementWaiter != nullptr)
        mServer.agreementTurns.withdraw(*mAgreementWaiter);
    // withdraw answers true when the lock had already passed to this waiter; it is then unlocked
    // here, or those queued behind would wait for a holder that no longer exists.
    if (mWaiter != nullptr && mServer.sessionLock.withdraw(*mWaiter))
        mServer.sessionLock.unlock();
}

bool ActionTurn::run(LockedAction action, RequestReport& report, std::unique_ptr<JsonValue>* answer)
{
    if (action.agree) {
        std::function<bool()> resume = report.resumer();
        if (!resume) {
            const AgreementTurns::Turn turn = mServer.agreementTurns.take(action.agreementUser);
            agree(action, static_cast<bool>(turn));
        } else {
            auto waiter = std::make_unique<AgreementTurns::Waiter>(std::move(resume));
            // The queue is handed the waiter by reference, so it lives on the heap: moving the
            // unique_ptr into the member leaves its address unchanged.
            if (!mServer.agreementTurns.takeOrQueue(action.agreementUser, *waiter)) {
                mAgreementWaiter = std::move(waiter);
                mAction = std::move(action);
                report.suspend();
                return false;
            }
            agreeInTurn(action, *waiter);
        }
    }
    return takeLock(std::move(action), report, answer);
}

bool ActionTurn::takeLock(LockedAction action, RequestReport& report, std::unique_ptr<JsonValue>* answer)
{
    std::function<bool()> resume = report.resumer();
    if (!resume) {
        if (action.ahead)
            mServer.sessionLock.lockAhead([this] { mServer.endCaptureForAhead(); });
        else
            mServer.sessionLock.lock();
        answer->reset(runHolding(action));
        return true;
    }
    // Free: taken at once, with no place in the queue to make.
    if (mServer.sessionLock.tryLockFree()) {
        answer->reset(runHolding(action));
        return true;
    }
    auto waiter = std::make_unique<PriorityMutex::Waiter>(std::move(resume));
    if (mServer.sessionLock.lockOrQueue(*waiter, action.ahead)) {
        answer->reset(runHolding(action));
        return true;
    }
    mWaiter = std::move(waiter);
    mAction = std::move(action);
    // Queued first, then the capture is stopped: no request that waits can
    // take the lock in between.
    if (mAction.ahead)
        mServer.endCaptureForAhead();
    report.suspend();
    return false;
}

void ActionTurn::agreeInTurn(LockedAction& action, AgreementTurns::Waiter& waiter)
{
    // The turn ends with the agreement, before the lock is waited for.
    const AgreementTurns::Turn turn = mServer.agreementTurns.takeDecided(waiter);
    agree(action, static_cast<bool>(turn));
}

void ActionTurn::agree(LockedAction& action, bool turn)
{
    action.agree(turn);
    // What it kept of the request is not kept while the lock is waited for.
    action.agree = nullptr;
}

bool ActionTurn::runWaiting(RequestReport& report, std::unique_ptr<JsonValue>* answer)
{
    if (mAgreementWaiter != nullptr) {
        const std::unique_ptr<AgreementTurns::Waiter> waiter = std::move(mAgreementWaiter);
        LockedAction action = std::move(mAction);
        // Both members are emptied before going on, since takeLock may fill mAction and mWaiter
        // anew when the lock is not free.
        mAction = LockedAction();
        agreeInTurn(action, *waiter);
        return takeLock(std::move(action), report, answer);
    }
    // The lock is the waiter's until the action has run and left it.
    const std::unique_ptr<PriorityMutex::Waiter> waiter = std::move(mWaiter);
    const LockedAction action = std::move(mAction);
    mAction = LockedAction();
    answer->reset(runHolding(action));
    return true;
}

void ActionTurn::dropWaiting()
{
    mAction = LockedAction();
    if (mAgreementWaiter != nullptr) {
        const std::unique_ptr<AgreementTurns::Waiter> waiter = std::move(mAgreementWaiter);
        mServer.agreementTurns.withdraw(*waiter);
        return;
    }
    // Unlocks without asking withdraw, so the lock must already have passed to the waiter; an
    // action still queued is taken back by the destructor instead.
    const std::unique_ptr<PriorityMutex::Waiter> waiter = std::move(mWaiter);
    mServer.sessionLock.unlock();
}

JsonValue* ActionTurn::runHolding(const LockedAction& action)
{
    // Unlocks on return and on a throw alike. It stands outside the try block, so the error answer
    // is still built under the lock.
    struct Leave {
        PriorityMutex& lock;
        ~Leave() { lock.unlock(); }
    } leave{mServer.sessionLock};
    try {
        return action.run();
    } catch (const std::exception&) {
        return makeError(api_error::kBadRequest, "cannot parse JSON text");
    }
}
