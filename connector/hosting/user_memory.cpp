#include "connector/hosting/user_memory.h"

#include <iterator>

#include "platform/base/memory_release.h"

class UserMemory::Budget : public de::quorvel::nubex::FixedByteBudget {
public:
    Budget(uint32_t user, size_t limit, Logger* logger) : FixedByteBudget(limit), mUser(user), mLogger(logger) {}

    // What a request held goes back to the system at once when it is
    // large (a body, a tree): left with the allocator until its next look,
    // it would add to what the user's next requests take, and the service
    // would hold more than his budget.
    void release(size_t bytes) override
    {
        FixedByteBudget::release(bytes);
        if (bytes >= harvox::platform::kFreeMemoryKept) {
            harvox::platform::lookAtFreedMemoryNow();
        }
    }

protected:
    void refused(size_t) override
    {
        // One text per user: the logger counts its repeats.
        logMessage(mLogger, "requests of user %u refused: they would hold more than memory-per-user=%zu MiB", mUser,
                   limit() >> 20);
    }

private:
    const uint32_t mUser;
    Logger* const mLogger;
};

std::shared_ptr<de::quorvel::nubex::ByteBudget> UserMemory::budgetOf(uint32_t user, size_t limit)
{
    std::lock_guard<std::mutex> lock(mLock);
    std::shared_ptr<Budget> budget = mBudgets[user].lock();
    if (budget == nullptr) {
        budget = std::make_shared<Budget>(user, limit, mLogger);
        mBudgets[user] = budget;
    }
    // The users who held budgets once and hold none now are forgotten, a
    // sweep each time their number doubles.
    if (mBudgets.size() > 2 * mSweptAt) {
        for (auto entry = mBudgets.begin(); entry != mBudgets.end();)
            entry = entry->second.expired() ? mBudgets.erase(entry) : std::next(entry);
        mSweptAt = mBudgets.size();
    }
    return budget;
}
