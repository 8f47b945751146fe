/*
 * Starts pthreads, handing each its entry in a heap record, and manages them through a
 * NativeThread handle. The new thread first publishes its kernel id in a cell it shares with the
 * handle; threadId waits for that, and the priority calls on a handle use the id to reach the
 * thread's nice value. A handle is gone after joinThread, releaseThread or a timedJoinThread that
 * gave true, and must not be used again.
 */
#include "platform/threads/thread.h"

#include "platform/threads/posix_wait.h"

#include <errno.h>
#include <limits.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <sys/resource.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>

namespace harvox::platform {

namespace {

// The kernel id of a new thread, which the thread itself publishes; shared
// by the thread and its handle, either of which may go first.
struct ThreadIdCell {
    std::mutex lock;
    std::condition_variable published;
    // Guarded by lock; 0 means not yet published, as no thread sees 0 as its own kernel id.
    uint32_t id = 0;
};

}  // namespace

struct NativeThread {
    pthread_t id;
    std::shared_ptr<ThreadIdCell> kernelId;
};

namespace {

// Handed to the new thread, which frees it: the NativeThread may be released
// before the new thread gets to run.
struct StartRecord {
    ThreadEntry entry;
    void* argument;
    std::shared_ptr<ThreadIdCell> kernelId;
};

void* threadMain(void* raw)
{
    StartRecord* record = static_cast<StartRecord*>(raw);
    const ThreadEntry entry = record->entry;
    void* argument = record->argument;
    {
        std::lock_guard<std::mutex> hold(record->kernelId->lock);
        record->kernelId->id = currentThreadId();
    }
    // The record still holds its share of the cell here, so this works even when the handle is
    // already released.
    record->kernelId->published.notify_all();
    // Freed before the call, since entry may end the thread with exitCurrentThread and never come
    // back here.
    delete record;
    entry(argument);
    return nullptr;
}

struct PriorityLevel {
    int priority;
    int nice;
};

// From weakest to strongest: a lower nice value gets more processor time. The order also settles
// ties in kernelThreadPriority.
constexpr PriorityLevel kPriorityLevels[] = {{-15, 19}, {-2, 10}, {-1, 5}, {0, 0}, {1, -5}, {2, -10}, {15, -20}};

bool setKernelThreadPriority(uint32_t kernelId, int priority)
{
    for (const PriorityLevel& level : kPriorityLevels) {
        // On Linux a nice value belongs to a single thread, so PRIO_PROCESS with a thread's kernel
        // id changes that thread alone.
        if (level.priority == priority)
            return setpriority(PRIO_PROCESS, static_cast<id_t>(kernelId), level.nice) == 0;
    }
    return false;
}

int kernelThreadPriority(uint32_t kernelId)
{
    // -1 is also a valid nice value, so only errno, cleared first, tells a failure, which is then
    // reported as 0 (normal).
    errno = 0;
    const int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(kernelId));
    if (nice == -1 && errno != 0)
        return 0;
    const PriorityLevel* nearest = &kPriorityLevels[0];
    for (const PriorityLevel& level : kPriorityLevels) {
        // Only a strictly nearer level replaces the one found, so a tie keeps the weaker. Nice 7
        // is 3 from 10 and 2 from 5, which gives -1; nice -15 is 5 from both -10 and -20, which
        // gives 2.
        if (std::abs(level.nice - nice) < std::abs(nearest->nice - nice))
            nearest = &level;
    }
    return nearest->priority;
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
    StartRecord* start = new (std::nothrow) StartRecord{entry, argument, nullptr};
    if (thread != nullptr && start != nullptr) {
        thread->kernelId = std::make_shared<ThreadIdCell>();
        start->kernelId = thread->kernelId;
    }
    const bool started = thread && start && setStackSize(attributes, stackSize)
                         && pthread_create(&thread->id, &attributes, threadMain, start) == 0;
    pthread_attr_destroy(&attributes);
    // Without a started thread the record still belongs to this function. Once pthread_create has
    // succeeded, start must not be touched: the new thread may have freed it already.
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

bool timedJoinThread(NativeThread* thread, uint32_t milliseconds)
{
    // pthread_timedjoin_np measures on the wall clock.
    const timespec deadline = deadlineAfter(CLOCK_REALTIME, milliseconds);
    int result;
    // The deadline is a point in time, so trying again after a signal does not lengthen the wait.
    while ((result = pthread_timedjoin_np(thread->id, nullptr, &deadline)) == EINTR) {
    }
    // The handle stays valid here, and the caller still has to release it.
    if (result != 0)
        return false;
    delete thread;
    return true;
}

uint32_t threadId(NativeThread* thread)
{
    // The cell keeps the id after the thread has ended, so later calls return at once.
    ThreadIdCell& cell = *thread->kernelId;
    std::unique_lock<std::mutex> hold(cell.lock);
    cell.published.wait(hold, [&cell] { return cell.id != 0; });
    return cell.id;
}

bool setThreadPriority(NativeThread* thread, int priority)
{
    return setKernelThreadPriority(threadId(thread), priority);
}

int threadPriority(NativeThread* thread)
{
    return kernelThreadPriority(threadId(thread));
}

bool setCurrentThreadPriority(int priority)
{
    return setKernelThreadPriority(currentThreadId(), priority);
}

int currentThreadPriority()
{
    return kernelThreadPriority(currentThreadId());
}

void exitCurrentThread()
{
    pthread_exit(nullptr);
}

uint32_t currentThreadId()
{
    return static_cast<uint32_t>(syscall(SYS_gettid));
}

bool isThreadRunnable(uint32_t threadId)
{
    char path[64];
    snprintf(path, sizeof path, "/proc/self/task/%u/stat", threadId);
    FILE* stat = fopen(path, "re");
    if (stat == nullptr) {
        return false;
    }
    char line[512];
    const bool read = fgets(line, sizeof line, stat) != nullptr;
    fclose(stat);
    // "<id> (<name>) <state> ...": the name may hold blanks and brackets.
    const char* nameEnd = read ? strrchr(line, ')') : nullptr;
    // The last bracket is the one that closes the name: in "7 (a) b) R 1" it is the one before the
    // R. Tested from left to right, a line that ends early stops at its terminating null.
    return nameEnd != nullptr && nameEnd[1] == ' ' && nameEnd[2] == 'R';
}

void sleepMilliseconds(uint32_t milliseconds)
{
    // 1500 becomes 1 s and 500000000 ns; nanosleep refuses a tv_nsec of a full second or more.
    timespec remaining{static_cast<time_t>(milliseconds / 1000u),
                       static_cast<long>(milliseconds % 1000u) * 1000000L};
    // An interrupted nanosleep stores the time left in remaining, so the next round sleeps only
    // that.
    while (nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
    }
}

}  // namespace harvox::platform
