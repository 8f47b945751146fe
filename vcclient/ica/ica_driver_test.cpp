// The ICA virtual driver in a fake ICA client: opening and its failures, the
// client-to-host record, the queued and high-performance sends, the polls,
// the write hook into the channel endpoint, and the send queue's bounds.
#include <algorithm>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "vcclient/ica/ica_driver.h"
#include "vcclient/ica/ica_trace.h"
#include "vcclient/ica/testing/ica_fake_host.h"
#include "vcclient/testing/fake_pad_backend.h"
#include "vcclient/testing/trace_capture.h"

// Declared here because ica_driver.h does not declare it; the C linkage must match the definition.
extern "C" int32_t Load(VDPROCEDURES* table);

namespace zerr {

namespace {
// At namespace scope because createHidPadBackend, which the driver calls without arguments, has to
// reach the pad of the running test.
std::shared_ptr<testing::FakePad> gPad;
}  // namespace

// The pad the endpoints of this test program reach.
std::unique_ptr<HidPadBackend> createHidPadBackend() { return std::make_unique<testing::FakePadBackend>(gPad); }

namespace {

using testing::FakeIcaHost;
using Bytes = std::vector<uint8_t>;

// The smallest exchange with the endpoint: it needs no pad, so an answer shows that an endpoint
// exists and none shows that it does not.
const Bytes kStatusRequest = {0x00, 0x03};
// STATUS answered while access is not started.
const Bytes kStatusAnswer = {0x00, 0x03, 0x00, 0x07, 0x00, '3', '.', '2', '.', '0', '.', '0', 0x01, 0x01, 0x00, 0x00};

// Joins a fake client, a fake pad and a trace capture for each test. The driver's own state is
// process-wide and carries over between tests, so a test relies on its opening to end the old
// endpoint and clear the queue.
class IcaDriver : public ::testing::Test {
protected:
    IcaDriver()
    {
        gPad = std::make_shared<testing::FakePad>();
        newHost();
    }
    ~IcaDriver() override
    {
        mHost.reset();
        gPad.reset();
    }

    FakeIcaHost& host() { return *mHost; }
    // A new client whose INI section keeps the trace at level 5.
    void newHost()
    {
        // The old host goes first, so that two hosts never share the one driver.
        mHost.reset();
        mHost = std::make_unique<FakeIcaHost>(Load);
        host().ini["TraceLevel"] = 5;
    }
    // Opens with the high-performance send on or off.
    void open(bool hpc)
    {
        host().ini["HPC"] = hpc ? 1 : 0;
        // A fatal failure in a helper ends only the helper; the test itself would go on with a
        // driver that is not open.
        ASSERT_EQ(host().open(), CLIENT_STATUS_SUCCESS);
    }
    // Calls the driver directly, as the endpoint's write() does, so a test can queue packets
    // without a pad.
    static void send(const Bytes& packet)
    {
        ASSERT_TRUE(sendPacket(packet.data(), static_cast<uint32_t>(packet.size())));
    }
    // Only the bytes, in the order the client took them, whichever of its two functions received
    // them.
    std::vector<Bytes> sentData()
    {
        std::vector<Bytes> data;
        for (const FakeIcaHost::Sent& sent : host().sent()) {
            data.push_back(sent.data);
        }
        return data;
    }

    testing::TraceCapture mTrace{5};
    std::unique_ptr<FakeIcaHost> mHost;
};

TEST_F(IcaDriver, LoadFillsTheProcedureTable)
{
    EXPECT_EQ(host().loadResult(), CLIENT_STATUS_SUCCESS);
    for (PDRIVERPROCEDURE procedure : host().table().procedures) {
        EXPECT_NE(procedure, nullptr);
    }
    EXPECT_EQ(host().table().procedures[VDxOPEN], &DriverOpen);
    EXPECT_EQ(host().table().procedures[VDxPOLL], &DriverPoll);
    EXPECT_EQ(host().table().procedures[VDxGETLASTERROR], &DriverGetLastError);
    // A null table is refused with an error code.
    EXPECT_NE(Load(nullptr), CLIENT_STATUS_SUCCESS);
}

TEST_F(IcaDriver, OpenRegistersTheChannelAndReadsTheIniSection)
{
    // Level 0 before the opening, so that the level 3 checked below can come only from the INI
    // section, and the entry line must appear whatever the level.
    setTraceLevel(0);
    host().ini["TraceLevel"] = 3;
    uint16_t size = 0;
    ASSERT_EQ(host().open(&size), CLIENT_STATUS_SUCCESS);
    EXPECT_EQ(size, 24);
    EXPECT_EQ(traceLevel(), 3);
    EXPECT_EQ(mTrace.count("DriverOpen entered"), 1u);  // before the level was read
    EXPECT_EQ(host().vd().channelMask, 1u << 5);
    EXPECT_TRUE(host().hookSet());
    // "HPC" defaults to 1 and the client offers the send: properties set.
    ASSERT_NE(host().hpcProperties(), nullptr);
    EXPECT_EQ(host().hpcProperties()->version, 1);
    EXPECT_EQ(host().hpcProperties()->vdOptions, 1u);
    EXPECT_EQ(host().hpcProperties()->pWdData, mHost.get());
    EXPECT_EQ(mTrace.count("is HPC"), 1u);
}

TEST_F(IcaDriver, WithoutTheClientsSendVersionHpcStaysOff)
{
    // Version 0 alone turns the fast send off, although the INI default asks for it; the opening
    // still succeeds.
    host().sendVersion = 0;
    ASSERT_EQ(host().open(), CLIENT_STATUS_SUCCESS);
    EXPECT_EQ(host().hpcProperties(), nullptr);
    EXPECT_EQ(mTrace.count("is not HPC"), 1u);
}

TEST_F(IcaDriver, AFailedStepOfOpeningReturnsTheClientsCodeAndLeavesNoEndpoint)
{
    // One failure for each of the four calls to the client, in their order. HPC is not set here,
    // so its default of 1 carries the opening as far as the fourth call.
    const struct {
        uint32_t informationClass;
        int32_t code;
        const char* line;
    } cases[] = {
        {WD_CLASS_OPEN_VIRTUAL_CHANNEL, 1101, "could not open KVRvc1, rc=1101"},
        {WD_CLASS_VIRTUAL_WRITE_HOOK, 1102, "Could not register write hook; rc=1102"},
        {WD_CLASS_VIRTUAL_WRITE_HOOK_EX, 1103, "WdVirtualWriteHookEx failed, rc=1103"},
        {WD_CLASS_HPC_PROPERTIES, 1104, "WDSET_HPC_PROPERTIES failed, rc=1104"},
    };
    for (const auto& c : cases) {
        // A new host for each case, as a failure set for an earlier step would end the later
        // openings too soon.
        newHost();
        mTrace.clear();
        host().failures[c.informationClass] = c.code;
        EXPECT_EQ(host().open(), c.code) << c.informationClass;
        EXPECT_EQ(mTrace.count(c.line), 1u) << c.informationClass;
        // No endpoint: a STATUS request is not answered.
        uint8_t status[2] = {0x00, 0x03};
        // The hook is called directly, because the client can deliver data even when the opening
        // did not complete.
        EXPECT_EQ(receivedData(nullptr, 5, status, 2), CLIENT_STATUS_SUCCESS);
        EXPECT_EQ(host().poll(), CLIENT_STATUS_NO_DATA) << c.informationClass;
        EXPECT_EQ(host().sendAttempts(), 0u) << c.informationClass;
    }
}

TEST_F(IcaDriver, DriverInfoAsksForFiftyTwoBytesThenWritesTheRecord)
{
    // The driver reports one byte less, so this gives a packet size of 1000, which is E8 03 00 00
    // in the record below.
    host().maximumWriteSize = 1001;
    open(true);

    uint8_t record[64];
    // The filler shows which bytes the driver writes: all 64 must still be 0xAA after the refused
    // call.
    std::fill(std::begin(record), std::end(record), 0xAA);
    VDINFO info{record, 40};
    uint16_t size = 0;
    EXPECT_EQ(host().call(VDxINFO, &info, &size), CLIENT_ERROR_BUFFER_TOO_SMALL);
    EXPECT_EQ(info.byteCount, 52);
    EXPECT_EQ(size, 8);
    EXPECT_TRUE(std::all_of(std::begin(record), std::end(record), [](uint8_t b) { return b == 0xAA; }));

    info.byteCount = 52;
    size = 0;
    ASSERT_EQ(host().call(VDxINFO, &info, &size), CLIENT_STATUS_SUCCESS);
    EXPECT_EQ(info.byteCount, 52);
    EXPECT_EQ(size, 8);
    uint8_t expected[64];
    // Starting from the same filler also checks the gaps: offset 2, offsets 42 to 47 and the 12
    // bytes behind the record must stay untouched.
    std::fill(std::begin(expected), std::end(expected), 0xAA);
    const struct {
        size_t offset;
        Bytes bytes;
    } fields[] = {
        {0, {52, 0}},                    // byte count
        {3, {3, 1, 1}},                  // virtual driver, version 1.1
        {19, {'I', 'C', 'A', 0}},        // host module name
        {36, {0x20, 0, 0, 0}},           // channel mask of channel 5
        {40, {0, 0}},
        {48, {0xE8, 0x03, 0, 0}},        // packet size 1000
    };
    for (const auto& field : fields) {
        std::copy(field.bytes.begin(), field.bytes.end(), expected + field.offset);
    }
    EXPECT_EQ(Bytes(record, record + 64), Bytes(expected, expected + 64));
}

TEST_F(IcaDriver, TheSmallProceduresAnswerAsTheClientExpects)
{
    open(false);
    uint16_t size = 0;
    WDINFORMATION information{};
    EXPECT_EQ(host().call(VDxQUERYINFORMATION, &information, &size), CLIENT_STATUS_SUCCESS);
    EXPECT_EQ(size, 16);
    EXPECT_EQ(host().call(VDxSETINFORMATION, &information, &size), CLIENT_STATUS_SUCCESS);

    // The error code comes from the client's VD record, not from the driver's own state.
    host().vd().lastError = 1234;
    VDLASTERROR lastError;
    // Filled with letters so that the terminator can come only from the driver, which has no text
    // to give.
    std::fill(std::begin(lastError.message), std::end(lastError.message), 'x');
    EXPECT_EQ(host().call(VDxGETLASTERROR, &lastError, &size), CLIENT_STATUS_SUCCESS);
    EXPECT_EQ(lastError.error, 1234);
    EXPECT_EQ(lastError.message[0], '\0');
}

TEST_F(IcaDriver, WithoutHpcEveryPacketLeavesThroughPollAsOneSection)
{
    open(false);
    EXPECT_EQ(host().poll(), CLIENT_STATUS_NO_DATA);  // empty: at once
    EXPECT_EQ(host().hpcProperties(), nullptr);

    // Channel data reaches the endpoint; its answer waits for the poll.
    EXPECT_EQ(host().deliver(kStatusRequest), CLIENT_STATUS_SUCCESS);
    send({0x03, 0x01, 0x02});
    // Without the fast send nothing reaches the client before a poll, neither the endpoint's
    // answer nor the packet sent directly.
    EXPECT_EQ(host().sendAttempts(), 0u);

    // The first attempt is refused, so the first poll ends with both packets still queued; the
    // second poll sends both and then finds the queue empty.
    host().scriptQueuedWrites({CLIENT_ERROR_NO_OUTBUF});
    EXPECT_EQ(host().poll(), CLIENT_STATUS_TRY_AGAIN);  // stays first in the queue
    EXPECT_EQ(host().poll(), CLIENT_STATUS_NO_DATA);
    const std::vector<FakeIcaHost::Sent> sent = host().sent();
    ASSERT_EQ(sent.size(), 2u);
    for (const FakeIcaHost::Sent& packet : sent) {
        EXPECT_TRUE(packet.queued);
        EXPECT_EQ(packet.sections, 1);
    }
    EXPECT_EQ(sent[0].data, kStatusAnswer);
    EXPECT_EQ(sent[1].data, (Bytes{0x03, 0x01, 0x02}));
}

TEST_F(IcaDriver, WithHpcARefusedSendQueuesAndLaterPacketsFollowInOrder)
{
    open(true);
    send({1});  // sent at once
    // One refusal is scripted, and packet 2 uses it up. Packets 3 and 4 would be accepted, but
    // must not be tried while 2 waits.
    host().scriptSends({CLIENT_ERROR_NO_OUTBUF});
    send({2});  // refused: queued
    send({3});  // behind it, not tried
    send({4});
    EXPECT_EQ(sentData(), (std::vector<Bytes>{{1}}));
    // Packets 1 and 2 only: the ones behind a waiting packet cost no call to the client.
    EXPECT_EQ(host().sendAttempts(), 2u);

    // Busy answers of the send become "try again"; other codes pass unchanged.
    host().scriptSends({CLIENT_ERROR_SEND_QUEUE_FULL, CLIENT_ERROR_NO_OUTBUF, 7});
    EXPECT_EQ(host().poll(), CLIENT_STATUS_TRY_AGAIN);
    EXPECT_EQ(host().poll(), CLIENT_STATUS_TRY_AGAIN);
    // All three refusals hit packet 2. An unknown code ends the poll like a busy one and loses
    // nothing.
    EXPECT_EQ(host().poll(), 7);
    EXPECT_EQ(sentData(), (std::vector<Bytes>{{1}}));

    // One poll sends 2, 3 and 4, as the scripted refusals are used up.
    EXPECT_EQ(host().poll(), CLIENT_STATUS_NO_DATA);
    EXPECT_EQ(sentData(), (std::vector<Bytes>{{1}, {2}, {3}, {4}}));
    for (const FakeIcaHost::Sent& sent : host().sent()) {
        EXPECT_FALSE(sent.queued);
    }
    // The queue is empty again: the next packet goes at once.
    send({5});
    EXPECT_EQ(sentData().back(), Bytes{5});
}

TEST_F(IcaDriver, PacketsLeftInTheQueueDoNotReachTheNextConnection)
{
    open(false);
    send({0x03, 0x01});
    EXPECT_EQ(host().close(), CLIENT_STATUS_SUCCESS);
    open(false);
    // The host would accept a packet here, so "no data" shows that the queue was really emptied by
    // the close.
    EXPECT_EQ(host().poll(), CLIENT_STATUS_NO_DATA);

    // Opened again without a close in between: the old queue goes too.
    send({0x03, 0x02});
    open(false);
    EXPECT_EQ(host().poll(), CLIENT_STATUS_NO_DATA);
    EXPECT_TRUE(host().sent().empty());
}

TEST_F(IcaDriver, TheSendQueueHoldsAtMostSixteenMebibytes)
{
    open(false);
    const Bytes big(UINT16_MAX, 0x03);
    // 16777216 / 65535 gives 256 packets, or 16776960 bytes. The 256 bytes left over are too few
    // for another.
    const size_t fitting = kSendQueueLimit / big.size();
    for (size_t i = 0; i < fitting; ++i) {
        send(big);
    }
    mTrace.clear();
    EXPECT_FALSE(sendPacket(big.data(), static_cast<uint32_t>(big.size())));
    EXPECT_EQ(mTrace.count("send queue full (" + std::to_string(fitting * big.size()) + " bytes), packet dropped"),
              1u);

    // Draining makes room again; the client takes one packet a poll.
    host().scriptQueuedWrites({0, CLIENT_ERROR_NO_OUTBUF});
    EXPECT_EQ(host().poll(), CLIENT_STATUS_TRY_AGAIN);
    EXPECT_TRUE(sendPacket(big.data(), static_cast<uint32_t>(big.size())));
}

TEST_F(IcaDriver, AStartedEndpointSendsThePadsInputReportsThroughTheDriver)
{
    open(true);
    host().deliver({0x00, 0x01});  // START_ACCESS: the fake pad is found
    // Polling is repeated because the pad is found on another thread. The start must be answered
    // before a report is pushed.
    ASSERT_TRUE(host().pollUntil([&] {
        const std::vector<Bytes> sent = sentData();
        return std::find(sent.begin(), sent.end(), Bytes{0x00, 0x01, 0x01}) != sent.end();
    }));
    gPad->push({0x01, 0x80, 0x10, 0x00, 0x20, 0x00, 0x30, 0x00, 0x00, 0x00});
    EXPECT_TRUE(host().pollUntil([&] {
        const std::vector<Bytes> sent = sentData();
        // The channel packet is 0x03 followed by the first 7 bytes of the report; the last 3 of
        // the 10 pushed do not appear.
        return std::find(sent.begin(), sent.end(), Bytes{0x03, 0x01, 0x80, 0x10, 0x00, 0x20, 0x00, 0x30}) !=
               sent.end();
    }));
    EXPECT_EQ(host().close(), CLIENT_STATUS_SUCCESS);
}

// The pad thread sends while the client polls: every report arrives once and
// in order, whichever way it left.
TEST_F(IcaDriver, PadThreadSendsConcurrentWithPollsKeepTheirOrder)
{
    open(true);
    host().deliver({0x00, 0x01});
    ASSERT_TRUE(host().pollUntil([&] { return !host().sent().empty(); }));
    // The answers to the start are dropped from the record, so that only reports are counted
    // below.
    host().clearSent();

    constexpr int kReports = 500;
    std::deque<int32_t> answers;
    // Every third send is refused, so reports keep changing between the direct send and the queue.
    // 1500 answers cover 500 reports even with the repeated attempts.
    for (int i = 0; i < 3 * kReports; ++i) {
        answers.push_back(i % 3 == 0 ? CLIENT_ERROR_NO_OUTBUF : CLIENT_STATUS_SUCCESS);
    }
    host().scriptSends(answers);
    std::thread pad([] {
        for (int i = 0; i < kReports; ++i) {
            // The number is split over two bytes because 500 reports exceed one: report 300
            // carries 0x2C and 0x01.
            gPad->push({0x01, static_cast<uint8_t>(i), static_cast<uint8_t>(i >> 8), 0, 0, 0, 0});
        }
    });
    const bool all = host().pollUntil([&] { return host().sent().size() >= kReports; });
    // Joined before the fatal check, as a return with the thread still joinable would end the
    // program.
    pad.join();
    ASSERT_TRUE(all);
    const std::vector<Bytes> sent = sentData();
    // The poll stops at 500 or more, so this catches a report that was sent twice.
    ASSERT_EQ(sent.size(), static_cast<size_t>(kReports));
    for (int i = 0; i < kReports; ++i) {
        ASSERT_EQ(sent[i], (Bytes{0x03, 0x01, static_cast<uint8_t>(i), static_cast<uint8_t>(i >> 8), 0, 0, 0, 0}))
            << i;
    }
}

TEST(IcaTrace, ShortDumpsShowAtMostEightBytes)
{
    const Bytes data = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e,
                        0x0f, 0x10};
    // Eight bytes are shown in full, nine are cut and marked with dots. Level 4 prints nothing,
    // whatever the length.
    const struct {
        size_t length;
        int level;
        std::vector<std::string> lines;
    } cases[] = {
        {3, 5, {"ZERR: x: 00 01 02"}},
        {8, 5, {"ZERR: x: 00 01 02 03 04 05 06 07"}},
        {9, 5, {"ZERR: x: 00 01 02 03 04 05 06 07..."}},
        {17, 5, {"ZERR: x: 00 01 02 03 04 05 06 07..."}},
        {17, 4, {}},
        {3, 4, {}},
    };
    for (const auto& c : cases) {
        // A new capture for each case sets its level and starts with no lines.
        testing::TraceCapture capture(c.level);
        dumpBytesShort(data.data(), c.length, "x: ");
        EXPECT_EQ(capture.lines(), c.lines) << c.length << " at level " << c.level;
    }
}

}  // namespace
}  // namespace zerr
