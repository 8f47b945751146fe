/*
 * Forwards each lock operation to one pthread mutex, whose adaptive type is set once in the
 * constructor.
 */
#include "platform/threads/adaptive_mutex.h"

namespace harvox::platform {

AdaptiveMutex::AdaptiveMutex()
{
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_ADAPTIVE_NP);
    pthread_mutex_init(&mMutex, &attributes);
    // The initialised mutex does not depend on the attributes any more, so they can go.
    pthread_mutexattr_destroy(&attributes);
}

AdaptiveMutex::~AdaptiveMutex()
{
    pthread_mutex_destroy(&mMutex);
}

void AdaptiveMutex::lock()
{
    pthread_mutex_lock(&mMutex);
}

void AdaptiveMutex::unlock()
{
    pthread_mutex_unlock(&mMutex);
}

bool AdaptiveMutex::try_lock()
{
    return pthread_mutex_trylock(&mMutex) == 0;
}

}  // namespace harvox::platform
