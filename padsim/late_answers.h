#pragma once
// Answers that leave late (the fault late=): each leaves its delay after the
// request came, in the order of the requests, from a thread of its own, so
// that the link goes on reading and handling requests meanwhile. An answer
// whose connection has ended by then is dropped: a late link delays what it
// carries, it does not pile up work for the next host.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "padsim/bytes.h"

namespace harvox::padsim {

class LateAnswers {
public:
    // send(connection, bytes): writes the answer if that connection is the
    // current one.
    using Send = std::function<void(uint64_t connection, const Bytes& answer)>;

    explicit LateAnswers(Send send);
    ~LateAnswers() { stop(); }
    LateAnswers(const LateAnswers&) = delete;
    LateAnswers& operator=(const LateAnswers&) = delete;

    // True when the answer of a request must wait: it is late itself, or
    // answers before it still wait (the order is kept).
    bool mustWait(int delayMs);
    // Sends the answer delayMs after now, and not before the answers queued
    // before it.
    void send(uint64_t connection, int delayMs, Bytes answer);
    void stop();

private:
    using Clock = std::chrono::steady_clock;
    struct Pending {
        Clock::time_point due;
        uint64_t connection;
        Bytes answer;
    };

    void run();

    Send mSend;
    std::mutex mLock;
    std::condition_variable mChanged;
    std::deque<Pending> mQueue;
    bool mStopping = false;
    std::thread mThread;
};

}  // namespace harvox::padsim
