/*
 * Gives each thread a message queue and each window a procedure that its creating thread runs.
 * Posts are copied into the owner's queue and come out through hx_win_get or hx_win_peek, to be
 * handed to hx_win_dispatch; a send from another thread blocks until the owner, inside one of
 * those two calls, has run the procedure, or the window goes. A process-wide table maps handles to
 * windows and names to classes. Code that holds both the table's lock and a queue's takes the
 * table's first. Procedures are called with none of these locks held, so they may call back into
 * the functions here.
 */
#include "platform/windows/window_messages.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/base/error_numbers.h"
#include "platform/threads/thread.h"
#include "platform/threads/ticks.h"

namespace {

using Clock = std::chrono::steady_clock;

// A message sent from another thread, waiting for the owner to take it.
struct SentCall {
    HX_MSG message{};
    HX_LRESULT result = 0;
    // done and failed change under the mutex of the target's queue, which is also the one
    // `finished` waits with. failed means that the window or its thread went before the call could
    // run.
    bool done = false;
    bool failed = false;
    std::condition_variable finished;
};

// Posted messages in arrival order: a ring that keeps its memory, so a busy
// queue allocates nothing per message.
class MessageRing {
public:
    bool empty() const { return mCount == 0; }
    size_t size() const { return mCount; }
    // The slot count is a power of two (64, then doubled), so the mask does the modulo: with 64
    // slots and mHead 62, entry 3 lies in slot 65 & 63 = 1. Needs at least one slot.
    HX_MSG& at(size_t i) { return mSlots[(mHead + i) & (mSlots.size() - 1)]; }
    void push(const HX_MSG& message)
    {
        // Also true for a new ring, where 0 of 0 slots are in use, so the first push allocates.
        if (mCount == mSlots.size()) {
            grow();
        }
        at(mCount) = message;
        ++mCount;
    }
    // Removes entry i; the ones before it move up one place.
    void erase(size_t i)
    {
        // Costs i moves, so none for the oldest entry. Removing entry 2 of A B C D moves B, then
        // A, one place on, and the head steps past the freed place: A B D.
        for (; i > 0; --i) {
            at(i) = at(i - 1);
        }
        mHead = (mHead + 1) & (mSlots.size() - 1);
        --mCount;
    }
    // Closes the gaps in place and keeps the order. kept never runs ahead of i, so no entry is
    // overwritten before drop has seen it.
    template <typename Predicate>
    void removeIf(Predicate drop)
    {
        size_t kept = 0;
        for (size_t i = 0; i < mCount; ++i) {
            if (!drop(at(i))) {
                at(kept++) = at(i);
            }
        }
        mCount = kept;
    }
    void clear() { mCount = 0; }
    // Moves every entry of other behind this ring's; other is left empty.
    void takeAll(MessageRing& other)
    {
        // With nothing left here the two rings exchange their buffers and no message is copied.
        // The other ring gets this one's empty buffer, whose memory serves its next pushes.
        if (mCount == 0) {
            std::swap(mSlots, other.mSlots);
            std::swap(mHead, other.mHead);
            std::swap(mCount, other.mCount);
            return;
        }
        for (size_t i = 0; i < other.mCount; ++i) {
            push(other.at(i));
        }
        other.clear();
    }

private:
    void grow()
    {
        // Entries are laid out again from slot 0 in ring order, which is why the head goes back to
        // 0. Doubling keeps the size a power of two, as at() needs.
        std::vector<HX_MSG> larger(mSlots.empty() ? 64 : mSlots.size() * 2);
        for (size_t i = 0; i < mCount; ++i) {
            larger[i] = at(i);
        }
        mSlots.swap(larger);
        mHead = 0;
    }

    std::vector<HX_MSG> mSlots;
    size_t mHead = 0;
    size_t mCount = 0;
};

// A running timer, named by window and id together. It puts nothing into the message rings:
// takeMessage makes the HX_WM_TIMER message at the moment it finds `due` passed.
struct Timer {
    HX_HWND window;
    uintptr_t id;
    std::chrono::milliseconds interval;
    Clock::time_point due;
};

// One thread's queue. Its mutex guards everything in it but `taken`, and
// the destroyed flags of the thread's windows.
//
// Posted messages come in through `incoming`; the owner moves all of them at
// once into `taken`, which only the owner's thread touches, and serves them
// from there without the lock. So the owner takes the lock once for a whole
// batch, not once a message, and posting threads rarely wait for it. The
// messages in `taken` are older than those in `incoming`.
struct ThreadQueue {
    std::mutex mutex;
    std::condition_variable wake;
    MessageRing incoming;
    MessageRing taken;                    // the owner's thread only
    std::atomic<bool> sentWaiting{false};  // sent is not empty
    std::deque<SentCall*> sent;
    std::vector<Timer> timers;
    bool quit = false;
    int quitCode = 0;
    // False once the owner's thread is ending. The queue itself can last longer, because each
    // Window holds a reference to it, so posts and sends test this under the mutex.
    bool alive = true;
    int waiting = 0;        // the owner waits for a message
    bool wakeSent = false;  // a poster has woken the waiting owner
    uint32_t threadId = 0;
};

// Held by the table and by whoever is using it, so it can outlive its handle. queue, title and
// messageOnly are set before the window enters the table and stay as they are, which is why they
// are read without a lock.
struct Window {
    std::shared_ptr<ThreadQueue> queue;
    std::string title;
    bool messageOnly = true;
    bool destroyed = false;  // under queue->mutex
    std::mutex mutex;        // guards procedure, properties and visible
    HX_WNDPROC procedure = nullptr;
    std::map<std::string, void*> properties;
    bool visible = false;
};

// The mutex guards every member: shared for look-ups, exclusive for changes. lastHandle only grows
// and the first window gets 1, so a null handle never names a window.
struct Table {
    std::shared_mutex mutex;
    std::unordered_map<uintptr_t, std::shared_ptr<Window>> windows;
    std::unordered_map<std::string, HX_WNDPROC> classes;
    uintptr_t lastHandle = 0;
    HX_HWND foreground = nullptr;
};

// Never destroyed: threads may end after static destruction began.
Table& table()
{
    static Table* const instance = new Table;
    return *instance;
}

void destroyThreadWindows(const std::shared_ptr<ThreadQueue>& queue);

// The calling thread's queue, made on first use; the thread's windows go
// when it ends.
struct ThreadState {
    std::shared_ptr<ThreadQueue> queue;
    uint32_t lastError = 0;
    // The window this thread posted to last: handles are never reused, so
    // the entry stays right; a window destroyed since is seen by its flag.
    HX_HWND postedTo = nullptr;
    // Keeps a destroyed window, and through it its queue, in existence until this thread posts to
    // another handle or ends.
    std::shared_ptr<Window> postedWindow;
    HX_HWND active = nullptr;
    HX_HWND focus = nullptr;
    ~ThreadState()
    {
        // A thread without a queue has no windows to remove, since hx_win_create makes the queue
        // first.
        if (queue) {
            destroyThreadWindows(queue);
        }
    }
};

thread_local ThreadState threadState;

ThreadQueue& ownQueue()
{
    if (!threadState.queue) {
        threadState.queue = std::make_shared<ThreadQueue>();
        // Set before any window can show the queue to other threads, so hx_win_owner_thread may
        // read it without the lock.
        threadState.queue->threadId = harvox::platform::currentThreadId();
    }
    return *threadState.queue;
}

uintptr_t handleValue(HX_HWND window)
{
    return reinterpret_cast<uintptr_t>(window);
}

// The result keeps the Window in existence after the table's lock is released, but not registered:
// it may be destroyed at any time by its own thread. Code that depends on that tests `destroyed`
// under the queue's mutex.
std::shared_ptr<Window> findWindow(HX_HWND window)
{
    Table& windows = table();
    std::shared_lock<std::shared_mutex> lock(windows.mutex);
    const auto found = windows.windows.find(handleValue(window));
    return found == windows.windows.end() ? nullptr : found->second;
}

std::shared_ptr<Window> findOrFail(HX_HWND window)
{
    std::shared_ptr<Window> found = findWindow(window);
    if (!found) {
        threadState.lastError = HX_ERROR_INVALID_WINDOW_HANDLE;
    }
    return found;
}

// The caller holds the queue's mutex. The sender cannot return from its wait before that is
// released, so the SentCall on its stack still exists while notify_all runs.
void failCall(SentCall* call)
{
    call->done = true;
    call->failed = true;
    call->finished.notify_all();
}

// Under the queue's lock, on the owner's thread: forgets what the queue
// holds for the window.
void purgeWindow(ThreadQueue& queue, HX_HWND window)
{
    const auto ofWindow = [window](const HX_MSG& m) { return m.hwnd == window; };
    queue.incoming.removeIf(ofWindow);
    queue.taken.removeIf(ofWindow);
    queue.timers.erase(std::remove_if(queue.timers.begin(), queue.timers.end(),
                                      [window](const Timer& t) { return t.window == window; }),
                       queue.timers.end());
    // Failing these calls gives their senders an error. Left in the queue, they would later return
    // a plain 0, since callWindow would find no window.
    for (auto it = queue.sent.begin(); it != queue.sent.end();) {
        if ((*it)->message.hwnd == window) {
            failCall(*it);
            it = queue.sent.erase(it);
        } else {
            ++it;
        }
    }
    queue.sentWaiting.store(!queue.sent.empty(), std::memory_order_release);
}

void destroyThreadWindows(const std::shared_ptr<ThreadQueue>& queue)
{
    Table& windows = table();
    // Both locks are held to the end. A thread that looked a window up earlier can still hold it,
    // but then finds destroyed or alive changed when it takes the queue's lock. No HX_WM_DESTROY
    // goes out here, unlike in hx_win_destroy.
    std::unique_lock<std::shared_mutex> tableLock(windows.mutex);
    std::lock_guard<std::mutex> queueLock(queue->mutex);
    for (auto it = windows.windows.begin(); it != windows.windows.end();) {
        if (it->second->queue == queue) {
            if (windows.foreground == reinterpret_cast<HX_HWND>(it->first)) {
                windows.foreground = nullptr;
            }
            it->second->destroyed = true;
            it = windows.windows.erase(it);
        } else {
            ++it;
        }
    }
    queue->alive = false;
    queue->incoming.clear();
    queue->taken.clear();
    queue->timers.clear();
    // These senders wait without a time limit, and with the owner's thread ending nobody else
    // would run their calls.
    for (SentCall* call : queue->sent) {
        failCall(call);
    }
    queue->sent.clear();
    queue->sentWaiting.store(false, std::memory_order_release);
}

// Copies the pointer out so that the window's lock is free during the call. The procedure may set
// properties or replace itself, which takes the same non-recursive mutex.
HX_WNDPROC procedureOf(Window& window)
{
    std::lock_guard<std::mutex> lock(window.mutex);
    return window.procedure;
}

// Looks up the window and its procedure at the time of the call, not of the post. The local
// reference keeps the Window in existence even if the procedure destroys it; a window that has
// gone gives 0.
HX_LRESULT callWindow(const HX_MSG& message)
{
    const std::shared_ptr<Window> window = findWindow(message.hwnd);
    const HX_WNDPROC procedure = window ? procedureOf(*window) : nullptr;
    return procedure != nullptr ? procedure(message.hwnd, message.message, message.wParam, message.lParam) : 0;
}

// A null filter stands for every window, and 0 with 0 for every message. Otherwise both bounds are
// included: 5 and 7 let 5, 6 and 7 through, while 5 and 0 let nothing through.
bool matches(const HX_MSG& message, HX_HWND filter, uint32_t minimum, uint32_t maximum)
{
    if (filter != nullptr && message.hwnd != filter) {
        return false;
    }
    return (minimum == 0 && maximum == 0) || (message.message >= minimum && message.message <= maximum);
}

// Handles the messages other threads sent to this one; the lock is let go
// around each call.
void runSentCalls(ThreadQueue& queue, std::unique_lock<std::mutex>& lock)
{
    while (!queue.sent.empty()) {
        SentCall* call = queue.sent.front();
        // Removed before the lock is let go: the procedure may call hx_win_get or hx_win_peek,
        // which enter this loop again and must not find the same call.
        queue.sent.pop_front();
        queue.sentWaiting.store(!queue.sent.empty(), std::memory_order_release);
        lock.unlock();
        const HX_LRESULT result = callWindow(call->message);
        lock.lock();
        // The call lies on the sender's stack. Result, flag and notification all happen before the
        // lock is released again; after that the sender may have returned and the pointer must not
        // be used.
        call->result = result;
        call->done = true;
        call->finished.notify_all();
    }
}

enum class Found { none, message, quit };

// On the owner's thread: the oldest message of `taken` for the filter.
bool takePosted(ThreadQueue& queue, HX_MSG* out, HX_HWND filter, uint32_t minimum, uint32_t maximum, bool remove)
{
    MessageRing& taken = queue.taken;
    for (size_t i = 0; i < taken.size(); ++i) {
        if (matches(taken.at(i), filter, minimum, maximum)) {
            *out = taken.at(i);
            if (remove) {
                taken.erase(i);
            }
            return true;
        }
    }
    return false;
}

// Under the queue's lock: the next message for the filter, in the order
// posted messages, WM_QUIT, due timers. earliestTimer gets the time the next
// timer of the filter falls due (max when none).
Found takeMessage(ThreadQueue& queue, HX_MSG* out, HX_HWND filter, uint32_t minimum, uint32_t maximum, bool remove,
                  Clock::time_point* earliestTimer)
{
    // Brings over everything that has arrived, behind what is already there, so the search below
    // sees all posted messages from the oldest on. This happens for a mere look (remove false) as
    // well.
    queue.taken.takeAll(queue.incoming);
    if (takePosted(queue, out, filter, minimum, maximum, remove)) {
        return Found::message;
    }
    // The quit message disregards the filter but comes after every posted message that matches it.
    // It stays pending until it is taken with remove.
    if (queue.quit) {
        *out = HX_MSG{nullptr, HX_WM_QUIT, static_cast<HX_WPARAM>(queue.quitCode), 0, harvox::platform::coarseTickCount()};
        if (remove) {
            queue.quit = false;
        }
        return Found::quit;
    }
    *earliestTimer = Clock::time_point::max();
    const Clock::time_point now = Clock::now();
    Timer* due = nullptr;
    for (Timer& timer : queue.timers) {
        const HX_MSG probe{timer.window, HX_WM_TIMER, timer.id, 0, 0};
        if (!matches(probe, filter, minimum, maximum)) {
            continue;
        }
        // The timer overdue longest goes first. One with a very short interval gets a new, later
        // due time each time it is taken, so it cannot keep the others from their turn.
        if (timer.due <= now && (due == nullptr || timer.due < due->due)) {
            due = &timer;
        }
        *earliestTimer = std::min(*earliestTimer, timer.due);
    }
    if (due == nullptr) {
        return Found::none;
    }
    *out = HX_MSG{due->window, HX_WM_TIMER, due->id, 0, harvox::platform::coarseTickCount()};
    if (remove) {
        // Counted from now, not from the old due time, so missed periods are dropped. A 100 ms
        // timer due at 100 and taken at 350 gives one message and is next due at 450.
        due->due = now + due->interval;
    }
    return Found::message;
}

bool filterExists(HX_HWND filter)
{
    if (filter == nullptr || findWindow(filter)) {
        return true;
    }
    threadState.lastError = HX_ERROR_INVALID_WINDOW_HANDLE;
    return false;
}

// The owner's path without the lock: a message already taken that matches,
// when no sent call waits to run first.
bool takeWithoutLock(ThreadQueue& queue, HX_MSG* out, HX_HWND filter, uint32_t minimum, uint32_t maximum, bool remove)
{
    // Whatever is in `taken` is older than `incoming`, so a match here is the oldest one and the
    // order holds. False only means that the caller has to go on with the lock.
    return !queue.sentWaiting.load(std::memory_order_acquire) && !queue.taken.empty() &&
           takePosted(queue, out, filter, minimum, maximum, remove);
}

}  // namespace

extern "C" {

int hx_win_register_class(const char* className, HX_WNDPROC procedure)
{
    if (className == nullptr || *className == '\0' || procedure == nullptr) {
        threadState.lastError = HX_ERROR_INVALID_PARAMETER;
        return 0;
    }
    Table& windows = table();
    std::unique_lock<std::shared_mutex> lock(windows.mutex);
    // emplace leaves an existing entry alone, so the first registration of a name stays in force.
    if (!windows.classes.emplace(className, procedure).second) {
        threadState.lastError = HX_ERROR_CLASS_ALREADY_EXISTS;
        return 0;
    }
    return 1;
}

HX_HWND hx_win_create(const char* className, const char* title, int messageOnly)
{
    // Makes the calling thread's queue, if it has none, before the window stores it below: that
    // reference is what marks this thread as the owner.
    ownQueue();
    Table& windows = table();
    std::unique_lock<std::shared_mutex> lock(windows.mutex);
    const auto found = className == nullptr ? windows.classes.end() : windows.classes.find(className);
    if (found == windows.classes.end()) {
        threadState.lastError = HX_ERROR_CANNOT_FIND_WND_CLASS;
        return nullptr;
    }
    auto window = std::make_shared<Window>();
    window->queue = threadState.queue;
    window->procedure = found->second;
    window->title = title != nullptr ? title : "";
    window->messageOnly = messageOnly != 0;
    const uintptr_t handle = ++windows.lastHandle;
    windows.windows.emplace(handle, window);
    return reinterpret_cast<HX_HWND>(handle);
}

int hx_win_destroy(HX_HWND handle)
{
    const std::shared_ptr<Window> window = findOrFail(handle);
    if (!window) {
        return 0;
    }
    if (window->queue != threadState.queue) {
        threadState.lastError = HX_ERROR_WINDOW_OF_OTHER_THREAD;
        return 0;
    }
    const HX_WNDPROC procedure = procedureOf(*window);
    if (procedure != nullptr) {
        // Called while the handle is still registered, so the procedure can use the window, read
        // its properties or even destroy it again.
        procedure(handle, HX_WM_DESTROY, 0, 0);
    }
    Table& windows = table();
    std::unique_lock<std::shared_mutex> tableLock(windows.mutex);
    if (windows.windows.erase(handleValue(handle)) == 0) {
        return 1;  // destroyed again from inside its WM_DESTROY
    }
    if (windows.foreground == handle) {
        windows.foreground = nullptr;
    }
    if (threadState.active == handle) {
        threadState.active = nullptr;
    }
    if (threadState.focus == handle) {
        threadState.focus = nullptr;
    }
    // hx_win_post tests `destroyed` under this same lock. A concurrent post therefore either lands
    // before the purge and is removed by it, or sees the flag and fails; no message for a dead
    // window stays behind.
    std::lock_guard<std::mutex> queueLock(window->queue->mutex);
    window->destroyed = true;
    purgeWindow(*window->queue, handle);
    return 1;
}

int hx_win_is_window(HX_HWND window)
{
    return findWindow(window) ? 1 : 0;
}

uint32_t hx_win_owner_thread(HX_HWND handle)
{
    const std::shared_ptr<Window> window = findWindow(handle);
    return window ? window->queue->threadId : 0;
}

int hx_win_enumerate(int (*callback)(HX_HWND window, void* user), void* user)
{
    std::vector<uintptr_t> handles;
    {
        Table& windows = table();
        std::shared_lock<std::shared_mutex> lock(windows.mutex);
        for (const auto& entry : windows.windows) {
            if (!entry.second->messageOnly) {
                handles.push_back(entry.first);
            }
        }
    }
    // The hash map has no order; handles grow with each creation, so sorting gives the order of
    // creation. The callback then runs without the lock on this copy and may create or destroy
    // windows; one destroyed meanwhile is still reported.
    std::sort(handles.begin(), handles.end());
    for (const uintptr_t handle : handles) {
        if (callback != nullptr && callback(reinterpret_cast<HX_HWND>(handle), user) == 0) {
            return 0;
        }
    }
    return 1;
}

int hx_win_get_title(HX_HWND handle, char* buffer, int size)
{
    const std::shared_ptr<Window> window = findOrFail(handle);
    if (!window || buffer == nullptr || size <= 0) {
        return 0;
    }
    // One byte is kept for the terminator, and a longer title is cut: "Notepad" with size 5 gives
    // "Note" and returns 4.
    const size_t count = std::min(window->title.size(), static_cast<size_t>(size) - 1);
    window->title.copy(buffer, count);
    buffer[count] = '\0';
    return static_cast<int>(count);
}

int hx_win_show(HX_HWND handle, int visible)
{
    const std::shared_ptr<Window> window = findOrFail(handle);
    if (!window) {
        return 0;
    }
    std::lock_guard<std::mutex> lock(window->mutex);
    const bool before = window->visible;
    window->visible = visible != 0;
    return before ? 1 : 0;
}

int hx_win_is_visible(HX_HWND handle)
{
    const std::shared_ptr<Window> window = findWindow(handle);
    if (!window) {
        return 0;
    }
    std::lock_guard<std::mutex> lock(window->mutex);
    return window->visible ? 1 : 0;
}

int hx_win_set_foreground(HX_HWND handle)
{
    Table& windows = table();
    // Exclusive from the test to the store: a destroy in between would leave a foreground handle
    // whose window has gone.
    std::unique_lock<std::shared_mutex> lock(windows.mutex);
    if (windows.windows.count(handleValue(handle)) == 0) {
        threadState.lastError = HX_ERROR_INVALID_WINDOW_HANDLE;
        return 0;
    }
    windows.foreground = handle;
    return 1;
}

HX_HWND hx_win_get_foreground(void)
{
    Table& windows = table();
    std::shared_lock<std::shared_mutex> lock(windows.mutex);
    return windows.foreground;
}

}  // extern "C"

namespace {

// SetActiveWindow and SetFocus: the calling thread's own windows only.
HX_HWND setThreadWindow(HX_HWND ThreadState::*slot, HX_HWND handle)
{
    if (handle != nullptr) {
        const std::shared_ptr<Window> window = findOrFail(handle);
        if (!window) {
            return nullptr;
        }
        if (window->queue != threadState.queue) {
            threadState.lastError = HX_ERROR_WINDOW_OF_OTHER_THREAD;
            return nullptr;
        }
    }
    // A null handle clears the slot. A null result is ambiguous: the slot was empty, or the call
    // failed and set the last error.
    const HX_HWND before = threadState.*slot;
    threadState.*slot = handle;
    return before;
}

}  // namespace

extern "C" {

HX_HWND hx_win_set_active(HX_HWND window)
{
    return setThreadWindow(&ThreadState::active, window);
}

HX_HWND hx_win_get_active(void)
{
    return threadState.active;
}

HX_HWND hx_win_set_focus(HX_HWND window)
{
    return setThreadWindow(&ThreadState::focus, window);
}

HX_HWND hx_win_get_focus(void)
{
    return threadState.focus;
}

HX_WNDPROC hx_win_set_procedure(HX_HWND handle, HX_WNDPROC procedure)
{
    const std::shared_ptr<Window> window = findOrFail(handle);
    if (!window) {
        return nullptr;
    }
    std::lock_guard<std::mutex> lock(window->mutex);
    const HX_WNDPROC previous = window->procedure;
    // Also applies to messages already queued, since callWindow reads the procedure only when it
    // runs. A null procedure makes the window answer 0.
    window->procedure = procedure;
    return previous;
}

HX_WNDPROC hx_win_get_procedure(HX_HWND handle)
{
    const std::shared_ptr<Window> window = findOrFail(handle);
    return window ? procedureOf(*window) : nullptr;
}

HX_LRESULT hx_win_call_procedure(HX_WNDPROC procedure, HX_HWND window, uint32_t message, HX_WPARAM first,
                                 HX_LPARAM second)
{
    return procedure != nullptr ? procedure(window, message, first, second) : 0;
}

HX_LRESULT hx_win_default_procedure(HX_HWND, uint32_t, HX_WPARAM, HX_LPARAM)
{
    return 0;
}

int hx_win_set_property(HX_HWND handle, const char* name, void* value)
{
    const std::shared_ptr<Window> window = findOrFail(handle);
    if (!window || name == nullptr) {
        return 0;
    }
    std::lock_guard<std::mutex> lock(window->mutex);
    // The name is copied, but of the value only the pointer is kept; destroying the window does
    // not free what it points to. A stored null reads back like a missing property.
    window->properties[name] = value;
    return 1;
}

void* hx_win_get_property(HX_HWND handle, const char* name)
{
    const std::shared_ptr<Window> window = findWindow(handle);
    if (!window || name == nullptr) {
        return nullptr;
    }
    std::lock_guard<std::mutex> lock(window->mutex);
    const auto found = window->properties.find(name);
    return found == window->properties.end() ? nullptr : found->second;
}

void* hx_win_remove_property(HX_HWND handle, const char* name)
{
    const std::shared_ptr<Window> window = findWindow(handle);
    if (!window || name == nullptr) {
        return nullptr;
    }
    std::lock_guard<std::mutex> lock(window->mutex);
    const auto found = window->properties.find(name);
    if (found == window->properties.end()) {
        return nullptr;
    }
    void* const value = found->second;
    window->properties.erase(found);
    return value;
}

int hx_win_post(HX_HWND handle, uint32_t message, HX_WPARAM first, HX_LPARAM second)
{
    ThreadState& state = threadState;
    // Repeated posts to one window skip the table and its lock. A failed look-up leaves
    // postedWindow null, and the second test then makes the next post look again.
    if (handle != state.postedTo || !state.postedWindow) {
        state.postedWindow = findOrFail(handle);
        state.postedTo = handle;
        if (!state.postedWindow) {
            return 0;
        }
    }
    Window* const window = state.postedWindow.get();
    ThreadQueue& queue = *window->queue;
    const HX_MSG posted{handle, message, first, second, harvox::platform::coarseTickCount()};
    bool wake = false;
    {
        std::lock_guard<std::mutex> lock(queue.mutex);
        if (window->destroyed || !queue.alive) {
            threadState.lastError = HX_ERROR_INVALID_WINDOW_HANDLE;
            return 0;
        }
        queue.incoming.push(posted);
        // One wake-up a wait is enough; the owner takes all that came.
        wake = queue.waiting > 0 && !queue.wakeSent;
        queue.wakeSent = queue.wakeSent || wake;
    }
    // Notified after the lock is released, so the woken owner does not run into it. Of three posts
    // to a waiting owner only the first notifies; hx_win_get clears wakeSent once it is awake.
    if (wake) {
        queue.wake.notify_one();
    }
    return 1;
}

void hx_win_post_quit(int exitCode)
{
    ThreadQueue& queue = ownQueue();
    std::lock_guard<std::mutex> lock(queue.mutex);
    // A flag and a code, not a queue entry: a second call before the quit is taken replaces the
    // code. No wake-up is needed, because the only thread that waits on this queue is the caller.
    queue.quit = true;
    queue.quitCode = exitCode;
}

HX_LRESULT hx_win_send(HX_HWND handle, uint32_t message, HX_WPARAM first, HX_LPARAM second)
{
    const std::shared_ptr<Window> window = findOrFail(handle);
    if (!window) {
        return 0;
    }
    const HX_MSG sent{handle, message, first, second, harvox::platform::coarseTickCount()};
    // The owner must call directly, as it would otherwise wait for itself. A thread that has no
    // queue holds a null pointer here, which equals no window's queue, so it takes the waiting
    // path.
    if (window->queue == threadState.queue) {
        return callWindow(sent);
    }
    ThreadQueue& queue = *window->queue;
    SentCall call;
    call.message = sent;
    std::unique_lock<std::mutex> lock(queue.mutex);
    if (window->destroyed || !queue.alive) {
        threadState.lastError = HX_ERROR_INVALID_WINDOW_HANDLE;
        return 0;
    }
    // The queue gets a pointer into this stack frame. It stays valid because the function does not
    // return before `done` is set, and by then the call has been removed from the queue.
    queue.sent.push_back(&call);
    queue.sentWaiting.store(true, std::memory_order_release);
    queue.wake.notify_one();
    call.finished.wait(lock, [&call] { return call.done; });
    if (call.failed) {
        threadState.lastError = HX_ERROR_INVALID_WINDOW_HANDLE;
        return 0;
    }
    return call.result;
}

int hx_win_get(HX_MSG* message, HX_HWND filter, uint32_t minimum, uint32_t maximum)
{
    if (message == nullptr) {
        threadState.lastError = HX_ERROR_INVALID_PARAMETER;
        return -1;
    }
    ThreadQueue& queue = ownQueue();
    // Only without a filter: a filter window has to be checked first, so that one that has gone
    // gives -1.
    if (filter == nullptr && takeWithoutLock(queue, message, filter, minimum, maximum, true)) {
        return 1;
    }
    std::unique_lock<std::mutex> lock(queue.mutex);
    for (;;) {
        runSentCalls(queue, lock);
        if (filter != nullptr) {
            // The window may have gone while this thread waited.
            lock.unlock();
            const bool filterValid = filterExists(filter);
            lock.lock();
            if (!filterValid) {
                return -1;
            }
        }
        Clock::time_point nextTimer;
        const Found found = takeMessage(queue, message, filter, minimum, maximum, true, &nextTimer);
        if (found != Found::none) {
            // The quit message gives 0, which ends a loop that runs while the result is above 0;
            // the -1 for a bad argument or filter ends it too.
            return found == Found::quit ? 0 : 1;
        }
        ++queue.waiting;
        if (nextTimer == Clock::time_point::max()) {
            queue.wake.wait(lock);
        } else {
            queue.wake.wait_until(lock, nextTimer);
        }
        --queue.waiting;
        queue.wakeSent = false;
    }
}

int hx_win_peek(HX_MSG* message, HX_HWND filter, uint32_t minimum, uint32_t maximum, int remove)
{
    if (message == nullptr || !filterExists(filter)) {
        return 0;
    }
    ThreadQueue& queue = ownQueue();
    if (takeWithoutLock(queue, message, filter, minimum, maximum, remove != 0)) {
        return 1;
    }
    std::unique_lock<std::mutex> lock(queue.mutex);
    runSentCalls(queue, lock);
    Clock::time_point nextTimer;
    // The quit message counts as found here and gives 1, where hx_win_get gives 0, so the caller
    // has to look at the message itself.
    return takeMessage(queue, message, filter, minimum, maximum, remove != 0, &nextTimer) != Found::none ? 1 : 0;
}

HX_LRESULT hx_win_dispatch(const HX_MSG* message)
{
    // Messages without a window, such as the quit message made by takeMessage, have no procedure
    // to go to.
    return message != nullptr && message->hwnd != nullptr ? callWindow(*message) : 0;
}

uintptr_t hx_win_set_timer(HX_HWND handle, uintptr_t id, uint32_t intervalMs)
{
    const std::shared_ptr<Window> window = findOrFail(handle);
    if (!window) {
        return 0;
    }
    ThreadQueue& queue = *window->queue;
    {
        std::lock_guard<std::mutex> lock(queue.mutex);
        const std::chrono::milliseconds interval(intervalMs);
        const Clock::time_point due = Clock::now() + interval;
        // Setting a timer again with the same window and id restarts it with the new interval
        // instead of adding a second one.
        const auto existing = std::find_if(queue.timers.begin(), queue.timers.end(),
                                           [&](const Timer& t) { return t.window == handle && t.id == id; });
        if (existing != queue.timers.end()) {
            existing->interval = interval;
            existing->due = due;
        } else {
            queue.timers.push_back(Timer{handle, id, interval, due});
        }
    }
    // An owner already asleep chose its wake-up time from the timers it knew then. Waking it makes
    // it go round its loop and reckon with this one.
    queue.wake.notify_one();
    return id;
}

int hx_win_kill_timer(HX_HWND handle, uintptr_t id)
{
    const std::shared_ptr<Window> window = findWindow(handle);
    if (window) {
        ThreadQueue& queue = *window->queue;
        std::lock_guard<std::mutex> lock(queue.mutex);
        const auto existing = std::find_if(queue.timers.begin(), queue.timers.end(),
                                           [&](const Timer& t) { return t.window == handle && t.id == id; });
        if (existing != queue.timers.end()) {
            // No message has to be taken back from the queue, since a timer's message is made only
            // at the moment it is taken.
            queue.timers.erase(existing);
            return 1;
        }
    }
    threadState.lastError = HX_ERROR_TIMER_NOT_FOUND;
    return 0;
}

uint32_t hx_win_last_error(void)
{
    // Reading does not clear the code, and successful calls leave an older one in place, so it
    // tells something only right after a call that reported failure.
    return threadState.lastError;
}

void hx_win_set_last_error(uint32_t error)
{
    threadState.lastError = error;
}

}  // extern "C"
