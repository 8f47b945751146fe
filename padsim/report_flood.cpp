/*
 * Sends the core's status report to each link at a fixed rate, from a thread the constructor
 * starts. The thread sleeps on mWake until the next report is due or stop sets mStopping. The core
 * and the links are only referred to, so they must outlive the flood.
 */
#include "padsim/report_flood.h"

#include <chrono>

namespace harvox::padsim {

ReportFlood::ReportFlood(PadCore& core, std::vector<PadLink*> links, int perSecond)
    : mCore(core), mLinks(std::move(links)), mPerSecond(perSecond > 0 ? perSecond : 1), mThread([this] { run(); })
{
}

ReportFlood::~ReportFlood()
{
    stop();
}

void ReportFlood::stop()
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

void ReportFlood::run()
{
    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    // Due times count from start, so delays do not add up: at 2000 per second, report 3 is due at
    // 1500 microseconds however late report 2 was.
    for (long sent = 0;; ++sent) {
        // Report n leaves n / rate seconds after the start.
        const Clock::time_point due = start + std::chrono::microseconds(sent * 1000000 / mPerSecond);
        {
            std::unique_lock<std::mutex> lock(mMutex);
            if (mWake.wait_until(lock, due, [this] { return mStopping; })) {
                return;
            }
        }
        // The mutex is free while sending, so stop can set its flag during a slow write.
        const Bytes report = mCore.statusReport();
        for (PadLink* link : mLinks) {
            link->sendReports({report});
        }
    }
}

}  // namespace harvox::padsim
