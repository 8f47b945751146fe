// The driver object and its exports against the pad simulator over TCP:
// contexts on a window, packets, the idle screen at close, images, ink,
// acquisition start, sessions and their threads.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "paddriver/api/default_instance.h"
#include "paddriver/api/testing/tolvane_on_padsim.h"
#include "paddriver/protocol/device/wtvdevice.h"
#include "utility/testing/log_capture.h"

namespace tolvane_test {
namespace {

// Runs the driver object and its exported calls against a simulated pad in a process of its own
// and checks both ends: the answers and packets the caller gets, and the lines the simulator
// writes to its log. The usual order is to start the pad, make a session or use the default
// instance, open a context, wait for the capture to start, play samples, wait until they are
// queued, then fetch and release. The waits matter because an open returns before the pad has
// started. Where earlier log lines could match, a test notes the log's length first.
bool hasLine(const std::vector<std::string>& lines, const std::string& line)
{
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

TEST_F(TolvaneOnPadsim, AContextGetsScaledPacketsAnnouncedByWtPacket)
{
    startPad();
    HX_SESSION session = startSession();
    ASSERT_NE(nullptr, session);
    HX_LOGCONTEXTA context = defaultContext(session);
    ASSERT_STREQ("TAVRINE STU-520", context.lcName);
    const int maxX = context.lcInExtX;
    const int maxY = context.lcInExtY;
    HX_HCTX hctx = MWTOpenA(session, mWindow.handle(), &context, 1);
    ASSERT_NE(nullptr, hctx);

    // 25 samples, none fetched: WT_PACKET for the 1st, 10th and 20th.
    std::vector<std::string> samples{"0 0 100 1", std::to_string(maxX) + " " + std::to_string(maxY) + " 200 1"};
    for (int i = 2; i < 25; ++i) {
        samples.push_back(std::to_string(100 + i) + " 50 300 1");
    }
    awaitCaptureStart(session);
    ASSERT_TRUE(play(samples));
    // Messages are counted only once all 25 samples are queued, or a late sample could still add
    // one. Nothing may be fetched before that, since the expected 3 rests on a queue that keeps
    // growing.
    ASSERT_TRUE(awaitQueued(session, samples.size()));
    EXPECT_EQ(3, mWindow.take(HX_WT_PACKET));

    HX_WINTAB_PACKET packets[32];
    ASSERT_EQ(25, MWTPacketsGet(session, hctx, 32, packets));
    // The default context turns the pad's y axis round: pad y 0 comes out as maxY and pad y maxY
    // as 1. An input equal to the extent scales to one below it, so x maxX comes out as maxX - 1.
    // Pressure passes unchanged and the time is all ones.
    EXPECT_EQ(0, packets[0].pkX);
    EXPECT_EQ(maxY, packets[0].pkY);
    EXPECT_EQ(100u, packets[0].pkNormalPressure);
    EXPECT_EQ(0xFFFFFFFFu, packets[0].pkTime);
    EXPECT_EQ(maxX - 1, packets[1].pkX);
    EXPECT_EQ(1, packets[1].pkY);
    EXPECT_EQ(packets[0].pkSerialNumber + 1, packets[1].pkSerialNumber);
    EXPECT_EQ(0, MWTPacketsGet(session, hctx, 32, packets));
    EXPECT_EQ(1, MWTClose(session, hctx));

    // Closed: nothing is queued, nothing announced.
    ASSERT_TRUE(play({"10 10 10 1"}));
    EXPECT_EQ(0, MWTPacketsGet(session, hctx, 32, packets));
    EXPECT_EQ(1, releaseSession(session));
}

TEST_F(TolvaneOnPadsim, AFlippedContextCountsYDownward)
{
    startPad();
    HX_SESSION session = startSession();
    HX_LOGCONTEXTA context = defaultContext(session);
    const int maxY = context.lcInExtY;
    // A negative output extent with origin 0 keeps the pad's own direction: y 0 stays 0 and maxY
    // becomes maxY - 1, where the default context gives maxY and 1 for the same samples.
    context.lcOutOrgY = 0;
    context.lcOutExtY = -maxY;
    HX_HCTX hctx = MWTOpenA(session, mWindow.handle(), &context, 1);
    ASSERT_NE(nullptr, hctx);
    awaitCaptureStart(session);
    ASSERT_TRUE(play({"0 0 100 1", "5 " + std::to_string(maxY) + " 100 1"}));
    ASSERT_TRUE(awaitQueued(session, 2));
    HX_WINTAB_PACKET packets[2];
    ASSERT_EQ(2, MWTPacketsGet(session, hctx, 2, packets));
    EXPECT_EQ(0, packets[0].pkY);
    EXPECT_EQ(maxY - 1, packets[1].pkY);
    releaseSession(session);
}

TEST_F(TolvaneOnPadsim, CloseLeavesTheIdleColourAndImageOnThePad)
{
    startPad();
    // Must be written before the first call that makes the default instance, because its settings
    // are read from the registry when it is made.
    WriteRegistryKeyInt(hx_reg_root(HX_REG_LOCAL_MACHINE), WTVWintab::kRegistryKey, "IdleBackgroundColor", 0xFF0000);
    HX_LOGCONTEXTA context = defaultContext(nullptr);
    int32_t width = 0;
    int32_t height = 0;
    ASSERT_EQ(1, WTUGetLcdSize(&width, &height));
    const std::string idle(static_cast<size_t>(width * height / 8), '\x0f');
    ASSERT_EQ(1, WTUSetBackgroundImage(0, idle.data(), static_cast<int>(idle.size()), 0, width, 0, height));
    HX_HCTX hctx = WTOpenA(mWindow.handle(), &context, 1);
    ASSERT_NE(nullptr, hctx);
    // A locked call: the capture has started when it returns.
    EXPECT_EQ(4, WTInfoA(HX_WTI_DEVICES, HX_DVC_PENCOLOR, reinterpret_cast<void*>(0x0000FF)));
    const size_t before = padLog().size();
    EXPECT_EQ(1, WTClose(hctx));
    const int colour = awaitLog("29 ", static_cast<int>(before));
    ASSERT_GE(colour, 0) << "the idle background colour";
    // Searching on from the colour's line, not from the start, is what proves the order: the image
    // must come later.
    EXPECT_GE(awaitLog("image mode=", colour), 0) << "the idle image after the colour";
    EXPECT_EQ(0, WTClose(hctx)) << "a closed context is no longer this instance's";
}

TEST_F(TolvaneOnPadsim, BackgroundImageChecksLengthWidthHeightInThatOrder)
{
    startPad();
    int32_t w = 0;
    int32_t h = 0;
    ASSERT_EQ(1, WTUGetLcdSize(&w, &h));
    const std::string image(static_cast<size_t>(w * h / 8), '\0');
    const int full = static_cast<int>(image.size());
    // The first row is wrong in length and width and must report the length. The second has length
    // 0, which passes the length check, so the width is reported. The third has one line of pixels
    // fewer, for which the full length is enough, so the height is reported. Length 0 with the
    // right area clears the idle image and answers 1; type 7 is refused without a parameter
    // message once the area is right.
    struct Case {
        int type, length, right, bottom, result;
        const char* logged;
    } cases[] = {
        {0, full - 1, w + 8, h, 0, "Len != width * height / 8"},
        {0, 0, w + 8, h, 0, "width ("},
        {0, full, w, h - 1, 0, "height ("},
        {0, full, w, h, 1, nullptr},
        {1, full, w, h, 1, nullptr},
        {0, 0, w, h, 1, nullptr},
        {7, full, w, h, 0, nullptr},
    };
    for (const Case& c : cases) {
        utility_test::LogCapture log;
        EXPECT_EQ(c.result, WTUSetBackgroundImage(c.type, image.data(), c.length, 0, c.right, 0, c.bottom))
            << c.type << " " << c.length << " " << c.right << "x" << c.bottom;
        if (c.logged != nullptr) {
            EXPECT_NE(std::string::npos, log.text().find(c.logged)) << log.text();
        }
    }
    // Shown now: 1 while the pad answers, 0 once it is gone.
    EXPECT_EQ(1, WTUSetBackgroundImage(2, image.data(), full, 0, w, 0, h));
    // No context is open, so type 2 goes through a temporary context object. With the simulator
    // ended none that answers can be made, and the same valid image now gives 0.
    mPad.reset();
    EXPECT_EQ(0, WTUSetBackgroundImage(2, image.data(), full, 0, w, 0, h));
}

TEST_F(TolvaneOnPadsim, InkHiddenBySetFlagsStaysOffForTheNextContext)
{
    startPad();
    HX_SESSION session = startSession();
    HX_LOGCONTEXTA context = defaultContext(session);
    // Returns only the log lines that one open and close added, so the second run is not judged by
    // the ink lines of the first.
    const auto openAndClose = [&] {
        const size_t before = padLog().size();
        HX_HCTX hctx = MWTOpenA(session, mWindow.handle(), &context, 1);
        EXPECT_NE(nullptr, hctx);
        MWTClose(session, hctx);  // waits for the capture to have started
        const std::vector<std::string> lines = padLog();
        return std::vector<std::string>(lines.begin() + static_cast<long>(before), lines.end());
    };
    // Flag 0x10 hides the ink for the session, not for one context: it is set before any is open
    // and must reach the one opened later. The absence of "21 01" is checked too, as ink switched
    // on for a moment would otherwise go unnoticed.
    EXPECT_EQ(1, MWTUSetFlags(session, 0x10));
    const std::vector<std::string> hidden = openAndClose();
    EXPECT_TRUE(hasLine(hidden, "21 00"));
    EXPECT_FALSE(hasLine(hidden, "21 01"));
    EXPECT_EQ(1, MWTUSetInkVisible(session, 1));
    EXPECT_TRUE(hasLine(openAndClose(), "21 01"));
    releaseSession(session);
}

TEST_F(TolvaneOnPadsim, AcquireStartReturnsWhileThePadStartsAndTheNextLockedCallWaits)
{
    // The slow image stretches the capture start into a window long enough for the checks below to
    // fall inside it.
    startPad("STU-520", {"--set", "imagetime=1500"});
    HX_SESSION session = startSession();
    int32_t w = 0;
    int32_t h = 0;
    ASSERT_EQ(1, MWTUGetLcdSize(session, &w, &h));
    const std::string image(static_cast<size_t>(w * h / 8), '\x55');
    // Stored before the open, because the capture start shows this image first; without it the pad
    // could be acquiring before the first check.
    ASSERT_EQ(1, MWTUSetBackgroundImage(session, 1, image.data(), static_cast<int>(image.size()), 0, w, 0, h));
    HX_LOGCONTEXTA context = defaultContext(session);
    HX_HCTX hctx = MWTOpenA(session, mWindow.handle(), &context, 1);
    ASSERT_NE(nullptr, hctx);
    WTVDevice* device = static_cast<WTVWintab*>(session)->getDriver()->getDevice();
    EXPECT_FALSE(device->isAcquiring()) << "the pad still shows the capture image";
    EXPECT_EQ(4, MWTInfoA(session, HX_WTI_DEVICES, HX_DVC_PENCOLOR, reinterpret_cast<void*>(0x0000FF)));
    EXPECT_FALSE(device->isAcquiring()) << "a setting is handed over after the start, nobody waits";
    // Setting the serial number also reads it back, so this call needs the pad's reply and cannot
    // return before the start is over.
    EXPECT_EQ(8, MWTInfoA(session, HX_WTI_DEVICES, HX_DVC_SETSERIAL, const_cast<char*>("0x00beef")));
    EXPECT_TRUE(device->isAcquiring()) << "the call that asks the pad waited for the start";
    releaseSession(session);
}

// A pad that stops answering in the middle of an image shown on an open
// object: the capture that follows returns to its caller at once (its
// start waits on the worker, behind the image), and its close and the
// disconnect cut both short within their own time, where the caller used to
// wait for the driver lock for as long as the grown reply time-out allowed.
TEST_F(TolvaneOnPadsim, APadSilentMidImageHoldsNeitherTheNextCaptureNorItsClose)
{
    using Clock = std::chrono::steady_clock;
    startPad("STU-540", {"--fault", "hush=3"});
    HX_SESSION session = startSession();
    HX_HCTX connected = nullptr;
    ASSERT_EQ(1, MWTUConnect(session, &connected));
    int32_t w = 0;
    int32_t h = 0;
    ASSERT_EQ(1, MWTUGetLcdSize(session, &w, &h));
    std::string image(static_cast<size_t>((w + 7) / 8 * h), '\0');
    uint32_t noise = 12345;
    for (char& byte : image) {  // incompressible: it goes raw, in many pieces
        // Unsigned arithmetic wraps by definition, and the top byte is taken because the low bits
        // of such a generator repeat after a few steps.
        noise = noise * 1103515245u + 12345u;
        byte = static_cast<char>(noise >> 24);
    }
    ASSERT_EQ(1, MWTUSetBackgroundImage(session, 2, image.data(), static_cast<int>(image.size()), 0, w, 0, h));
    const int start = awaitLog("25 ");
    ASSERT_LE(0, start);
    // Finds three "26 " lines after the "25 " line, innermost search first. A search returns a
    // line's position and the next begins one further on, so no line is counted twice. Only then
    // is the pad known to be stuck in the middle of the image.
    ASSERT_LE(0, awaitLog("26 ", awaitLog("26 ", awaitLog("26 ", start) + 1) + 1)) << "the third piece, unanswered";

    HX_LOGCONTEXTA context = defaultContext(session);
    const auto began = Clock::now();
    HX_HCTX hctx = MWTOpenA(session, mWindow.handle(), &context, 1);
    EXPECT_LT(Clock::now() - began, std::chrono::seconds(2)) << "the open waited for the image";
    ASSERT_EQ(connected, hctx);
    const auto closing = Clock::now();
    EXPECT_EQ(1, MWTClose(session, hctx));
    EXPECT_LT(Clock::now() - closing, std::chrono::seconds(2)) << "the close waited for the image";
    const auto disconnecting = Clock::now();
    EXPECT_EQ(1, MWTUDisconnect(session, hctx));
    EXPECT_LT(Clock::now() - disconnecting, std::chrono::seconds(2));
    releaseSession(session);
}

// A pad stuck busy: the start of the capture waits for it on the worker
// thread, the close of the context cuts that start short from the caller's
// thread and ends within its own time, and so does the disconnect, where
// the start used to hold both for half a minute.
TEST_F(TolvaneOnPadsim, AStuckPadHoldsNeitherTheCloseNorTheDisconnect)
{
    startPad("STU-540", {"--fault", "neverready"});
    HX_SESSION session = startSession();
    HX_HCTX connected = nullptr;
    ASSERT_EQ(1, MWTUConnect(session, &connected));
    HX_LOGCONTEXTA context = defaultContext(session);
    HX_HCTX hctx = MWTOpenA(session, mWindow.handle(), &context, 1);
    ASSERT_EQ(connected, hctx);
    WTVDevice* device = static_cast<WTVWintab*>(session)->getDriver()->getDevice();
    const utility_test::LogCapture log;
    const auto began = std::chrono::steady_clock::now();
    EXPECT_EQ(1, MWTClose(session, hctx));
    // The device may still be asked here, because the connection keeps the context object after
    // the close. The disconnect removes that object, so the pointer must not be used after it.
    EXPECT_FALSE(device->isAcquiring());
    EXPECT_EQ(1, MWTUDisconnect(session, hctx));
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(10));
    EXPECT_NE(std::string::npos, log.text().find("WTVDevice::startAcquire(): cut short after")) << log.text();
    releaseSession(session);
}

TEST_F(TolvaneOnPadsim, EmptyTextSessionsAreCopiesOfTheDefaultInstance)
{
    startPad();
    utility_test::LogCapture log;
    HX_SESSION first = startSession("");
    HX_SESSION second = startSession(nullptr);
    ASSERT_NE(nullptr, first);
    ASSERT_NE(nullptr, second);
    EXPECT_NE(first, second);
    WTVWintab* original = defaultInstance();
    EXPECT_NE(original, first);
    EXPECT_TRUE(static_cast<WTVWintab*>(first)->describesSamePad(*original));
    size_t searches = 0;
    for (const std::string& line : log.messages()) {
        // The condition adds 1 or 0. Settings lines that contain "Clone" belong to copies and are
        // left out, so that searches alone are counted.
        searches += line.find("PAD settings") != std::string::npos && line.find("Clone") == std::string::npos;
    }
    EXPECT_EQ(1u, searches) << "only the default instance searched";

    EXPECT_EQ(1, releaseSession(first));
    char specifier[64];
    EXPECT_GT(MWTUGetDeviceSpecifier(second, specifier, sizeof specifier), 0);
    HX_LOGCONTEXTA context = defaultContext(second);
    HX_HCTX hctx = MWTOpenA(second, mWindow.handle(), &context, 1);
    EXPECT_NE(nullptr, hctx);
    EXPECT_EQ(1, MWTClose(second, hctx));
    EXPECT_EQ(1, releaseSession(second));
    EXPECT_EQ(original, defaultInstance()) << "the default instance stays";

    // Releasing the default instance by its own handle: the next call searches again.
    EXPECT_EQ(1, MWTUReleaseA(original));
    utility_test::LogCapture again;
    // A null output only asks for the size, 172 bytes, yet the call needs an instance, so a new
    // one is made and searches for the pad.
    EXPECT_EQ(172, WTInfoA(HX_WTI_DEFCONTEXT, 0, nullptr));
    EXPECT_NE(std::string::npos, again.text().find("PAD settings"));
}

TEST_F(TolvaneOnPadsim, ConnectedContextStaysOpenUntilDisconnect)
{
    startPad();
    HX_HCTX connected = nullptr;
    ASSERT_EQ(1, WTUConnect(&connected));
    ASSERT_NE(nullptr, connected);
    HX_LOGCONTEXTA context = defaultContext(nullptr);
    EXPECT_EQ(connected, WTOpenA(mWindow.handle(), &context, 1)) << "the connection's object is reused";
    EXPECT_EQ(1, WTClose(connected));
    // The handle is the address of the context object, so this comparison shows that the close
    // left the object in place.
    EXPECT_EQ(connected, static_cast<HX_HCTX>(defaultInstance()->getDriver())) << "kept for the connection";
    EXPECT_EQ(1, WTUDisconnect(connected));
    EXPECT_EQ(nullptr, defaultInstance()->getDriver());
    EXPECT_EQ(1, WTUDisconnect(nullptr));
}

// A pad that went away while connected (its link ended) is looked for
// anew by the next open: the capture runs on the pad that is back, not on
// the dead link, and disconnecting the new object ends the connection.
TEST_F(TolvaneOnPadsim, ConnectedObjectThatLostItsPadIsMadeAnewByTheNextOpen)
{
    startPad();
    HX_HCTX connected = nullptr;
    ASSERT_EQ(1, WTUConnect(&connected));
    mPad.reset();
    // The driver learns of the lost pad only when its link is seen to end. An open before that
    // could still take the object for a living one.
    ASSERT_TRUE(harvox::testing::waitUntil([] { return !defaultInstance()->getDriver()->isValid(); }));
    HX_LOGCONTEXTA context = defaultContext(nullptr);
    EXPECT_EQ(nullptr, WTOpenA(mWindow.handle(), &context, 1)) << "no pad: the open fails";

    // The pad back at its address.
    mPad = std::make_unique<PadsimProcess>(
        std::vector<std::string>{"--model", "STU-520", "--tcp", mHost, "--log", mFolder / "pad.log"});
    // The open needs a pad that already listens, so the test waits for the ready line and checks
    // that the address is the old one, where the instance will look.
    ASSERT_EQ(mHost, mPad->waitFor("ready tcp "));
    HX_HCTX opened = WTOpenA(mWindow.handle(), &context, 1);
    ASSERT_NE(nullptr, opened);
    // Compared with the driver now held, not with the old handle: a new object may be given the
    // address of the old one, so the two handles could be equal.
    EXPECT_EQ(opened, static_cast<HX_HCTX>(defaultInstance()->getDriver()));
    awaitCaptureStart(nullptr);
    ASSERT_TRUE(play({"10 10 100 1", "20 20 100 1"}));
    ASSERT_TRUE(awaitQueued(nullptr, 2));
    HX_WINTAB_PACKET packets[4];
    EXPECT_EQ(2, WTPacketsGet(opened, 4, packets));
    EXPECT_EQ(1, WTClose(opened));
    EXPECT_EQ(1, WTUDisconnect(opened));
    EXPECT_EQ(nullptr, defaultInstance()->getDriver());
}

TEST_F(TolvaneOnPadsim, DeviceAnswersThroughTheDriverObject)
{
    startPad("STU-540", {"--set", "uid=0x1234abcd"});
    // Exactly 8 bytes, with no room for a terminator. The text is therefore built with its length,
    // also for the shorter number below, whose four zero bytes count too.
    char serial[8];
    EXPECT_EQ(8, WTInfoA(HX_WTI_DEVICES, HX_DVC_SERIAL, serial));
    EXPECT_EQ("1234abcd", std::string(serial, 8));
    EXPECT_EQ(4, WTInfoA(HX_WTI_DEVICES, HX_DVC_COLORDEPTH, nullptr));
    int32_t depth = 0;
    WTInfoA(HX_WTI_DEVICES, HX_DVC_COLORDEPTH, &depth);
    EXPECT_EQ(16, depth) << "800 pixels wide";
    const int nameLength = WTInfoA(HX_WTI_DEVICES, HX_DVC_NAME, nullptr);
    EXPECT_EQ(static_cast<int>(sizeof "TAVRINE STU-540"), nameLength);
    EXPECT_EQ(0, WTInfoA(HX_WTI_DEVICES, HX_DVC_PENCOLOR, nullptr)) << "no open context";
    char buffer[64];
    const int length = WTUGetDeviceSpecifier(buffer, sizeof buffer);
    EXPECT_EQ("127.0.0.1." + mHost.substr(mHost.find(':') + 1), std::string(buffer, static_cast<size_t>(length)));
    EXPECT_EQ(-1, WTUGetDeviceSpecifier(buffer, 4));
    EXPECT_EQ(8, WTInfoA(HX_WTI_DEVICES, HX_DVC_SETSERIAL, const_cast<char*>("0x00beef")));
    EXPECT_EQ(8, WTInfoA(HX_WTI_DEVICES, HX_DVC_SERIAL, serial));
    EXPECT_EQ(std::string("beef\0\0\0\0", 8), std::string(serial, 8));
    EXPECT_EQ(0, WTInfoA(HX_WTI_DEVICES, HX_DVC_SETSERIAL, const_cast<char*>("zz000000")));
}

TEST_F(TolvaneOnPadsim, NoThreadIsLeftAfterRelease)
{
    startPad();
    std::thread([] {}).join();  // a sanitizer's own thread starts with the first thread
    const int before = threadCount();
    HX_SESSION session = startSession();
    HX_LOGCONTEXTA context = defaultContext(session);
    HX_HCTX hctx = MWTOpenA(session, mWindow.handle(), &context, 1);
    ASSERT_NE(nullptr, hctx);
    ASSERT_TRUE(play({"1 1 1 1", "2 2 2 1"}));
    EXPECT_GT(threadCount(), before);
    // Released without a close, so the release itself has to end the capture and its threads.
    EXPECT_EQ(1, releaseSession(session));
    // A joined thread may still be listed for a moment while the kernel ends it.
    EXPECT_TRUE(harvox::testing::waitUntil([&] { return threadCount() == before; })) << threadCount();
}

}  // namespace
}  // namespace tolvane_test

namespace tolvane_test {
namespace {

TEST_F(TolvaneOnPadsim, UnloadReleasesTheDefaultInstanceAfterItsThreadsEnd)
{
    startPad();
    std::thread([] {}).join();  // a sanitizer's own thread starts with the first thread
    const int before = threadCount();
    // Loads the library at run time and takes its functions by name, so the default instance made
    // below belongs to the module and has to end with it.
    void* module = dlopen(TOLVANE_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(nullptr, module) << dlerror();
    auto info = reinterpret_cast<HX_WTInfoA>(dlsym(module, "WTInfoA"));
    auto open = reinterpret_cast<HX_WTOpenA>(dlsym(module, "WTOpenA"));
    HX_LOGCONTEXTA context{};
    ASSERT_EQ(172, info(HX_WTI_DEFCONTEXT, 0, &context));
    ASSERT_NE(nullptr, open(mWindow.handle(), &context, 1)) << "the capture runs while the library unloads";
    EXPECT_GT(threadCount(), before);
    dlclose(module);
    // RTLD_NOLOAD loads nothing and gives a handle only for a library still in memory, so null
    // proves that it is gone. A thread left running in its code would crash.
    EXPECT_EQ(nullptr, dlopen(TOLVANE_LIBRARY, RTLD_NOW | RTLD_NOLOAD)) << "unloaded";
    EXPECT_TRUE(harvox::testing::waitUntil([&] { return threadCount() == before; })) << threadCount();
    mWindow.take(HX_WT_PACKET);
}

TEST_F(TolvaneOnPadsim, PenDataAt200HzWithAReaderThread)
{
    startPad("STU-520", {"--set", "playrate=200"});
    HX_SESSION session = startSession();
    HX_LOGCONTEXTA context = defaultContext(session);
    HX_HCTX hctx = MWTOpenA(session, mWindow.handle(), &context, 1);
    ASSERT_NE(nullptr, hctx);
    // At 200 samples a second these take 120 / 200 = 0.6 seconds, during which the reader fetches
    // while this thread plays.
    constexpr int kSamples = 120;
    std::atomic<int> received{0};
    std::thread reader([&] {
        HX_WINTAB_PACKET batch[16];
        harvox::testing::waitUntil([&] {
            received += MWTPacketsGet(session, hctx, 16, batch);
            return received.load() >= kSamples;
        });
    });
    awaitCaptureStart(session);
    std::vector<std::string> samples;
    for (int i = 0; i < kSamples; ++i) {
        samples.push_back(std::to_string(i * 10) + " " + std::to_string(i * 5) + " 100 1");
    }
    EXPECT_TRUE(play(samples));
    reader.join();
    // Equality, not a minimum: a lost sample leaves the sum below 120, and a packet delivered
    // twice can lift it above.
    EXPECT_EQ(kSamples, received.load());
    mWindow.take(HX_WT_PACKET);
    releaseSession(session);
}

TEST_F(TolvaneOnPadsim, TwoThreadsMakingTheDefaultInstanceGetTheSameOne)
{
    // No pad is started. The instance is made all the same, only not initialized, and both threads
    // must get it whichever comes first.
    WTVWintab* made[2] = {};
    std::thread first([&] { made[0] = defaultInstance(); });
    std::thread second([&] { made[1] = defaultInstance(); });
    first.join();
    second.join();
    EXPECT_NE(nullptr, made[0]);
    EXPECT_EQ(made[0], made[1]);
    EXPECT_FALSE(made[0]->isInitialized()) << "nothing remembered, nothing else probed";
}

}  // namespace
}  // namespace tolvane_test
