/*
 * Hands out a limited number of turns per user and queues the starts beyond it. take() and
 * takeOrQueue() share one path: a free turn is counted in mRunning at once, else the Waiter joins
 * its user's deque in mQueued. A turn that ends goes to the first waiter that accepts it, while a
 * timer thread refuses waits past their deadline. The outcome stays in the waiter's mState under
 * mLock until takeDecided() or withdraw() takes it out.
 */
#include "connector/session/agreement_turns.h"

#include <algorithm>

#include "platform/threads/thread_name.h"

AgreementTurns::Turn::~Turn()
{
    if (mTurns != nullptr)
        mTurns->give(mUser);
}

AgreementTurns::AgreementTurns(unsigned perUser, std::chrono::milliseconds longestWait)
    : mPerUser(perUser), mLongestWait(longestWait)
{
}

AgreementTurns::~AgreementTurns()
{
    {
        std::lock_guard<std::mutex> hold(mLock);
        // Set under mLock, so the timer cannot miss it between its test of mEnding and its wait.
        mEnding = true;
    }
    mQueuesChanged.notify_one();
    if (mTimer.joinable())
        mTimer.join();
}

AgreementTurns::Turn AgreementTurns::take(const User& user)
{
    std::mutex lock;
    std::condition_variable changed;
    bool decided = false;
    // Told under the turns' lock, which takeDecided takes: the waiter is
    // not gone before the call has returned.
    Waiter waiter([&] {
        std::lock_guard<std::mutex> hold(lock);
        decided = true;
        changed.notify_one();
        return true;
    });
    if (!takeOrQueue(user, waiter)) {
        std::unique_lock<std::mutex> hold(lock);
        // The decision may fall before this wait begins; the predicate then returns at once
        // instead of missing the notification.
        changed.wait(hold, [&] { return decided; });
    }
    return takeDecided(waiter);
}

bool AgreementTurns::takeOrQueue(const User& user, Waiter& waiter)
{
    for (;;) {
        {
            std::lock_guard<std::mutex> hold(mLock);
            waiter.mUser = user;
            // The user's turns pass to his waiters as they end: while one
            // waits, none is free.
            unsigned& running = mRunning[user];
            if (running < mPerUser) {
                ++running;
                waiter.mState = Waiter::State::given;
                return true;
            }
            // Until the timer runs nobody is queued, since nothing would end the wait. The loop
            // then tests for a free turn again, as one may have ended while the lock was released.
            if (mTimerRuns) {
                std::deque<Waiter*>& queue = mQueued[user];
                waiter.mState = Waiter::State::queued;
                waiter.mDeadline = std::chrono::steady_clock::now() + mLongestWait;
                queue.push_back(&waiter);
                // Every deadline is as far off: only a first waiter changes
                // the earliest one.
                if (queue.size() == 1)
                    mQueuesChanged.notify_one();
                return false;
            }
        }
        // The timer starts before the first wait, outside the lock; a start
        // that failed is tried again at the next.
        std::call_once(mTimerStarted, [this] {
            mTimer = std::thread([this] { refuseLateWaits(); });
            std::lock_guard<std::mutex> hold(mLock);
            mTimerRuns = true;
        });
    }
}

AgreementTurns::Turn AgreementTurns::takeDecided(Waiter& waiter)
{
    std::lock_guard<std::mutex> hold(mLock);
    const bool given = waiter.mState == Waiter::State::given;
    waiter.mState = Waiter::State::out;
    return Turn(given ? this : nullptr, waiter.mUser);
}

// decided runs under mLock, so holding it here means no call is in progress, and a waiter out of
// the queue gets none later.
void AgreementTurns::withdraw(Waiter& waiter)
{
    std::lock_guard<std::mutex> hold(mLock);
    switch (waiter.mState) {
    case Waiter::State::queued: {
        const auto queue = mQueued.find(waiter.mUser);
        queue->second.erase(std::find(queue->second.begin(), queue->second.end(), &waiter));
        if (queue->second.empty())
            mQueued.erase(queue);
        break;
    }
    case Waiter::State::given:
        giveLocked(waiter.mUser);
        break;
    case Waiter::State::out:
    case Waiter::State::refused:
        break;
    }
    waiter.mState = Waiter::State::out;
}

void AgreementTurns::give(const User& user)
{
    std::lock_guard<std::mutex> hold(mLock);
    giveLocked(user);
}

void AgreementTurns::giveLocked(const User& user)
{
    const auto running = mRunning.find(user);
    // The user must hold a turn: the entry is used without a test for end().
    --running->second;
    const auto queue = mQueued.find(user);
    // With perUser 1 and two waiters of which the first declines, the count goes 1, 0, 1, 0, 1 and
    // the second keeps the turn.
    while (queue != mQueued.end() && !queue->second.empty() && running->second < mPerUser) {
        Waiter* next = queue->second.front();
        queue->second.pop_front();
        ++running->second;
        next->mState = Waiter::State::given;
        if (!next->mDecided()) {
            --running->second;
            next->mState = Waiter::State::out;
        }
    }
    // Emptied queues and zero counts are erased here, so the maps hold entries only for users with
    // waiters or turns.
    if (queue != mQueued.end() && queue->second.empty())
        mQueued.erase(queue);
    if (running->second == 0)
        mRunning.erase(running);
}

void AgreementTurns::refuseLateWaits()
{
    harvox::platform::nameThisThread("harvox-turns");
    std::unique_lock<std::mutex> hold(mLock);
    while (!mEnding) {
        const auto now = std::chrono::steady_clock::now();
        auto next = std::chrono::steady_clock::time_point::max();
        for (auto queue = mQueued.begin(); queue != mQueued.end();) {
            std::deque<Waiter*>& waiters = queue->second;
            // In the order they came, so the first is the earliest due.
            while (!waiters.empty() && waiters.front()->mDeadline <= now) {
                Waiter* late = waiters.front();
                waiters.pop_front();
                late->mState = Waiter::State::refused;
                // The result is ignored: a refusal carries no turn that could be declined.
                late->mDecided();
            }
            if (waiters.empty()) {
                queue = mQueued.erase(queue);
            } else {
                next = std::min(next, waiters.front()->mDeadline);
                ++queue;
            }
        }
        // No queue is left, so there is no deadline to wait for. Waking early does no harm, as
        // each round works out the earliest deadline anew.
        if (next == std::chrono::steady_clock::time_point::max())
            mQueuesChanged.wait(hold);
        else
            mQueuesChanged.wait_until(hold, next);
    }
}
