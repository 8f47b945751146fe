/*
 * Holds answers in a queue that one thread empties from the front. send() never gives an answer an
 * earlier due time than the one before it, so the front is always the next to leave.
 */
#include "padsim/late_answers.h"

#include <algorithm>

namespace harvox::padsim {

LateAnswers::LateAnswers(Send send) : mSend(std::move(send)), mThread([this] { run(); }) {}

bool LateAnswers::mustWait(int delayMs)
{
    std::lock_guard<std::mutex> lock(mLock);
    return delayMs > 0 || !mQueue.empty();
}

void LateAnswers::send(uint64_t connection, int delayMs, Bytes answer)
{
    {
        std::lock_guard<std::mutex> lock(mLock);
        Clock::time_point due = Clock::now() + std::chrono::milliseconds(delayMs);
        if (!mQueue.empty()) {
            // An answer with delay 0 behind one due in 200 ms also leaves at 200 ms.
            due = std::max(due, mQueue.back().due);
        }
        mQueue.push_back({due, connection, std::move(answer)});
    }
    mChanged.notify_all();
}

void LateAnswers::stop()
{
    {
        std::lock_guard<std::mutex> lock(mLock);
        // Answers still queued are not sent.
        mStopping = true;
    }
    mChanged.notify_all();
    if (mThread.joinable()) {
        mThread.join();
    }
}

void LateAnswers::run()
{
    std::unique_lock<std::mutex> lock(mLock);
    while (!mStopping) {
        if (mQueue.empty()) {
            mChanged.wait(lock);
            continue;
        }
        if (Clock::now() < mQueue.front().due) {
            mChanged.wait_until(lock, mQueue.front().due);
            continue;
        }
        Pending next = std::move(mQueue.front());
        // Sending without the lock lets requests be queued meanwhile. The entry stays in the queue
        // until it is sent, so mustWait() cannot let a newer answer overtake it.
        lock.unlock();
        mSend(next.connection, next.answer);
        lock.lock();
        mQueue.pop_front();
    }
}

}  // namespace harvox::padsim
