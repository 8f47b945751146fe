#pragma once
// A mutex that spins a little before it sleeps (glibc's adaptive mutex):
// for locks held a few hundred nanoseconds at a time by many threads, where
// a waiter that went to sleep would cost two system calls and a wake-up for
// a lock freed a moment later. Lockable, as std::mutex.
#include <pthread.h>

namespace harvox::platform {

class AdaptiveMutex {
public:
    AdaptiveMutex();
    ~AdaptiveMutex();
    AdaptiveMutex(const AdaptiveMutex&) = delete;
    AdaptiveMutex& operator=(const AdaptiveMutex&) = delete;

    void lock();
    void unlock();
    bool try_lock();

private:
    pthread_mutex_t mMutex;
};

}  // namespace harvox::platform
