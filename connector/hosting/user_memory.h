#pragma once
// What the requests of each local user may make the service hold at once
// ("memory-per-user"): one budget per user, shared by all his connections,
// which charge to it what they keep for him (the bodies received, also
// while they trickle in, the parsed requests that wait, the answers that
// he has not taken yet). A large charge given back has the memory it
// stood for given back to the system at once. A request that would pass
// it is refused; another
// user's budget is his own, so one user's refusals never touch another's
// requests. Root's pages have theirs like everyone.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "connector/common/logger.h"
#include "foundation/base/byte_budget.h"

class UserMemory {
public:
    // The logger is not owned.
    explicit UserMemory(Logger* logger) : mLogger(logger) {}
    UserMemory(const UserMemory&) = delete;
    UserMemory& operator=(const UserMemory&) = delete;

    // The budget of the user, of limit bytes: made with his first
    // connection, kept while any of them (or anything they charged) holds
    // it. Each refusal is logged (the service's logger writes a text at
    // most once a second, with the count of its repeats).
    std::shared_ptr<de::quorvel::nubex::ByteBudget> budgetOf(uint32_t user, size_t limit);

private:
    class Budget;

    Logger* mLogger;
    std::mutex mLock;
    std::unordered_map<uint32_t, std::weak_ptr<Budget>> mBudgets;
    size_t mSweptAt = 0;  // the number of entries after the last sweep of unused ones
};
