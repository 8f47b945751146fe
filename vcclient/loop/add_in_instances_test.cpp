// One Remote Desktop client process with two connections (as a client that
// keeps several sessions in one process does): the plug-in is loaded through
// the extended entry once for each, and each connection reaches a pad
// simulator of its own.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <memory>

#include "vcclient/loop/testing/loop_support.h"
#include "vcclient/testing/channel_host.h"

namespace zerr::testing {
namespace {

const Bytes kStart = {0x00, 0x01};
const Bytes kStarted = {0x00, 0x01, 0x01};
const Bytes kStatus = {0x00, 0x03};
const Bytes kPadInfo = {0x01, 0x08};  // GET FEATURE of the pad's name

// The host's written packets that begin with the bytes.
size_t writtenStartingWith(ChannelHost& host, const Bytes& head)
{
    const std::vector<Bytes> written = host.written();
    return static_cast<size_t>(std::count_if(written.begin(), written.end(), [&](const Bytes& packet) {
        return packet.size() >= head.size() && std::equal(head.begin(), head.end(), packet.begin());
    }));
}

// Starts access on the host's connection with the pad simulator on the
// socket: the answer, then a status that says the pad is ready.
void startAccess(ChannelHost& host, const std::string& socket)
{
    setenv("HARVOX_USB_BACKEND", ("sim:" + socket).c_str(), 1);
    host.deliver(kStart);
    ASSERT_TRUE(host.waitForWrite([](const Bytes& packet) { return packet == kStarted; }));
    host.deliver(kStatus);
    ASSERT_TRUE(host.waitForWrite([](const Bytes& packet) { return packet.size() == 16 && packet.back() == 1; }));
}

TEST(AddInInstances, EachConnectionHasItsOwnChannelAndTheFirstOutlivesTheSecond)
{
    harvox::testing::TemporaryFolder second{"zerr64-second"};
    harvox::testing::TemporaryFolder first{"zerr64-first"};
    const std::unique_ptr<PadsimProcess> secondPad = startLoopPad(second, "second");
    const std::unique_ptr<PadsimProcess> firstPad = startLoopPad(first, "first");
    ASSERT_NE(secondPad, nullptr);
    ASSERT_NE(firstPad, nullptr);

    ChannelHost one(ZERR64_PADSIM_MODULE, 1);
    ASSERT_EQ(one.entry(), 1);
    one.connect();
    auto two = std::make_unique<ChannelHost>(ZERR64_PADSIM_MODULE, 2);
    ASSERT_EQ(two->entry(), 1);
    two->connect();
    ASSERT_TRUE(one.extended());

    startAccess(one, first / "usb.sock");
    startAccess(*two, second / "usb.sock");
    one.deliver(kPadInfo);
    two->deliver(kPadInfo);
    two->deliver(kPadInfo);
    ASSERT_TRUE(one.waitForWrite([](const Bytes& packet) { return packet.size() > 2 && packet[0] == 0x01; }));
    ASSERT_TRUE(harvox::testing::waitUntil([&] { return writtenStartingWith(*two, kPadInfo) == 2; }));
    EXPECT_EQ(writtenStartingWith(one, kPadInfo), 1u);
    // Each pad was asked by its own connection only.
    EXPECT_EQ(writtenStartingWith(one, kStarted), 1u);
    EXPECT_EQ(writtenStartingWith(*two, kStarted), 1u);

    // The second connection ends; the first goes on with its pad.
    two->disconnect();
    two.reset();
    one.deliver(kPadInfo);
    EXPECT_TRUE(harvox::testing::waitUntil([&] { return writtenStartingWith(one, kPadInfo) == 2; }));
    one.deliver(kStatus);
    EXPECT_TRUE(harvox::testing::waitUntil([&] {
        const std::vector<Bytes> written = one.written();
        return written.back().size() == 16 && written.back().back() == 1;
    }));
    unsetenv("HARVOX_USB_BACKEND");
}

}  // namespace
}  // namespace zerr::testing
