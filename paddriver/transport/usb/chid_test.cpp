/*
 * Runs carriers against a USB simulator inside the test process and compares what the simulator
 * recorded with what the carrier's callbacks saw. The fixture lists two pads, one with a bulk
 * interface and one without, so that both ways for display data are covered. Input and queued
 * output pass through the reader thread, so those tests wait for a count before they compare; bulk
 * writes finish on the calling thread and are compared at once. The device lock is tried from a
 * second process, and a real pad is used only when the environment names one.
 */
#include "paddriver/transport/usb/chid.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "paddriver/transport/testing/usb_simulator_fixture.h"
#include "platform/testing/child_program.h"
#include "platform/testing/temporary_folder.h"
#include "platform/testing/wait_until.h"
#include "utility/testing/log_capture.h"

namespace {

using harvox::testing::ChildOptions;
using harvox::testing::ChildOutcome;
using harvox::testing::ChildProgram;
using harvox::testing::TemporaryFolder;
using harvox::testing::UsbSimulatorFixture;
using harvox::testing::waitUntil;
using harvox::usb::UsbInterface;

constexpr int kWacom = 0x056A;
const char* const kComposite = "USB\\VID_056A&PID_00A5\\C0001";
const char* const kSingle = "USB\\VID_056A&PID_00A2\\S0002";

// A carrier that records its callbacks.
class RecordingHid : public CHid {
public:
    using CHid::CHid;
    // Stops the callbacks while mLock and the lists still exist; the base destructor would come
    // too late for that.
    ~RecordingHid() override { close(); }

    void received(const uint8_t* data, int length) override
    {
        std::lock_guard<std::mutex> lock(mLock);
        // The length is passed on because reports may hold zero bytes, at which a plain C string
        // would end.
        mReceived.emplace_back(reinterpret_cast<const char*>(data), static_cast<size_t>(length));
    }
    void transmitted(const uint8_t* data, int length) override
    {
        std::lock_guard<std::mutex> lock(mLock);
        mTransmitted.emplace_back(reinterpret_cast<const char*>(data), static_cast<size_t>(length));
    }
    void error(int code) override
    {
        std::lock_guard<std::mutex> lock(mLock);
        mErrors.push_back(code);
    }

    // Takes the field by reference so that it is read only once the lock is held; the returned
    // copy is made before the lock is released. Tests use it while the reader may still be adding
    // entries.
    template <typename T>
    T snapshot(const T& field)
    {
        std::lock_guard<std::mutex> lock(mLock);
        return field;
    }

    std::mutex mLock;
    std::vector<std::string> mReceived;
    std::vector<std::string> mTransmitted;
    std::vector<int> mErrors;
};

class HidCarrier : public ::testing::Test {
protected:
    HidCarrier()
        : mFolder("chid_test"), mSimulator(mFolder / "usb.sock")
    {
        // Set before a test body creates its carrier. The environment belongs to the whole
        // process, so the carrier finds this fixture's folder and socket without being handed
        // them.
        setenv("HARVOX_RUN_DIR", (mFolder / "run").c_str(), 1);
        setenv("HARVOX_USB_BACKEND", ("sim:" + mFolder / "usb.sock").c_str(), 1);
        mSimulator.addPad(pad(kComposite, 0x00A5, "sim:C0001:0", true));
        mSimulator.addPad(pad(kSingle, 0x00A2, "sim:S0002:0", false));
        mSimulator.withPad("sim:C0001:0", [](UsbSimulatorFixture::Pad& p) {
            // What the pad answers to feature report 0x15: the report id, then three data bytes.
            // The length is given explicitly, as in the other binary literals here.
            p.features[0x15] = std::string("\x15\x01\x02\x03", 4);
            return 0;
        });
    }
    // A later test in this process would otherwise be pointed at a socket whose simulator has
    // gone.
    ~HidCarrier() override { unsetenv("HARVOX_USB_BACKEND"); }

    static UsbInterface pad(const char* identifier, uint16_t product, const char* path, bool bulk)
    {
        UsbInterface listing;
        listing.identifier = identifier;
        listing.vendorId = kWacom;
        listing.productId = product;
        listing.interfacePath = path;
        listing.bulk = bulk;
        return listing;
    }

    // The order of these two matters: the simulator's socket path is built from the folder, and on
    // the way out the simulator ends before the folder does.
    TemporaryFolder mFolder;
    UsbSimulatorFixture mSimulator;
};

TEST_F(HidCarrier, CompositePadOpensWithBulkSingleInterfaceWithout)
{
    RecordingHid composite(kWacom, 0x00A5, kComposite);
    ASSERT_TRUE(composite.open());
    EXPECT_TRUE(composite.hasBulkTransfer());
    std::string text;
    EXPECT_EQ(0, composite.getDevicePath(text));
    EXPECT_EQ(kComposite, text);
    // The length of "sim:C0001:0", without a terminator.
    EXPECT_EQ(11, composite.getInterfacePath(text));
    EXPECT_EQ("sim:C0001:0", text);

    RecordingHid single(kWacom, 0, kSingle);  // product 0: any pad of the vendor
    ASSERT_TRUE(single.open());
    EXPECT_FALSE(single.hasBulkTransfer());
    single.close();
    // After close() these answers come from the null checks in CHid, not from the pad.
    EXPECT_FALSE(single.hasBulkTransfer());
    EXPECT_EQ(-1, single.getDevicePath(text));
    EXPECT_EQ(-1, single.getInterfacePath(text));
}

TEST_F(HidCarrier, OnlyTheRightPadOpens)
{
    struct Case {
        int vendor;
        int product;
        const char* identifier;
    } const refused[] = {
        {0x0403, 0x00A5, kComposite},  // another vendor
        {kWacom, 0x00A2, kComposite},  // another product, one was given
        {kWacom, 0x00A5, ""},          // no identifier
        {kWacom, 0x00A5, nullptr},
        {kWacom, 0x00A5, "USB\\VID_056A&PID_00A5\\MISSING"},
    };
    // Each row has its own carrier, so no refusal depends on the one before. The null row becomes
    // an empty identifier in the CHid constructor and so asks the same as the "" row.
    for (const Case& c : refused) {
        RecordingHid hid(c.vendor, c.product, c.identifier);
        EXPECT_FALSE(hid.open()) << (c.identifier != nullptr ? c.identifier : "null");
    }
    // A refused open leaves the pad free.
    RecordingHid right(kWacom, 0x00A5, "usb\\vid_056a&pid_00a5\\c0001");  // identifiers ignore case
    EXPECT_TRUE(right.open());
}

TEST_F(HidCarrier, FeatureReportsAndTheirFailures)
{
    RecordingHid hid(kWacom, 0x00A5, kComposite);
    uint8_t report[4] = {0x15};
    // The call returns before anything touches the buffer, so 0x15 is still in place for the next
    // request.
    EXPECT_EQ(-28, hid.getFeature(report, sizeof report));  // not open
    ASSERT_TRUE(hid.open());
    EXPECT_EQ(4, hid.getFeature(report, sizeof report));
    EXPECT_EQ(std::string("\x15\x01\x02\x03", 4), std::string(reinterpret_cast<char*>(report), 4));
    uint8_t unknown[8] = {0x77};
    // A report the pad does not have gives the same code as a missing pad, so -28 alone does not
    // prove an unplug.
    EXPECT_EQ(-28, hid.getFeature(unknown, sizeof unknown));
    const uint8_t set[3] = {0x20, 0xAA, 0x55};
    // The length counts the report id: 0x20 and two data bytes make 3.
    EXPECT_EQ(3, hid.setFeature(set, sizeof set));
    EXPECT_EQ(1u, mSimulator.withPad("sim:C0001:0", [](UsbSimulatorFixture::Pad& p) { return p.setFeatures.size(); }));
    EXPECT_EQ(0, hid.transmit(set, 0));

    // The carrier stays open here, so these failures come from the transfers and not from the null
    // checks. A failed bulk write gives -1, where feature reports give -28.
    mSimulator.unplug("sim:C0001:0");
    EXPECT_EQ(-28, hid.getFeature(report, sizeof report));
    EXPECT_EQ(-28, hid.setFeature(set, sizeof set));
    EXPECT_EQ(-1, hid.transmit(set, sizeof set));
}

TEST_F(HidCarrier, WithoutBulkDataLeavesAsOutputReportsInOrder)
{
    RecordingHid hid(kWacom, 0x00A2, kSingle);
    ASSERT_TRUE(hid.open());
    std::string data(150, '\0');
    // The values run from 0 to 149 without repeating, so a lost, doubled or swapped piece shows up
    // in the comparison.
    for (size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<char>(i);
    }
    // The result says that 150 bytes were queued, not that they have left; hence the wait on the
    // simulator that follows.
    EXPECT_EQ(150, hid.transmit(reinterpret_cast<const uint8_t*>(data.data()), 150));
    ASSERT_TRUE(mSimulator.waitFor("sim:S0002:0", [](UsbSimulatorFixture::Pad& p) { return p.outputs.size() >= 3; }));
    const std::vector<std::string> outputs =
        mSimulator.withPad("sim:S0002:0", [](UsbSimulatorFixture::Pad& p) { return p.outputs; });
    ASSERT_EQ(3u, outputs.size());
    EXPECT_EQ(data.substr(0, 64), outputs[0]);
    EXPECT_EQ(data.substr(64, 64), outputs[1]);
    // 150 bytes split into 64 + 64 + 22, and the last report keeps its 22 bytes without padding.
    EXPECT_EQ(data.substr(128), outputs[2]);
    // The simulator can have a report before the carrier has announced it through transmitted(),
    // so this side needs a wait of its own.
    ASSERT_TRUE(waitUntil([&] { return hid.snapshot(hid.mTransmitted).size() == 3; }));
    EXPECT_EQ(outputs, hid.snapshot(hid.mTransmitted));

    // The queue starts again from its beginning once it drained.
    EXPECT_EQ(10, hid.transmit(reinterpret_cast<const uint8_t*>(data.data()), 10));
    ASSERT_TRUE(mSimulator.waitFor("sim:S0002:0", [](UsbSimulatorFixture::Pad& p) { return p.outputs.size() == 4; }));
    EXPECT_EQ(data.substr(0, 10),
              mSimulator.withPad("sim:S0002:0", [](UsbSimulatorFixture::Pad& p) { return p.outputs.back(); }));
}

TEST_F(HidCarrier, BulkDataReachesTheEndpointUnchanged)
{
    RecordingHid hid(kWacom, 0x00A5, kComposite);
    ASSERT_TRUE(hid.open());
    std::string image(100000, '\0');
    for (size_t i = 0; i < image.size(); ++i) {
        // Bytes go 0, 7, 14 and so on modulo 256; as 7 is odd, the pattern repeats only after 256
        // bytes.
        image[i] = static_cast<char>(i * 7);
    }
    // The transfer is complete when transmit() returns, and transmitted() has run on this thread,
    // so nothing has to be waited for below.
    EXPECT_EQ(100000, hid.transmit(reinterpret_cast<const uint8_t*>(image.data()), 100000));
    EXPECT_EQ(std::vector<std::string>{image},
              mSimulator.withPad("sim:C0001:0", [](UsbSimulatorFixture::Pad& p) { return p.bulks; }));
    EXPECT_EQ(std::vector<std::string>{image}, hid.snapshot(hid.mTransmitted));

    // A failed transfer resets the pipe and gives -1; the next one goes out.
    mSimulator.withPad("sim:C0001:0", [](UsbSimulatorFixture::Pad& p) { return p.failBulks = 1; });
    EXPECT_EQ(-1, hid.transmit(reinterpret_cast<const uint8_t*>("abc"), 3));
    EXPECT_EQ(1, mSimulator.withPad("sim:C0001:0", [](UsbSimulatorFixture::Pad& p) { return p.pipeResets; }));
    EXPECT_EQ(3, hid.transmit(reinterpret_cast<const uint8_t*>("abc"), 3));
    // The image and the second "abc" make two; the failed transfer is not among them.
    EXPECT_EQ(2u, mSimulator.withPad("sim:C0001:0", [](UsbSimulatorFixture::Pad& p) { return p.bulks.size(); }));
}

TEST_F(HidCarrier, InputReportsArriveInOrder)
{
    RecordingHid hid(kWacom, 0x00A5, kComposite);
    ASSERT_TRUE(hid.open());
    // Waits until the reader has its input channel before reports are pushed; the test does not
    // take the return of open() as proof of that.
    ASSERT_TRUE(mSimulator.waitFor("sim:C0001:0",
                                   [](UsbSimulatorFixture::Pad& p) { return p.inputChannels.size() == 1; }));
    std::vector<std::string> reports;
    for (int i = 0; i < 300; ++i) {
        // Bytes 1 to 9 hold the count modulo 256, so report 256 equals report 0. Neighbours still
        // differ, which is what shows a change of order.
        std::string report(10, static_cast<char>(i));
        report[0] = 0x10;
        reports.push_back(report);
        mSimulator.pushInput("sim:C0001:0", report);
    }
    ASSERT_TRUE(waitUntil([&] { return hid.snapshot(hid.mReceived).size() == reports.size(); }));
    EXPECT_EQ(reports, hid.snapshot(hid.mReceived));
}

TEST_F(HidCarrier, TraceFlagsDumpWhatPasses)
{
    utility_test::LogCapture log;
    RecordingHid hid(kWacom, 0x00A5, kComposite);
    ASSERT_TRUE(hid.open());
    ASSERT_TRUE(mSimulator.waitFor("sim:C0001:0",
                                   [](UsbSimulatorFixture::Pad& p) { return p.inputChannels.size() == 1; }));
    mSimulator.pushInput("sim:C0001:0", std::string("\x10\x01\xfe", 3));  // not traced
    // The first report must be through before the flags are set, or it could be dumped as well and
    // the check for its absence would fail.
    ASSERT_TRUE(waitUntil([&] { return hid.snapshot(hid.mReceived).size() == 1; }));
    hid.setTraceFlags(CHid::TRACE_RECEIVED | CHid::TRACE_TRANSMITTED);
    mSimulator.pushInput("sim:C0001:0", std::string("\x10\x02\xff", 3));
    // sendEvent writes the dump before it calls received(), so once the second report is recorded
    // its line is in the log.
    ASSERT_TRUE(waitUntil([&] { return hid.snapshot(hid.mReceived).size() == 2; }));
    // This pad writes by bulk on the calling thread, so the dump of these four bytes is also
    // written before the log is read.
    EXPECT_EQ(4, hid.transmit(reinterpret_cast<const uint8_t*>("\x01\x02\x03\x04"), 4));
    const std::string text = log.text();
    EXPECT_EQ(std::string::npos, text.find("10 01 fe"));
    // The carriers' dumps are written at level 4.
    const std::vector<std::string> lines = log.messages();
    const auto logged = [&lines](const char* line) {
        return std::find(lines.begin(), lines.end(), std::string(line)) != lines.end();
    };
    EXPECT_TRUE(logged("4 CHid::sendEvent(RECEIVE_MSG) - 3 bytes:  10 02 ff\n"));
    EXPECT_TRUE(logged("4 CHid::sendEvent(TRANSMIT_MSG) - 4 bytes:  01 02 03 04\n"));
}

// Counts the processor time of all threads in the process, so a reader that spins is seen although
// the test thread sleeps.
double processCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

TEST_F(HidCarrier, UnplugReportsOnceAndGoesQuiet)
{
    RecordingHid hid(kWacom, 0x00A5, kComposite);
    ASSERT_TRUE(hid.open());
    ASSERT_TRUE(mSimulator.waitFor("sim:C0001:0",
                                   [](UsbSimulatorFixture::Pad& p) { return p.inputChannels.size() == 1; }));
    mSimulator.unplug("sim:C0001:0");
    ASSERT_TRUE(waitUntil([&] { return !hid.snapshot(hid.mErrors).empty(); }));
    const double cpuBefore = processCpuSeconds();
    // A reader looping on the dead channel would use close to a full second of processor time
    // here; the limit of 0.05 leaves room for the simulator and ordinary wake-ups.
    sleep(1);
    const double cpuUsed = processCpuSeconds() - cpuBefore;
    EXPECT_LT(cpuUsed, 0.05);
    // Checked after the pause, so an error repeated during that second would fail the test too.
    EXPECT_EQ(std::vector<int>{-28}, hid.snapshot(hid.mErrors));
    // Pausing, resuming and closing an unplugged pad end promptly.
    EXPECT_EQ(0, hid.setThreadState(CHid::eThreadPause));
    EXPECT_EQ(0, hid.setThreadState(CHid::eThreadResume));
    const auto start = std::chrono::steady_clock::now();
    hid.close();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    EXPECT_EQ(std::vector<int>{-28}, hid.snapshot(hid.mErrors));
    EXPECT_FALSE(hid.open());  // it is no longer listed
}

// The second process is this program run again, alone: a fork of this one
// would hold, with no thread left to release them, the locks that the
// simulator's threads held at that moment (the allocator's among them).
// Its one test opens the first's pad and expects what the variable says:
// "busy" (refused after about the 100 ms wait) or "opens".
constexpr const char* kSecondProcessVariable = "HARVOX_CHID_SECOND_PROCESS";

// Passes on a copy of this environment, so the second process gets the same run folder and
// simulator socket; the added variable tells it which outcome to expect.
ChildOutcome runSecondProcess(const std::string& expected)
{
    std::vector<std::string> environment;
    for (char** variable = environ; *variable != nullptr; ++variable) {
        environment.emplace_back(*variable);
    }
    environment.push_back(std::string(kSecondProcessVariable) + "=" + expected);
    ChildOptions options;
    options.environment = environment;
    // On Linux /proc/self/exe names the running program, and the filter keeps the new process to
    // the one test meant for it.
    ChildProgram second({"/proc/self/exe", "--gtest_filter=HidCarrierSecondProcess.*"}, options);
    return second.finish();
}

// The exit code is not enough: a run whose test was skipped, or whose filter matched nothing, also
// ends with 0. The summary line shows that one test really passed.
bool passedItsTest(const ChildOutcome& outcome)
{
    return outcome.exitCode == 0 && outcome.out.find("[  PASSED  ] 1 test.") != std::string::npos;
}

TEST_F(HidCarrier, ASecondProcessFindsThePadBusyUntilTheFirstCloses)
{
    // Stays open through the whole first run of the second process, and is closed before the next
    // run starts.
    RecordingHid first(kWacom, 0x00A5, kComposite);
    ASSERT_TRUE(first.open());
    const ChildOutcome busy = runSecondProcess("busy");
    EXPECT_TRUE(passedItsTest(busy)) << busy.out << busy.err;
    first.close();
    const ChildOutcome opens = runSecondProcess("opens");
    EXPECT_TRUE(passedItsTest(opens)) << opens.out << opens.err;
}

TEST(HidCarrierSecondProcess, OpensThePadOfTheFirstOrFindsItBusy)
{
    const char* expected = getenv(kSecondProcessVariable);
    // In an ordinary run of the whole program the variable is missing and there is no first
    // process to compete with.
    if (expected == nullptr) {
        GTEST_SKIP() << "runs only as the second process of HidCarrier.ASecondProcessFindsThePadBusyUntilTheFirstCloses";
    }
    RecordingHid second(kWacom, 0x00A5, kComposite);
    const auto start = std::chrono::steady_clock::now();
    const bool opened = second.open();
    const auto tookMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    // Only a refusal has a waiting time to check, so the timing limits are left out when the pad
    // is free.
    if (std::string(expected) == "opens") {
        EXPECT_TRUE(opened);
        return;
    }
    EXPECT_FALSE(opened);
    // The lower limit shows that the carrier waited for the pad before giving up, with some slack
    // under 100 ms; the upper one allows for a slow machine.
    EXPECT_GE(tookMs, 80);
    EXPECT_LE(tookMs, 2000);
}

TEST_F(HidCarrier, EnumerationListsEachPadOnce)
{
    mSimulator.addPad(pad("USB\\VID_056A&PID_00A5\\C0003", 0x00A5, "sim:C0003:0", true), true);
    std::vector<HidDeviceEntry> entries{HidDeviceEntry(kWacom, 0x00A5), HidDeviceEntry(kWacom, 0x00A2),
                                        HidDeviceEntry(kWacom, 0x00A8)};
    // No pad with product 0x00A8 is attached, so this list must come back empty, and the old entry
    // shows that findDevices clears it first.
    entries[2].identifiers.push_back("stale");
    CHid::findDevices(entries);
    EXPECT_EQ("vid_056a&pid_00a5", entries[0].matchText);
    // The comparison fixes the order as well: the pads come in the order in which they were added.
    EXPECT_EQ((std::vector<std::string>{kComposite, "USB\\VID_056A&PID_00A5\\C0003"}), entries[0].identifiers);
    EXPECT_EQ(std::vector<std::string>{kSingle}, entries[1].identifiers);
    EXPECT_TRUE(entries[2].identifiers.empty());

    std::vector<std::string> identifiers;
    CHid::findDevices(kWacom, 0x00A2, identifiers);
    EXPECT_EQ(std::vector<std::string>{kSingle}, identifiers);
}

TEST(HidCarrierBackend, WithoutABackendNothingOpens)
{
    setenv("HARVOX_USB_BACKEND", "bogus", 1);
    // A plain CHid is enough, as no callback is looked at and open() is expected to fail.
    CHid hid(kWacom, 0x00A5, kComposite);
    EXPECT_FALSE(hid.open());
    std::vector<std::string> identifiers;
    CHid::findDevices(kWacom, 0x00A5, identifiers);
    EXPECT_TRUE(identifiers.empty());
    unsetenv("HARVOX_USB_BACKEND");
}

}  // namespace

namespace {

// Against a real pad, when HARVOX_TEST_USB_PAD names its identifier (the
// hidraw and libusb backend; the user needs access to its device nodes).
TEST(HidCarrierRealPad, OpensTheNamedPad)
{
    const char* identifier = getenv("HARVOX_TEST_USB_PAD");
    // A variable that is set but empty counts as not set.
    if (identifier == nullptr || *identifier == '\0') {
        GTEST_SKIP() << "HARVOX_TEST_USB_PAD names no pad";
    }
    TemporaryFolder folder("chid_real_pad");
    setenv("HARVOX_RUN_DIR", (folder / "run").c_str(), 1);
    unsetenv("HARVOX_USB_BACKEND");
    // Product 0 accepts any model, so only the identifier has to be given.
    RecordingHid hid(kWacom, 0, identifier);
    ASSERT_TRUE(hid.open());
    std::string path;
    // One check covers both error codes, -1 for not open and -5 for no recorded path.
    EXPECT_GT(hid.getInterfacePath(path), 0);
    EXPECT_EQ(0u, path.find("/dev/hidraw"));
}

}  // namespace
