// Posted-message throughput: one thread posts, the owner of the window gets
// them; beside it the same traffic through a plain mutex and condition
// variable queue, the bound the window messages are measured against.
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include <benchmark/benchmark.h>

#include "platform/windows/window_messages.h"

namespace {

// Both loops of an iteration must use this same count: a get loop that ran longer than the post
// loop would wait forever on an empty queue.
constexpr int kMessages = 100000;

HX_LRESULT ignore(HX_HWND, uint32_t, HX_WPARAM, HX_LPARAM)
{
    return 0;
}

void PostedWindowMessages(benchmark::State& state)
{
    hx_win_register_class("BenchWindow", ignore);
    // The thread that creates the window owns it, so the gets below have to run on this thread and
    // only the posts move to another.
    HX_HWND window = hx_win_create("BenchWindow", "bench", 1);
    for (auto _ : state) {
        std::thread poster([window] {
            for (int i = 0; i < kMessages; ++i) {
                hx_win_post(window, HX_WM_USER, 0, i);
            }
        });
        HX_MSG message{};
        for (int i = 0; i < kMessages; ++i) {
            hx_win_get(&message, nullptr, 0, 0);
        }
        poster.join();
    }
    state.SetItemsProcessed(state.iterations() * kMessages);
    hx_win_destroy(window);
}
// The work is split over two threads, so wall time is measured; the main thread's CPU time would
// leave out its waits for the poster.
BENCHMARK(PostedWindowMessages)->UseRealTime()->Unit(benchmark::kMillisecond);

void MutexConditionQueue(benchmark::State& state)
{
    struct Message {
        uint32_t message;
        intptr_t value;
    };
    std::mutex lock;
    std::condition_variable wake;
    std::deque<Message> queue;
    for (auto _ : state) {
        std::thread poster([&] {
            for (int i = 0; i < kMessages; ++i) {
                {
                    // The inner scope releases the mutex before the notify, so the woken reader
                    // does not run straight into a held lock.
                    std::lock_guard<std::mutex> guard(lock);
                    queue.push_back(Message{HX_WM_USER, i});
                }
                wake.notify_one();
            }
        });
        for (int i = 0; i < kMessages; ++i) {
            std::unique_lock<std::mutex> guard(lock);
            // The predicate covers a push that was notified before this wait began, as well as
            // spurious wakeups.
            wake.wait(guard, [&] { return !queue.empty(); });
            benchmark::DoNotOptimize(queue.front());
            queue.pop_front();
        }
        poster.join();
    }
    state.SetItemsProcessed(state.iterations() * kMessages);
}
BENCHMARK(MutexConditionQueue)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
