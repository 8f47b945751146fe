#pragma once
// The console front end's answer to Ctrl-C and SIGTERM: while a ConsoleStop
// lives, the first of them calls its stop function, on a thread of its own,
// so that the front end ends its captures and connections in order.
#include <functional>
#include <thread>

class ConsoleStop {
public:
    explicit ConsoleStop(std::function<void()> stop);
    // Ends the watching thread; the stop function is not called any more.
    ~ConsoleStop();

    ConsoleStop(const ConsoleStop&) = delete;
    ConsoleStop& operator=(const ConsoleStop&) = delete;

private:
    void watch(int signalEvent);

    std::function<void()> mStop;
    int mDone;
    std::thread mThread;
};
