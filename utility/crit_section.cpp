/*
 * Wraps a pthread mutex as a critical section that is initialized first, then entered and left in
 * pairs, and destroyed last.
 */
#include "utility/oshdr.h"

extern "C" int InitCritSection(CritSection* section)
{
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    // Recursive, so a thread already inside can enter again without deadlock.
    pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&section->mutex, &attributes);
    pthread_mutexattr_destroy(&attributes);
    return 0;
}

extern "C" int EnterCritSection(CritSection* section)
{
    pthread_mutex_lock(&section->mutex);
    return 0;
}

extern "C" int LeaveCritSection(CritSection* section)
{
    pthread_mutex_unlock(&section->mutex);
    return 0;
}

extern "C" void DeleteCritSection(CritSection* section)
{
    pthread_mutex_destroy(&section->mutex);
}
