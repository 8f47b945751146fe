#include "connector/api/action_turn.h"

#include <exception>
#include <utility>

#include "connector/common/api_error.h"

using de::quorvel::nubex::PriorityMutex;
using de::quorvel::nubex::RequestReport;

JsonValue* runAction(ActionHandler handler, CaptureServer::Impl& server, const RequestContext& request,
                     const JsonValue& value)
{
    try {
        return handler(server, request, value);
    } catch (const std::exception&) {
        return makeError(api_error::kBadRequest, "cannot parse JSON text");
    }
}

ActionTurn::~ActionTurn()
{
    if (mWaiter != nullptr && mServer.sessionLock.withdraw(*mWaiter))
        mServer.sessionLock.unlock();
}

bool ActionTurn::run(ActionHandler handler, const RequestContext& request, std::unique_ptr<JsonValue> value,
                     RequestReport& report, std::unique_ptr<JsonValue>* answer)
{
    std::function<bool()> resume = report.resumer();
    if (!resume) {
        mServer.sessionLock.lock();
        answer->reset(runHolding(handler, request, *value));
        return true;
    }
    auto waiter = std::make_unique<PriorityMutex::Waiter>(std::move(resume));
    if (mServer.sessionLock.lockOrQueue(*waiter)) {
        answer->reset(runHolding(handler, request, *value));
        return true;
    }
    mWaiter = std::move(waiter);
    mHandler = handler;
    mRequest = request;
    mValue = std::move(value);
    report.suspend();
    return false;
}

void ActionTurn::runWaiting(std::unique_ptr<JsonValue>* answer)
{
    // The lock is the waiter's until the action has run and left it.
    const std::unique_ptr<PriorityMutex::Waiter> waiter = std::move(mWaiter);
    const std::unique_ptr<JsonValue> value = std::move(mValue);
    answer->reset(runHolding(mHandler, mRequest, *value));
}

JsonValue* ActionTurn::runHolding(ActionHandler handler, const RequestContext& request, const JsonValue& value)
{
    struct Leave {
        PriorityMutex& lock;
        ~Leave() { lock.unlock(); }
    } leave{mServer.sessionLock};
    return runAction(handler, mServer, request, value);
}
