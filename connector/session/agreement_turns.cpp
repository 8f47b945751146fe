#include "connector/session/agreement_turns.h"

AgreementTurns::Turn::~Turn()
{
    if (mTurns != nullptr)
        mTurns->give(mUser);
}

AgreementTurns::AgreementTurns(unsigned perUser, std::chrono::milliseconds longestWait)
    : mPerUser(perUser), mLongestWait(longestWait)
{
}

AgreementTurns::Turn AgreementTurns::take(const User& user)
{
    std::unique_lock<std::mutex> hold(mLock);
    const bool free = mGiven.wait_for(hold, mLongestWait, [&] {
        const auto running = mRunning.find(user);
        return running == mRunning.end() || running->second < mPerUser;
    });
    if (!free)
        return Turn(nullptr, user);
    ++mRunning[user];
    return Turn(this, user);
}

void AgreementTurns::give(const User& user)
{
    {
        std::lock_guard<std::mutex> hold(mLock);
        const auto running = mRunning.find(user);
        if (--running->second == 0)
            mRunning.erase(running);
    }
    mGiven.notify_all();
}
