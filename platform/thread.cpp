/*
 * Wraps pthreads behind an opaque handle. startThread allocates two records: the handle, which
 * joinThread or releaseThread deletes, and the start record, which the new thread deletes. Neither
 * side depends on how long the other keeps its record.
 */
#include "platform/thread.h"

#include <errno.h>
#include <limits.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <new>

namespace harvox::platform {

struct NativeThread {
    pthread_t id;
};

namespace {

// Handed to the new thread, which frees it: the NativeThread may be released
// before the new thread gets to run.
struct StartRecord {
    ThreadEntry entry;
    void* argument;
};

void* threadMain(void* raw)
{
    // Copied and freed before the entry runs, so an entry that ends its thread with pthread_exit
    // does not leak the record.
    const StartRecord start = *static_cast<StartRecord*>(raw);
    delete static_cast<StartRecord*>(raw);
    start.entry(start.argument);
    return nullptr;
}

bool setStackSize(pthread_attr_t& attributes, size_t stackSize)
{
    if (stackSize == 0)
        return true;
    if (stackSize < static_cast<size_t>(PTHREAD_STACK_MIN))
        stackSize = PTHREAD_STACK_MIN;
    return pthread_attr_setstacksize(&attributes, stackSize) == 0;
}

}  // namespace

NativeThread* startThread(ThreadEntry entry, void* argument, size_t stackSize)
{
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0)
        return nullptr;
    NativeThread* thread = new (std::nothrow) NativeThread{};
    StartRecord* start = new (std::nothrow) StartRecord{entry, argument};
    const bool started = thread && start && setStackSize(attributes, stackSize)
                         && pthread_create(&thread->id, &attributes, threadMain, start) == 0;
    pthread_attr_destroy(&attributes);
    // Without a new thread the start record still belongs to this function; either pointer may be
    // null here, which delete accepts.
    if (!started) {
        delete start;
        delete thread;
        return nullptr;
    }
    return thread;
}

void joinThread(NativeThread* thread)
{
    pthread_join(thread->id, nullptr);
    delete thread;
}

void releaseThread(NativeThread* thread)
{
    pthread_detach(thread->id);
    delete thread;
}

uint32_t currentThreadId()
{
    return static_cast<uint32_t>(syscall(SYS_gettid));
}

void sleepMilliseconds(uint32_t milliseconds)
{
    // 1500 ms become 1 s and 500000000 ns. An interrupted nanosleep writes back the time not yet
    // slept, so the next round sleeps only the rest.
    timespec remaining{static_cast<time_t>(milliseconds / 1000u),
                       static_cast<long>(milliseconds % 1000u) * 1000000L};
    while (nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
    }
}

}  // namespace harvox::platform
