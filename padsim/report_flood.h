#pragma once
// The flood fault: unrequested status reports at a steady rate to every
// link, each report in a write of its own, from start to stop.
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "padsim/pad_core.h"
#include "padsim/pad_link.h"

namespace harvox::padsim {

class ReportFlood {
public:
    ReportFlood(PadCore& core, std::vector<PadLink*> links, int perSecond);
    ~ReportFlood();
    ReportFlood(const ReportFlood&) = delete;
    ReportFlood& operator=(const ReportFlood&) = delete;

    // Nothing is sent after it returns.
    void stop();

private:
    void run();

    PadCore& mCore;
    std::vector<PadLink*> mLinks;
    int mPerSecond;
    std::mutex mMutex;
    std::condition_variable mWake;
    bool mStopping = false;
    std::thread mThread;
};

}  // namespace harvox::padsim
