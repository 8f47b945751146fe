/*
 * Plays queued stroke files on a thread of its own. play adds a name to the queue and wakes run,
 * which takes one file at a time and has playFile turn its samples into reports, paced by the
 * clock and collected in a batch that send writes to each link. mMutex guards the queue and the
 * stop flag, while the batch and mUnsent belong to the playing thread alone.
 */
#include "padsim/pen_player.h"

#include <chrono>
#include <fstream>
#include <sstream>

#include "padsim/pen_sample.h"

namespace harvox::padsim {

// The thread starts inside the initializer list. mThread has to stay the last member, so that the
// queue, mutex and callbacks exist before run uses them.
PenPlayer::PenPlayer(PadCore& core, std::vector<PadLink*> links, Done done, Sent sent)
    : mCore(core), mLinks(std::move(links)), mDone(std::move(done)), mSent(std::move(sent)), mThread([this] { run(); })
{
}

PenPlayer::~PenPlayer()
{
    stop();
}

// Can be called again, as the destructor does after an explicit stop. It waits for the thread, so
// it must not be called from the Done or Sent callbacks, which run on that thread. The pause
// between samples is not cut short, so at a rate of 1 this may take about a second.
void PenPlayer::stop()
{
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mStopping = true;
    }
    mWake.notify_all();
    if (mThread.joinable()) {
        mThread.join();
    }
}

void PenPlayer::play(const std::string& file)
{
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mQueue.push_back(file);
    }
    mWake.notify_all();
}

void PenPlayer::run()
{
    for (;;) {
        std::string file;
        {
            std::unique_lock<std::mutex> lock(mMutex);
            mWake.wait(lock, [this] { return mStopping || !mQueue.empty(); });
            if (mStopping) {
                return;
            }
            file = mQueue.front();
            mQueue.pop_front();
        }
        playFile(file);
    }
}

void PenPlayer::playFile(const std::string& file)
{
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    std::vector<PenSample> samples;
    std::string error;
    if (!in) {
        error = "cannot read " + file;
    } else if (!parseStroke(text.str(), samples, error)) {
        // A bad line drops the good samples before it too: nothing is played, and mDone gets 0
        // samples with the error.
        samples.clear();
    }
    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    const PadProfile& profile = mCore.profile();
    // A playRate of 0 falls back to rate: 200 samples a second give 5000 microseconds.
    const auto period = std::chrono::microseconds(1000000 / (profile.playRate > 0 ? profile.playRate : profile.rate));
    const size_t perWrite = static_cast<size_t>(mCore.coalesce());
    std::vector<Bytes> batch;
    mUnsent.clear();
    size_t index = 0;
    for (const PenSample& sample : samples) {
        {
            std::lock_guard<std::mutex> lock(mMutex);
            if (mStopping) {
                return;
            }
        }
        // Each due time counts from the start, so delays do not add up: at 200 a second the fourth
        // sample is due at 15 ms. The increment also makes index the number from 1 that mUnsent
        // needs.
        std::this_thread::sleep_until(start + period * index++);
        const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
        for (Bytes& report : mCore.penReports(sample, static_cast<uint16_t>(elapsed.count()))) {
            batch.push_back(std::move(report));
        }
        mUnsent.push_back(index);
        if (batch.size() >= perWrite) {
            send(batch);
        }
    }
    // Fetches what the core still holds, such as half of an encrypted pair, so the last sample is
    // sent too.
    for (Bytes& report : mCore.flushPen()) {
        batch.push_back(std::move(report));
    }
    send(batch);
    mDone(file, samples.size(), error);
}

void PenPlayer::send(std::vector<Bytes>& batch)
{
    // Returns before mUnsent is cleared, so samples still held in the core stay listed for a later
    // write.
    if (batch.empty()) {
        return;
    }
    const auto leaving = std::chrono::steady_clock::now();
    for (PadLink* link : mLinks) {
        link->sendReports(batch);
    }
    batch.clear();
    if (mSent) {
        for (size_t sample : mUnsent) {
            mSent(sample, leaving);
        }
    }
    mUnsent.clear();
}

}  // namespace harvox::padsim
