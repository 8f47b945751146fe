// The flood fault: status reports as the pad would answer them, one a
// write, until the flood stops.
#include "padsim/report_flood.h"

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "platform/testing/wait_until.h"

namespace harvox::padsim {
namespace {

// Stores each sendReports call as one entry, so the test can tell one write of two reports from
// two writes. The mutex is needed because the flood thread adds entries while the test reads them.
class Recorder : public PadLink {
public:
    void sendReports(const std::vector<Bytes>& reports) override
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mWrites.push_back(reports);
    }
    void stop() override {}
    std::vector<std::vector<Bytes>> writes()
    {
        std::lock_guard<std::mutex> lock(mMutex);
        return mWrites;
    }

private:
    std::mutex mMutex;
    std::vector<std::vector<Bytes>> mWrites;
};

TEST(ReportFlood, StatusReportsOneAWriteUntilStopped)
{
    PadProfile profile;
    std::string error;
    ASSERT_TRUE(makeProfile("STU-540", profile, error));
    PadCore core(profile, PadFaults(), [] { return 1000u; });
    // The expected bytes come from the core's own answer to the request 80 03.
    const Bytes status = core.handle({0x80, 0x03}).report;
    Recorder first;
    Recorder second;
    ReportFlood flood(core, {&first, &second}, 2000);
    // Each pass serves first before second, so 50 writes at second mean at least 50 at first.
    ASSERT_TRUE(harvox::testing::waitUntil([&] { return second.writes().size() >= 50; }));
    flood.stop();
    const size_t sent = first.writes().size();
    EXPECT_GE(sent, 50u);
    for (const std::vector<Bytes>& write : first.writes()) {
        ASSERT_EQ(write.size(), 1u);
        EXPECT_EQ(write[0], status);
    }
}

}  // namespace
}  // namespace harvox::padsim
