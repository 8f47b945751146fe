#pragma once
// A listening socket served by a thread of its own until it is stopped.
#include <functional>
#include <thread>

namespace harvox::padsim {

class AcceptLoop {
public:
    AcceptLoop() = default;
    ~AcceptLoop() { stop(); }
    AcceptLoop(const AcceptLoop&) = delete;
    AcceptLoop& operator=(const AcceptLoop&) = delete;

    // Takes over the listening socket; onConnection runs on the loop's thread
    // for every accepted connection (close-on-exec, blocking). False with
    // errno when the stop event cannot be made.
    bool start(int listener, std::function<void(int)> onConnection);
    // Wakes and joins the thread, closes the listener.
    void stop();
    // Waits until descriptor is readable; false once the loop is stopping.
    bool waitReadable(int descriptor) const;

private:
    int mListener = -1;
    int mStopEvent = -1;
    std::thread mThread;
};

}  // namespace harvox::padsim
