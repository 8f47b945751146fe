// "capture", "cancel" and "createSignature" over real loopback connections
// with the mock device, and the mapping of a dialog onto a device.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "connector/api/capture_dialog.h"
#include "connector/session/session_codecs.h"
#include "connector/testing/chunked_stream.h"
#include "connector/testing/fake_device.h"
#include "connector/testing/test_client.h"
#include "sigformats/kv_dynsig_signature.h"

namespace {

// Answers are compared as exact text, so the member order counts. The message goes in unescaped:
// callers write its quotes as they stand in the JSON, so "invalid \\\"echo\\\"" in a test gives
// invalid \"echo\" in the answer.
std::string error(int code, const std::string& message)
{
    return "{\"error\":{\"code\":" + std::to_string(code) + ",\"message\":\"" + message + "\"}}";
}

// The text of a chunk that carries one sample, with the members in the order the stream writes
// them. There are no blanks, as the comparison is exact.
std::string sampleText(int x, int y, int p, int t)
{
    return "{\"samples\":[{\"x\":" + std::to_string(x) + ",\"y\":" + std::to_string(y) + ",\"p\":" +
           std::to_string(p) + ",\"t\":" + std::to_string(t) + "}]}";
}

// Takes the text by value because it is decoded in place: after decodeBase64 the same string holds
// the record's bytes. The checks are EXPECT since ASSERT needs a function that returns void, so
// after a failure the caller still gets a signature and goes on.
KVDynSigSignature loadRecord(std::string base64)
{
    KVDynSigSignature signature;
    EXPECT_TRUE(decodeBase64(base64, false));
    EXPECT_EQ(0, signature.loadSignature2(reinterpret_cast<const unsigned char*>(base64.data()),
                                          static_cast<int>(base64.size()), 0));
    return signature;
}

// The record in a final event or a createSignature answer.
std::string recordIn(const std::string& text)
{
    // Base64 holds no quotation mark, so the next one ends the value. Without the member the
    // result is empty; without a closing mark the count runs past the end and substr cuts it
    // there.
    const std::string key = "\"signature\":\"";
    const size_t at = text.find(key);
    if (at == std::string::npos)
        return std::string();
    return text.substr(at + key.size(), text.find('"', at + key.size()) - at - key.size());
}

// GoogleTest builds the fixture anew for each test, so no session or selected device is carried
// from one to the next. Clients are locals of the test bodies and are gone before the server is.
class CaptureActionsTest : public ::testing::Test {
protected:
    // Derived fixtures pass mockKeys to set how many samples the mock device gives and how fast.
    explicit CaptureActionsTest(const std::string& mockKeys = std::string()) : server(std::string(), mockKeys) {}

    // A started session with the mock device selected, on the client.
    void startAndSelect(StreamClient& client)
    {
        // A failed ASSERT leaves only this helper, not the test that called it, so the test's own
        // checks then fail as well.
        ASSERT_EQ("{\"start\":{\"version\":[1,0]}}", client.post("/capture/start", "{}"));
        // Position 0 makes this a prefix check: what select tells about the device is not
        // compared.
        ASSERT_EQ(0u, client.post("/capture", "{\"action\":\"select\",\"dev\":0}").find("{\"select\":"));
    }
    std::string act(StreamClient& client, const std::string& body) { return client.post("/capture", body); }

    TestServer server;
};

// Each request carries faults or gaps that several checks could refuse; the answer shows which
// check ran first. That order is part of what pages see.
TEST_F(CaptureActionsTest, ChecksComeInOrder)
{
    StreamClient client(server.port());
    ASSERT_EQ("{\"start\":{\"version\":[1,0]}}", client.post("/capture/start", "{}"));
    // A timeout of 0 would be refused by "capture", so answer 3 shows that the device is checked
    // before the parameters.
    for (const char* action : {"capture", "cancel", "createSignature"})
        EXPECT_EQ(error(3, "no device selected"),
                  act(client, std::string("{\"action\":\"") + action + "\",\"timeout\":0}"));
    ASSERT_EQ(0u, act(client, "{\"action\":\"select\",\"dev\":0}").find("{\"select\":"));

    // The cases follow the order of the checks. The first has a bad timeout and a bad sampleFormat
    // and must name the timeout. Limits are tried one step outside: 10000000 against 9999999,
    // 67108865 against 67108864. A whole number written as 5.0 is no integer here. No "capture"
    // case gets as far as a stream, so one connection serves the whole table.
    const struct {
        std::string members;
        std::string answer;
    } cases[] = {
        // capture
        {"\"action\":\"capture\",\"timeout\":0,\"sampleFormat\":\"xml\"", error(1, "invalid \\\"timeout\\\"")},
        {"\"action\":\"capture\",\"timeout\":10000000", error(1, "invalid \\\"timeout\\\"")},
        {"\"action\":\"capture\",\"timeout\":5.0", error(1, "invalid \\\"timeout\\\"")},
        {"\"action\":\"capture\",\"echo\":1", error(1, "invalid \\\"echo\\\"")},
        {"\"action\":\"capture\",\"rotate\":90", error(1, "invalid \\\"rotate\\\"")},
        {"\"action\":\"capture\",\"rotate\":-180", error(1, "invalid \\\"rotate\\\"")},
        {"\"action\":\"capture\"", error(1, "missing or invalid \\\"sampleFormat\\\"")},
        {"\"action\":\"capture\",\"sampleFormat\":1", error(1, "missing or invalid \\\"sampleFormat\\\"")},
        {"\"action\":\"capture\",\"sampleFormat\":\"JSON\"", error(1, "unsupported \\\"sampleFormat\\\"")},
        {"\"action\":\"capture\",\"sampleFormat\":\"json\",\"signatureFormat\":2",
         error(1, "invalid \\\"signatureFormat\\\"")},
        {"\"action\":\"capture\",\"sampleFormat\":\"json\",\"signatureFormat\":\"iso\"",
         error(1, "unsupported \\\"signatureFormat\\\"")},
        {"\"action\":\"capture\",\"sampleFormat\":\"json\",\"firstChunkSize\":0",
         error(1, "invalid \\\"firstChunkSize\\\"")},
        {"\"action\":\"capture\",\"sampleFormat\":\"json\",\"firstChunkSize\":67108865",
         error(1, "invalid \\\"firstChunkSize\\\"")},
        {"\"action\":\"capture\",\"sampleFormat\":\"json\",\"dummySamples\":100000",
         error(1, "invalid \\\"dummySamples\\\"")},
        {"\"action\":\"capture\",\"sampleFormat\":\"json\",\"dummySamples\":-1",
         error(1, "invalid \\\"dummySamples\\\"")},
        // cancel
        {"\"action\":\"cancel\",\"event\":1,\"sendSignature\":1", error(1, "invalid \\\"event\\\"")},
        {"\"action\":\"cancel\",\"sendSignature\":\"yes\"", error(1, "invalid \\\"sendSignature\\\"")},
        {"\"action\":\"cancel\",\"event\":\"EraseAction\",\"sendSignature\":true", "{}"},
        // createSignature
        {"\"action\":\"createSignature\",\"samples\":1", error(3, "missing \\\"signatureFormat\\\"")},
        {"\"action\":\"createSignature\",\"signatureFormat\":[]", error(1, "invalid \\\"signatureFormat\\\"")},
        {"\"action\":\"createSignature\",\"signatureFormat\":\"QUORVEL2\"",
         error(1, "unsupported \\\"signatureFormat\\\"")},
        {"\"action\":\"createSignature\",\"signatureFormat\":\"ISO\"", error(3, "missing \\\"samples\\\"")},
        {"\"action\":\"createSignature\",\"signatureFormat\":\"ISO\",\"samples\":{}",
         error(1, "invalid \\\"samples\\\"")},
        {"\"action\":\"createSignature\",\"signatureFormat\":\"ISO\",\"samples\":[[1,2,3]]",
         error(1, "invalid value in \\\"samples\\\"")},
        {"\"action\":\"createSignature\",\"signatureFormat\":\"ISO\",\"samples\":[[1,2,3,4,5]]",
         error(1, "invalid value in \\\"samples\\\"")},
        {"\"action\":\"createSignature\",\"signatureFormat\":\"ISO\",\"samples\":[{\"x\":1,\"y\":2,\"p\":3}]",
         error(1, "invalid value in \\\"samples\\\"")},
        {"\"action\":\"createSignature\",\"signatureFormat\":\"ISO\",\"samples\":[[1,2,3,4.5]]",
         error(1, "invalid value in \\\"samples\\\"")},
        {"\"action\":\"createSignature\",\"signatureFormat\":\"ISO\",\"samples\":[\"1,2,3,4\"]",
         error(1, "invalid value in \\\"samples\\\"")},
    };
    // The members are printed on failure, as many cases share the same expected answer.
    for (const auto& c : cases)
        EXPECT_EQ(c.answer, act(client, "{" + c.members + "}")) << c.members;
}

TEST_F(CaptureActionsTest, CreateSignatureTakesArraysAndObjects)
{
    StreamClient client(server.port());
    startAndSelect(client);
    // readSample decides by element, so one request may mix arrays and objects. The third sample
    // has pressure 0 and ends the list, which makes it the pen-up that the record leaves out:
    // three samples go in, two vectors come out.
    for (const char* format : {"ISO", "QUORVEL"}) {
        const std::string answer =
            act(client, std::string("{\"action\":\"createSignature\",\"signatureFormat\":\"") + format +
                            "\",\"samples\":[[1,2,3,4],{\"x\":5,\"y\":6,\"p\":7,\"t\":8},[9,9,0,12]]}");
        ASSERT_EQ(0u, answer.find("{\"createSignature\":{\"signature\":\"")) << answer;
        const KVDynSigSignature signature = loadRecord(recordIn(answer));
        ASSERT_EQ(2, signature.getVectorCount()) << format;  // the trailing pen-up is dropped
        int x, y, p, t;
        // Index 1 is the sample given as an object, so its members were found by name. The count
        // was asserted before, which keeps the index in range.
        signature.getVector(1, x, y, p, t);
        EXPECT_EQ(5, x);
        EXPECT_EQ(6, y);
        EXPECT_EQ(511, signature.getMaxPressure());
        if (std::string(format) == "QUORVEL") {
            EXPECT_EQ(7, p);  // ISO data keeps the pressure on its own scale
        }
    }
}

TEST_F(CaptureActionsTest, CaptureStreamsTheCurveAndEndsOnCancel)
{
    StreamClient capture(server.port());
    startAndSelect(capture);
    // Only sends the request; the answer is read by readStream below, so that the test can act
    // while the capture runs.
    ASSERT_TRUE(capture.sendPost("/capture", "{\"action\":\"capture\",\"sampleFormat\":\"json\","
                                             "\"signatureFormat\":\"QUORVEL\"}"));
    // The first connection is taken up by its stream until the capture ends, so the cancel needs a
    // second one. handleCancel compares session numbers, not connections.
    StreamClient other(server.port());
    // The callback runs as chunks arrive, counted from 0. Cancelling at index 9 lets all ten
    // samples through before the final event.
    const ChunkedStream stream = capture.readStream([&](size_t index, const std::string&) {
        if (index == 9) {  // the curve's last sample
            EXPECT_EQ("{}", other.post("/capture", "{\"action\":\"cancel\",\"event\":\"done by page\","
                                                   "\"sendSignature\":true}"));
        }
    });
    ASSERT_TRUE(stream.complete);
    EXPECT_EQ(0u, stream.head.find("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n"));
    // The x and y of each sample in the order the mock device gives them.
    const int curve[10][2] = {{0, 480},   {116, 778}, {232, 696}, {349, 338}, {465, 161},
                              {581, 390}, {698, 733}, {814, 753}, {930, 424}, {1047, 166}};
    // Ten samples and the final event; the empty chunk that closes the stream is not counted.
    ASSERT_EQ(11u, stream.chunks.size());
    // Times go up by 20 from 20: for i = 3 the chunk holds x 349, y 338, p 1023 and t 80.
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(sampleText(curve[i][0], curve[i][1], 1023, 20 * (i + 1)), chunkText(stream.chunks[i]));
    const std::string done = chunkText(stream.chunks[10]);
    EXPECT_EQ(0u, done.find("{\"done\":{\"event\":\"done by page\",\"signature\":\"")) << done;
    // The record holds the same ten samples that were streamed, since sendSignature was true and
    // the request named a format.
    EXPECT_EQ(10, loadRecord(recordIn(done)).getVectorCount());
    // The session goes on: the device is still selected.
    EXPECT_EQ(error(4, "device already selected"), capture.post("/capture", "{\"action\":\"select\",\"dev\":0}"));
}

TEST_F(CaptureActionsTest, StopOrStartOnAnotherConnectionEndsTheCapture)
{
    // Both paths run against the same server, so the second round also shows that a new session
    // can be started and selected after a stop.
    for (const char* path : {"/capture/stop", "/capture/start"}) {
        StreamClient capture(server.port());
        startAndSelect(capture);
        ASSERT_TRUE(capture.sendPost("/capture", "{\"action\":\"capture\",\"sampleFormat\":\"json\","
                                                 "\"signatureFormat\":\"ISO\"}"));
        StreamClient other(server.port());
        std::string answer;
        const ChunkedStream stream = capture.readStream([&](size_t index, const std::string&) {
            if (index == 2) {
                // Answered once the capture has ended.
                answer = other.post(path, "{}");
            }
        });
        ASSERT_TRUE(stream.complete) << path;
        // The exact text also shows that a stop sends no signature, although the request named a
        // signatureFormat.
        EXPECT_EQ("{\"done\":{\"event\":\"stopped\"}}", chunkText(stream.chunks.back())) << path;
        // Stays empty if the stream ended before its third chunk, in which case the stop was never
        // sent.
        EXPECT_NE("", answer) << path;
        // After a stop there is no session left. After a start there is a new one, in which no
        // device has been selected yet.
        const std::string expected = std::string(path) == "/capture/stop" ? error(2, "session not active")
                                                                           : error(3, "no device selected");
        EXPECT_EQ(expected, act(other, "{\"action\":\"capture\",\"sampleFormat\":\"json\"}")) << path;
    }
}

// Real samples half a second apart: what a test does between two of them (a
// cancel from another connection, the dummy samples' thread sending the
// first of them before the first real one stops them) comes before the
// next, however loaded the machine.
class SlowDeviceTest : public CaptureActionsTest {
protected:
    // Four samples at two a second: the last one comes at 2000 ms.
    SlowDeviceTest() : CaptureActionsTest("samples=4;sampleRate=2") {}
};

TEST_F(SlowDeviceTest, CancelWithoutCaptureAndEraseRestarts)
{
    StreamClient capture(server.port());
    startAndSelect(capture);
    StreamClient other(server.port());
    // With no capture running there is nothing to end, and the cancel is not kept for later: the
    // capture that follows streams its samples.
    EXPECT_EQ("{}", other.post("/capture", "{\"action\":\"cancel\"}"));
    ASSERT_TRUE(capture.sendPost("/capture", "{\"action\":\"capture\",\"sampleFormat\":\"binary\"}"));
    int samples = 0;
    // The third sample chunk triggers an erase, and the erase's info event triggers the real
    // cancel. Size 18 tells samples from events, and the counter moves only for that size. The
    // erase makes finish() return false, so runCapture restarts the device on the same stream.
    const ChunkedStream stream = capture.readStream([&](size_t, const std::string& chunk) {
        if (chunk.find("EraseAction") != std::string::npos) {
            EXPECT_EQ("{}", other.post("/capture", "{\"action\":\"cancel\"}"));
        } else if (chunk.size() == 18 && ++samples == 3) {
            EXPECT_EQ("{}", other.post("/capture", "{\"action\":\"cancel\",\"event\":\"EraseAction\"}"));
        }
    });
    ASSERT_TRUE(stream.complete);
    // Three samples, the info event and the final event make five. Samples from the restarted
    // device may come in between, so the last chunk is taken from the back.
    ASSERT_LE(5u, stream.chunks.size());
    // The length is given because the text holds zero bytes, at the first of which it would
    // otherwise end.
    EXPECT_EQ(std::string("00000c\0\0\0\0\xe0\x01\xff\x03\xf4\x01\0\0", 18), stream.chunks[0]);
    EXPECT_EQ("{\"info\":{\"event\":\"EraseAction\"}}", chunkText(stream.chunks[3]));
    EXPECT_EQ("{\"done\":{\"event\":\"cancel\"}}", chunkText(stream.chunks.back()));
}


// The idle time-out (3 s) is far longer than the gaps between samples.
TEST_F(SlowDeviceTest, TimeoutAndDummySamples)
{
    StreamClient capture(server.port());
    startAndSelect(capture);
    // Turning echo off does not keep samples out of the stream. Nobody cancels: the samples stop
    // after 2 s, and the idle time of 3000 ms then ends the capture.
    ASSERT_TRUE(capture.sendPost("/capture", "{\"action\":\"capture\",\"sampleFormat\":\"json\","
                                             "\"timeout\":3000,\"dummySamples\":2,\"echo\":false,"
                                             "\"firstChunkSize\":7}"));
    const ChunkedStream stream = capture.readStream();
    ASSERT_TRUE(stream.complete);
    // The least is 1 + 1 + 4 + 1 = 7, when the first real sample stops the dummy thread before its
    // second sample.
    ASSERT_LE(7u, stream.chunks.size());  // blanks, one or two dummies, four samples, the end
    // Seven blanks for a firstChunkSize of 7. Captures that do not ask for it begin with a sample.
    EXPECT_EQ("       ", stream.chunks[0]);
    EXPECT_EQ(sampleText(0, 0, 0, 0), chunkText(stream.chunks[1]));
    EXPECT_EQ("{\"done\":{\"event\":\"timeout\"}}", chunkText(stream.chunks.back()));
    // Counted from the back, as the number of dummies before it varies. The fourth sample at two a
    // second has the time 2000.
    EXPECT_EQ(sampleText(768, 611, 1023, 2000), chunkText(stream.chunks[stream.chunks.size() - 2]));
}

class BusyDeviceTest : public CaptureActionsTest {
protected:
    // 99999 samples at 1000 a second last about 100 s, so the device is still sending when the
    // page goes away and would not finish by itself within the test.
    BusyDeviceTest() : CaptureActionsTest("samples=99999;sampleRate=1000") {}
};

TEST_F(BusyDeviceTest, DisconnectStopsTheDeviceAndTheNextCaptureWorks)
{
    {
        StreamClient capture(server.port());
        startAndSelect(capture);
        ASSERT_TRUE(capture.sendPost("/capture", "{\"action\":\"capture\",\"sampleFormat\":\"json\"}"));
        const ChunkedStream stream = capture.readStream([&](size_t index, const std::string&) {
            if (index == 20)
                capture.disconnect();
        });
        // The connection was cut before the closing chunk could arrive.
        EXPECT_FALSE(stream.complete);
    }
    // The next capture waits for the first to notice; then it streams.
    StreamClient next(server.port());
    // There is no start or select here: losing the connection ends the capture but neither the
    // session nor the choice of device.
    ASSERT_TRUE(next.sendPost("/capture", "{\"action\":\"capture\",\"sampleFormat\":\"json\"}"));
    StreamClient other(server.port());
    const ChunkedStream stream = next.readStream([&](size_t index, const std::string&) {
        if (index == 5) {
            EXPECT_EQ("{}", other.post("/capture", "{\"action\":\"cancel\"}"));
        }
    });
    ASSERT_TRUE(stream.complete);
    // The curve begins again at its first point with time 1, so these samples belong to a new
    // capture and not to the rest of the old one.
    EXPECT_EQ(sampleText(0, 480, 1023, 1), chunkText(stream.chunks[0]));
    EXPECT_EQ("{\"done\":{\"event\":\"cancel\"}}", chunkText(stream.chunks.back()));
}

// The dialog on a device with the mock's sizes: capture 1280 x 960, display
// 640 x 480, a dialog picture of 640 x 480 shown unscaled.
CaptureDialog mockDialog()
{
    CaptureDialog dialog;
    dialog.buttons = {{"CancelAction", {10, 10, 20, 20}}, {"OKAction", {100, 400, 200, 450}}};
    dialog.hasCaptureArea = true;
    // Edges are inclusive: 639 and 479 are the last pixels of 640 x 480. The axis maps below hold
    // last positions too, so the mapping divides by 639 and not by 640.
    dialog.captureArea = {0, 0, 639, 479};
    dialog.xMap = {0, 639, 639, 639, 0};
    dialog.yMap = {0, 479, 479, 479, 0};
    return dialog;
}

TEST(DialogMappingTest, ButtonsAndAreaInCaptureCoordinates)
{
    // Both rotations must give the same numbers: buttons are not mirrored, and an area that covers
    // the whole display is its own mirror image.
    for (int rotate : {0, 180}) {
        FakeDevice device;
        device.description.captureWidth = 1280;
        device.description.captureHeight = 960;
        CaptureLayout layout;
        ASSERT_TRUE(mapDialog(mockDialog(), device.description, rotate, device, &layout));
        ASSERT_EQ(2u, layout.buttons.size());
        const ButtonArea& ok = layout.buttons[1];
        EXPECT_EQ("OKAction", ok.action);
        // 1279 * 100 / 639 = 200 (truncated), and so on; buttons are never mirrored.
        EXPECT_EQ(200, ok.left);
        EXPECT_EQ(800, ok.top);
        EXPECT_EQ(400, ok.right);
        EXPECT_EQ(900, ok.bottom);
        // The layout keeps both buttons, but only the OK button is handed to the device, as the
        // middle of its rectangle: (200 + 400) / 2 = 300 and (800 + 900) / 2 = 850.
        ASSERT_EQ(1u, device.okButtons.size());
        EXPECT_EQ(300, device.okButtons[0].left);
        EXPECT_EQ(850, device.okButtons[0].top);
        // The device takes the area in thousandths of the display, so the full picture is 0 to
        // 1000. The layout keeps the same area in capture coordinates, up to 1279 and 959.
        ASSERT_EQ(1u, device.areas.size());
        EXPECT_EQ(0, device.areas[0].left);
        EXPECT_EQ(0, device.areas[0].top);
        EXPECT_EQ(1000, device.areas[0].right);
        EXPECT_EQ(1000, device.areas[0].bottom);
        EXPECT_TRUE(layout.hasCaptureArea);
        EXPECT_EQ(1279, layout.captureArea.right);
        EXPECT_EQ(959, layout.captureArea.bottom);
    }
}

TEST(DialogMappingTest, MirroredAreaAndWideValues)
{
    FakeDevice device;
    device.description.captureWidth = 99999;
    device.description.captureHeight = 99999;
    CaptureDialog dialog = mockDialog();
    dialog.captureArea = {0, 0, 319, 239};
    // The button lies far outside the display on purpose: buttons are not cut at its edges, only
    // kept within the range of int.
    dialog.buttons = {{"OKAction", {60000, 0, 2147483647, 10}}};
    dialog.xMap = {0, 639, 99998, 99998, 0};
    CaptureLayout layout;
    ASSERT_TRUE(mapDialog(dialog, device.description, 180, device, &layout));
    // 60000 * 99998 / 639 * 99998 / 99998 needs more than 32 bits.
    EXPECT_EQ(60000LL * 99998 / 639, layout.buttons[0].left);
    // 2147483647 * 99998 / 639 does not fit an int, so the result stays at the largest one instead
    // of wrapping round.
    EXPECT_EQ(2147483647, layout.buttons[0].right);
    // Mirroring makes the area's right edge the new left one. 319 * 99998 / 639 is 49920, which is
    // 499 thousandths, and 1000 - 499 gives 501. Each division truncates, so the expected value
    // must divide in the same order.
    ASSERT_EQ(1u, device.areas.size());
    // 180 degrees: the area is mirrored on the display.
    EXPECT_EQ(1000 - 319LL * 99998 / 639 * 1000 / 99998, device.areas[0].left);
    // 239 * 1000 / 479 is 498, so the top is 502. The area's own left and top of 0 become 1000.
    EXPECT_EQ(1000 - 239 * 1000 / 479, device.areas[0].top);
    EXPECT_EQ(1000, device.areas[0].right);
    EXPECT_EQ(1000, device.areas[0].bottom);
}

// A page's Area may hold any int: the area the device gets ends at the
// display's edges, mirrored or not (1000 - INT_MIN overflowed once).
TEST(DialogMappingTest, AreaBeyondTheDisplayEndsAtItsEdges)
{
    const int lowest = std::numeric_limits<int>::min();
    const int highest = std::numeric_limits<int>::max();
    // Edges are cut to the display before they are mirrored. In the first case the right edge is
    // cut to 0, so both sides mirror to 1000 and the area has no width. In the last two, 240
    // becomes 240000 / 479 = 501: the top at 0 degrees, and the bottom at 1000 - 501 = 499 when
    // mirrored.
    const struct {
        DialogRect area;
        int rotate;
        FakeDevice::Rect expected;
    } cases[] = {
        {{0, 0, lowest, 479}, 180, {1000, 0, 1000, 1000}},
        {{lowest, lowest, highest, highest}, 180, {0, 0, 1000, 1000}},
        {{lowest, lowest, highest, highest}, 0, {0, 0, 1000, 1000}},
        {{-50, 240, 700, 100000}, 0, {0, 240 * 1000 / 479, 1000, 1000}},
        {{-50, 240, 700, 100000}, 180, {0, 0, 1000, 1000 - 240 * 1000 / 479}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rotate);
        FakeDevice device;
        device.description.captureWidth = 1280;
        device.description.captureHeight = 960;
        CaptureDialog dialog = mockDialog();
        dialog.captureArea = c.area;
        CaptureLayout layout;
        ASSERT_TRUE(mapDialog(dialog, device.description, c.rotate, device, &layout));
        // An area without width is still handed to the device, not dropped.
        ASSERT_EQ(1u, device.areas.size());
        EXPECT_EQ(c.expected.left, device.areas[0].left);
        EXPECT_EQ(c.expected.top, device.areas[0].top);
        EXPECT_EQ(c.expected.right, device.areas[0].right);
        EXPECT_EQ(c.expected.bottom, device.areas[0].bottom);
    }
}

TEST(DialogMappingTest, NoDisplayNoButtons)
{
    FakeDevice device;
    CaptureDialog dialog = mockDialog();
    // The pointer only picks the axis to blank. The change goes into a copy, so each round has one
    // broken axis and one good one, and either alone must make mapDialog refuse.
    for (AxisMapping* broken : {&dialog.xMap, &dialog.yMap}) {
        CaptureDialog copy = dialog;
        (broken == &dialog.xMap ? copy.xMap : copy.yMap) = AxisMapping();
        CaptureLayout layout;
        EXPECT_FALSE(mapDialog(copy, device.description, 0, device, &layout));
        // A refused mapping leaves the layout as empty as it came.
        EXPECT_TRUE(layout.buttons.empty());
        EXPECT_FALSE(layout.hasCaptureArea);
    }
    // The dialog is whole again here, so the refusal comes from the capture width of 0 alone.
    device.description.captureWidth = 0;
    CaptureLayout layout;
    EXPECT_FALSE(mapDialog(dialog, device.description, 0, device, &layout));
    // The same device served all three refused calls, so none of them handed it a button or an
    // area before giving up.
    EXPECT_TRUE(device.okButtons.empty());
    EXPECT_TRUE(device.areas.empty());
}

}  // namespace
