/*
 * Names the calling thread, cutting the name to 15 bytes first because pthread_setname_np refuses
 * a longer one.
 */
#include "platform/threads/thread_name.h"

#include <pthread.h>

#include <cstring>
#include <string>

namespace harvox::platform {

bool nameThisThread(const char* name)
{
    constexpr size_t kLongestName = 15;
    const std::string kept(name, strnlen(name, kLongestName));
    return pthread_setname_np(pthread_self(), kept.c_str()) == 0;
}

}  // namespace harvox::platform
