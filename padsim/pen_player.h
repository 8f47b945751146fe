#pragma once
// Plays stroke files at the pad's sample rate: each sample becomes the input
// reports of the current pen data format and goes to every link.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "padsim/pad_core.h"
#include "padsim/pad_link.h"

namespace harvox::padsim {

class PenPlayer {
public:
    using Done = std::function<void(const std::string& file, size_t samples, const std::string& error)>;
    // Told the number (from 1 within its file) of each sample whose reports
    // have just been written to the links, and when their write began: a
    // stamp taken after the write could come late (the thread waiting for a
    // CPU meanwhile) and show a sample as sent after its reader had it.
    using Sent = std::function<void(size_t sample, std::chrono::steady_clock::time_point leaving)>;

    PenPlayer(PadCore& core, std::vector<PadLink*> links, Done done, Sent sent = nullptr);
    ~PenPlayer();

    // Queues a stroke file; files play one after the other.
    void play(const std::string& file);
    // Ends the playback (what is queued is dropped); nothing is sent after it.
    void stop();

private:
    void run();
    void playFile(const std::string& file);
    void send(std::vector<Bytes>& batch);

    PadCore& mCore;
    std::vector<PadLink*> mLinks;
    Done mDone;
    Sent mSent;
    // Samples whose reports wait in the batch (or inside the core, for an
    // encrypted pair) and have not been written yet.
    std::vector<size_t> mUnsent;
    std::mutex mMutex;
    std::condition_variable mWake;
    std::deque<std::string> mQueue;
    bool mStopping = false;
    std::thread mThread;
};

}  // namespace harvox::padsim
