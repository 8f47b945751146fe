// padprobe against the pad simulator over a pseudo-terminal, simulated USB
// and TCP: identification, the set-up sequence the pad sees, plain capture,
// clearing, and the failures a caller must hear of.
#include "paddriver/tools/padprobe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <sstream>
#include <stdlib.h>
#include <tuple>
#include <utility>

#include "paddriver/protocol/device/wtvdevice.h"
#include "paddriver/tools/testing/padprobe_on_padsim.h"

namespace {

using namespace padprobe_test;

// Runs info once per row and checks two sides of it: the lines printed for the caller, and the
// reports the simulated pad logged while the device was being set up.
TEST_F(PadprobeOnPadsim, InfoPrintsTheProfileAndThePadSeesTheSetUp)
{
    // setUp lists the first reports the pad must log, in exact order. In the rows, 32 03 goes with
    // the Pty link and 32 00 with Usb and Tcp, while 80 0b is expected of the STU-430 and STU-540
    // only. The 2a report ends in two little-endian numbers, the display size: 20 03 is 0x0320 =
    // 800 and e0 01 is 0x01e0 = 480.
    const struct {
        const char* model;
        Link link;
        const char* number;
        const char* lcd;
        Lines setUp;
    } cases[] = {
        {"STU-300", Tcp, "1", "396x100", {"80 08", "80 09", "80 03", "80 22", "80 21", "32 00", "80 0a", "0e 01"}},
        {"STU-300", Pty, "1", "396x100", {"80 08", "80 09", "80 03", "80 22", "80 21", "32 03", "80 0a", "0e 01"}},
        {"STU-430", Usb, "2", "320x200",
         {"80 08", "80 09", "80 03", "80 22", "80 21", "32 00", "80 0a", "80 0b", "0e 01"}},
        {"STU-430", Tcp, "2", "320x200",
         {"80 08", "80 09", "80 03", "80 22", "80 21", "32 00", "80 0a", "80 0b", "0e 01"}},
        {"STU-520", Pty, "4", "800x480",
         {"80 08", "80 09", "80 03", "80 22", "80 2b", "29 ff ff", "28 00 00 01", "2a 00 00 00 00 20 03 e0 01", "80 21",
          "32 03", "80 0a", "0e 01"}},
        {"STU-540", Usb, "6", "800x480",
         {"80 08", "80 09", "80 03", "80 22", "80 2b", "29 ff ff", "28 00 00 01", "2a 00 00 00 00 20 03 e0 01", "80 21",
          "32 00", "80 0a", "80 0b", "0e 01"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.model);
        startPad(c.model, c.link);
        int status = -1;
        const Lines out = run({"info"}, status);
        EXPECT_EQ(0, status) << testing::PrintToString(out);
        // Fatal, because out[0] is read next and an empty vector has no such element.
        ASSERT_FALSE(out.empty());
        EXPECT_EQ("pid ", out[0].substr(0, 4));
        EXPECT_TRUE(contains(out, std::string("name=TAVRINE ") + c.model));
        EXPECT_TRUE(contains(out, std::string("model=") + c.number));
        EXPECT_TRUE(contains(out, std::string("lcd=") + c.lcd));
        EXPECT_TRUE(contains(out, "valid=1"));
        const Lines log = padLog();
        // The comparison below builds a range of setUp.size() entries from the log's start, which
        // must not run past its end.
        ASSERT_GE(log.size(), c.setUp.size());
        // Only the beginning of the log is compared, so reports that follow the set-up do not
        // matter, but an extra, missing or swapped one within it fails.
        EXPECT_EQ(c.setUp, Lines(log.begin(), log.begin() + static_cast<long>(c.setUp.size())));
        mPad.reset();
    }
}

// Gives nearly the same settings twice, first with the default intent and then with --intent 3.
// The first run must show them in the pad's log, the second must leave nothing there but requests.
TEST_F(PadprobeOnPadsim, SettingsReachThePadAndProbingChangesNothing)
{
    for (Link link : {Pty, Usb, Tcp}) {
        SCOPED_TRACE(link);
        startPad("STU-540", link);
        int status = -1;
        // The values do not reach the pad as written: both settings of 255 are expected as 03 in
        // their reports, and the threshold 50 (0x32) as 0x33 = 51, sent twice.
        run({"--config", "LcdBrightness=255;InkThreshold=50;PenThickness=255", "info"}, status);
        EXPECT_EQ(0, status);
        Lines log = padLog();
        EXPECT_FALSE(contains(log, "80 2b")) << "a configured brightness is not asked for";
        EXPECT_TRUE(contains(log, "2b 03 00"));
        EXPECT_TRUE(contains(log, "28 00 00 03"));
        EXPECT_TRUE(contains(log, "22 33 00 33 00"));
        mPad.reset();

        // The settings are passed again on purpose: if probing applied them, a report not starting
        // with 80 would appear in the log.
        startPad("STU-540", link);
        run({"--intent", "3", "--config", "LcdBrightness=255;InkThreshold=50", "info"}, status);
        EXPECT_EQ(0, status);
        log = padLog();
        // Without this an empty log would pass the loop below unchecked.
        ASSERT_FALSE(log.empty());
        for (const std::string& line : log) {
            EXPECT_EQ("80 ", line.substr(0, 3)) << "a SET while probing";
        }
        mPad.reset();
    }
}

// Captures a 1000-sample stroke per link and follows it from the pad to the printed lines, then
// checks in the pad's log how the capture began and ended.
TEST_F(PadprobeOnPadsim, PlainCapturePrintsAWholeStroke)
{
    for (Link link : {Pty, Usb, Tcp}) {
        SCOPED_TRACE(link);
        startPad("STU-540", link);
        Probe probe(probeArguments({"capture", "1000"}));
        // The stroke may be played only after this line is seen, since it is printed once
        // startAcquire has returned 0. Samples played earlier could be missing from the 1000 that
        // are counted.
        ASSERT_TRUE(probe.waitFor("capturing"));
        ASSERT_TRUE(mPad->playStroke(mFolder / "stroke.txt", 1000));
        int status = -1;
        const Lines out = probe.finish(status);
        EXPECT_EQ(0, status);
        Lines packets;
        for (const std::string& line : out) {
            if (line.compare(0, 7, "packet ") == 0) {
                packets.push_back(line);
            }
        }
        // Fatal, as the samples are picked by index up to 999 below.
        ASSERT_EQ(1000u, packets.size());
        // The stroke's sample i is at x = i, y = 2i with pressure i and status 1.
        for (int i : {0, 1, 500, 999}) {
            // The tail covers the last five of the packet's seven fields; the first two are left
            // unchecked. For i = 500 it is " 0 1 500 1000 500". The pressure wraps at 1024, which
            // a stroke of 1000 samples does not reach.
            const std::string tail = " 0 1 " + std::to_string(i) + " " + std::to_string(2 * i) + " " +
                                     std::to_string(i % 1024);
            const std::string& packet = packets[static_cast<size_t>(i)];
            EXPECT_EQ(tail, packet.substr(packet.size() - tail.size()));
        }
        EXPECT_EQ("stopped", out.back());
        const Lines log = padLog();
        EXPECT_TRUE(contains(log, "20 00")) << "the display is cleared for the capture";
        // Searches from the back, so the first match is the last 21 report the pad received,
        // whatever other reports came after it.
        const auto lastInk =
            std::find_if(log.rbegin(), log.rend(), [](const std::string& l) { return l.compare(0, 3, "21 ") == 0; });
        // Must hold before lastInk is dereferenced; rend() means that the pad got no such report.
        ASSERT_NE(log.rend(), lastInk);
        EXPECT_EQ("21 00", *lastInk) << "ink is off after the stop";
        mPad.reset();
    }
}

TEST_F(PadprobeOnPadsim, ClearAndRefusedImageAndEncryptionNotOffered)
{
    startPad("STU-520", Usb);
    int status = -1;
    Lines out = run({"clear"}, status);
    EXPECT_EQ(0, status);
    EXPECT_TRUE(contains(out, "cleared"));
    EXPECT_TRUE(contains(padLog(), "display cleared"));

    // A monochrome picture of 800x480 at one bit per pixel takes 800 * 480 / 8 = 48000 bytes.
    const std::string image = mFolder.write("image.raw", std::string(47999, '\0'));  // one byte short
    out = run({"image", image}, status);
    EXPECT_EQ(1, status);
    EXPECT_TRUE(contains(out, "status 1024 -20"));
    EXPECT_TRUE(contains(out, "putImage -1"));

    out = run({"--config", "EncryptData=1", "capture", "5"}, status);
    EXPECT_EQ(1, status);
    // Gives the index of the first line equal to the argument, or out.size() when there is none. A
    // missing line therefore ranks behind all others and fails the comparison in which it stands
    // on the left.
    const auto at = [&](const std::string& line) { return std::find(out.begin(), out.end(), line) - out.begin(); };
    EXPECT_LT(at("status 1024 -5"), at("status 1024 -11"));
    EXPECT_LT(at("status 1024 -11"), at("startAcquire -3"));
    // The first match is also the last line, so the result is printed once and nothing follows it.
    EXPECT_EQ(static_cast<long>(out.size()) - 1, at("startAcquire -3"));
    EXPECT_TRUE(contains(padLog(), "04 00")) << "the failed start resets the pad";
}

// (With the driver's own reply time-out, which is what lets it go.)
TEST_F(PadprobeOnPadsim, ASilentPadIsNotValidAndLetsGoQuickly)
{
    // 0x08 and 0x09 are the first two reports requested in the set-up sequence, so the driver
    // hears nothing from the start of the identification.
    startPad("STU-540", Pty, {"--fault", "silent=0x08", "--fault", "silent=0x09"});
    const auto start = std::chrono::steady_clock::now();
    int status = -1;
    const Lines out = run({"--config", "TavrineTimeout=200", "info"}, status);
    EXPECT_EQ(1, status);
    EXPECT_TRUE(contains(out, "valid=0"));
    // The identification bound is 2 s; a loaded machine adds the start of
    // both programs.
    EXPECT_LT(std::chrono::steady_clock::now() - start, harvox::testing::kWaitBound);
}

// Answers that leave late, over each link: every answer 500 ms after its
// request (beyond the reply time-out of 200 ms) still identifies the pad,
// which is set up as a prompt one; capabilities that come only after 5 s
// leave the pad not valid, and the pad receives no SET at all (its log
// shows what it received).
class LateAnswers : public PadprobeOnPadsim, public ::testing::WithParamInterface<Link> {
protected:
    // padprobe info with its driver log at level 4 and the driver's own
    // reply time-out, which the answers are late for: the output, the log.
    std::pair<Lines, std::string> info(int& status)
    {
        // A new file name per call keeps the first run's log text out of a search in the second's.
        const std::string log = mFolder / ("driver-" + std::to_string(++mRuns) + ".log");
        // The variables are set only around this run and removed right after it, so that later
        // runs in the same test process do not write to this log.
        setenv("KVDEBUG", "4", 1);
        setenv("KVDEBUGDIR", log.c_str(), 1);
        const Lines out = run({"--config", "TavrineTimeout=200", "info"}, status);
        unsetenv("KVDEBUG");
        unsetenv("KVDEBUGDIR");
        std::string text;
        for (const std::string& line : fileLines(log)) {
            text += line + "\n";
        }
        return {out, text};
    }
    int mRuns = 0;
};

// Two runs with different delays: with every answer 500 ms late the pad must still be set up
// completely, and with report 0x09 alone 5 s late it must be given up.
TEST_P(LateAnswers, StillIdentifyThePadWithinTheBound)
{
    startPad("STU-540", GetParam(), {"--fault", "late=500"});
    int status = -1;
    auto [out, log] = info(status);
    EXPECT_EQ(0, status);
    for (const char* line : {"name=TAVRINE STU-540", "maxx=10240", "maxy=7680", "lcd=800x480", "uid=0x100000a8",
                             "valid=1"}) {
        EXPECT_TRUE(contains(out, line)) << line;
    }
    EXPECT_TRUE(contains(padLog(), "2a 00 00 00 00 20 03 e0 01")) << "the clip rectangle of the whole display";
    EXPECT_TRUE(contains(padLog(), "0e 01")) << "the render mode";

    mPad.reset();
    // The first run's log holds SET reports such as 2a and 0e. Left in place, they would fail the
    // check below that the second run sent none.
    std::filesystem::remove(mFolder / "pad.log");
    startPad("STU-540", GetParam(), {"--fault", "late=0x09:5000"});
    // Assigns to the two existing variables; a second structured binding would have to declare new
    // names.
    std::tie(out, log) = info(status);
    EXPECT_EQ(1, status);
    EXPECT_TRUE(contains(out, "valid=0"));
    EXPECT_NE(std::string::npos, log.find("Tablet does not respond")) << log;
    for (const std::string& line : padLog()) {
        EXPECT_EQ(0u, line.find("80 ")) << "only requests for reports, no SET: " << line;
    }
}

INSTANTIATE_TEST_SUITE_P(Links, LateAnswers, ::testing::Values(Pty, Usb, Tcp),
                         [](const ::testing::TestParamInfo<Link>& info) {
                             // Gives the instances readable suffixes in place of 0, 1 and 2.
                             // GoogleTest needs them unique and free of punctuation.
                             return info.param == Pty ? "Pty" : info.param == Usb ? "Usb" : "Tcp";
                         });

// The device object in this process on the real transports: the carriers'
// threads deliver while the caller starts and stops captures (a test for the
// ThreadSanitizer run as much as for the result).
TEST_F(PadprobeOnPadsim, CapturesInThisProcessArriveWholeOverEachLink)
{
    // Called on the carrier's threads while the test thread waits. Only packets is atomic; xs is a
    // plain vector that the test thread reads after it has seen the count.
    struct Counter : public APadListener {
        void screenEvent(int32_t, int32_t, int32_t, int32_t, int32_t) override {}
        void pointEvent(int32_t, int32_t, int32_t, int32_t, int32_t) override {}
        void SendStatusUpdate(int32_t, int32_t) override {}
        void tabletEvent(const HX_WINTAB_PACKET* packet) override
        {
            // Accepts a sample only if its x is the next one expected. If sample 5 is lost, sample
            // 6 meets a size of 5 and is not stored, so xs stays at 5 entries and the size check
            // at the end reveals the gap.
            if (packet->pkX == static_cast<int32_t>(xs.size())) {
                xs.push_back(packet->pkX);
            }
            // Counted after the push: a thread that reads 1000 here also sees the entries of xs
            // stored before it. The other order would let it read xs while it is still being
            // changed.
            ++packets;
        }
        std::vector<int32_t> xs;
        std::atomic<int> packets{0};
    };
    for (Link link : {Pty, Usb, Tcp}) {
        SCOPED_TRACE(link);
        startPad("STU-430", link);
        // Declared outside the block that holds the device, so the listener outlives the device
        // that calls it.
        Counter counter;
        {
            WTVDevice device(nullptr, mHost.c_str(), mPortNumber, patientConfiguration(), 0, &counter);
            ASSERT_TRUE(device.isValid());
            for (int capture = 0; capture < 2; ++capture) {
                // Both are reset before startAcquire, while no capture is running. Without it the
                // second capture would start at xs.size() = 1000 and reject x = 0.
                counter.xs.clear();
                counter.packets = 0;
                ASSERT_EQ(0, device.startAcquire(""));
                ASSERT_TRUE(mPad->playStroke(mFolder / "stroke.txt", 1000));
                // Waits for at least 1000 so that a surplus packet cannot make the wait miss its
                // target; the exact count is checked after the stop.
                EXPECT_TRUE(harvox::testing::waitUntil([&] { return counter.packets >= 1000; }));
                EXPECT_EQ(0, device.stopAcquire());
                EXPECT_EQ(1000, counter.packets.load());
                EXPECT_EQ(1000u, counter.xs.size()) << "out of order";
            }
        }
        mPad.reset();
    }
}

// In turn: nothing at all, no pad, no command, a port that is no number, both kinds of pad, a
// capture without a count, a count of 0, and two commands. Each must give 2 before anything is
// written to out.
TEST(PadprobeCommandLine, WrongLinesAreRefused)
{
    std::ostringstream out;
    std::ostringstream err;
    for (const std::vector<std::string>& arguments : std::vector<std::vector<std::string>>{
             {}, {"info"}, {"--port", "1"}, {"--port", "x", "info"}, {"--port", "1", "--host", "h", "info"},
             {"--port", "1", "capture"}, {"--port", "1", "capture", "0"}, {"--port", "1", "info", "clear"}}) {
        EXPECT_EQ(2, runPadprobe(arguments, out, err));
    }
    // out is shared by the whole loop, so one check covers every refused line.
    EXPECT_TRUE(out.str().empty());
}

TEST(PadprobeCommandLine, HelpOnStandardOutput)
{
    for (const char* option : {"-h", "--help"}) {
        std::ostringstream out;
        std::ostringstream err;
        EXPECT_EQ(0, runPadprobe({option}, out, err)) << option;
        EXPECT_EQ("", err.str()) << option;
        // The usage, then the options, the commands and the settings.
        EXPECT_EQ(0u, out.str().find("usage: padprobe (--host HOST:PORT | --port N)")) << out.str();
        for (const char* listed : {"--host HOST:PORT", "--port N", "--intent N", "--config 'K=V;...'", "info",
                                   "capture N", "image F", "clear", "TavrineTimeout", "EncryptData"})
            EXPECT_NE(std::string::npos, out.str().find(listed)) << listed;
    }
    // Beside other words it is a wrong command line.
    std::ostringstream out;
    std::ostringstream err;
    EXPECT_EQ(2, runPadprobe({"--help", "info"}, out, err));
    EXPECT_EQ("", out.str());
}

TEST(PadprobeCommandLine, VersionOnStandardOutput)
{
    for (const char* option : {"-version", "--version"}) {
        std::ostringstream out;
        std::ostringstream err;
        EXPECT_EQ(0, runPadprobe({option}, out, err)) << option;
        EXPECT_EQ("padprobe 3.0.2.14\n", out.str());
        EXPECT_EQ("", err.str());
    }
    std::ostringstream out;
    std::ostringstream err;
    EXPECT_EQ(2, runPadprobe({"--version", "info"}, out, err));
}

// The command line itself is well formed, so the status is 1 and not 2, although 999 is beyond the
// 255 an IPv4 number may have. info still prints its lines, with valid=0 among them.
TEST(PadprobeCommandLine, AMalformedHostIsAPadThatIsNotValid)
{
    std::ostringstream out;
    std::ostringstream err;
    EXPECT_EQ(1, runPadprobe({"--host", "999.1.1.1:7001", "info"}, out, err));
    EXPECT_NE(std::string::npos, out.str().find("valid=0\n")) << out.str();
}

}  // namespace
