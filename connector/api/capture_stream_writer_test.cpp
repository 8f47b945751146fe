// The capture listener over a hand-driven device: the chunk format with the
// server keys, the tap test, the capture area, rotation, the end events, the
// signature record, dummy samples, and the threads that end a capture.
#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "connector/http/api_http_server.h"
#include "connector/api/dummy_sample_thread.h"
#include "connector/api/capture_stream_writer.h"
#include "connector/session/session_crypt.h"
#include "connector/testing/chunked_stream.h"
#include "connector/testing/ctr_reference.h"
#include "connector/testing/fake_device.h"
#include "connector/testing/test_client.h"
#include "foundation/net/scripted_connection.h"
#include "sigformats/kv_dynsig_signature.h"

using de::quorvel::nubex::MutexLock;
using de::quorvel::nubex::testing::ScriptedConnection;

namespace {

class ListenerTest : public ::testing::Test {
protected:
    // A listener over the fake device writing to the scripted connection.
    std::unique_ptr<Listener> makeListener(bool binary = false, const std::string& format = "",
                                           int rotate = 0, int firstChunkSize = -1)
    {
        auto listener = std::make_unique<Listener>(&server, &logger, &api, &device, binary, format, &buttons,
                                                   &server.config, rotate, firstChunkSize);
        MutexLock lock(server.listenerLock);
        server.listener = listener.get();
        return listener;
    }
    // One round: the device starts, the test's samples, a stop from another
    // connection when an event is given, then finish.
    bool round(Listener& listener, const std::vector<CaptureSample>& samples,
               const std::string& stopEvent = std::string())
    {
        EXPECT_TRUE(device.startCapture(&listener, true));
        EXPECT_TRUE(listener.startRound(0));
        for (const CaptureSample& s : samples)
            device.deliver(s.x, s.y, s.pressure, s.time);
        if (!stopEvent.empty())
            listener.stop(stopEvent, false);
        return listener.finish();
    }
    ChunkedStream stream()
    {
        api.flush();
        return parseChunked(connection.sent);
    }
    // The chunks' data after the 6-digit prefix, without the filling.
    std::vector<std::string> texts()
    {
        std::vector<std::string> result;
        for (const std::string& chunk : stream().chunks) {
            std::string text = chunk.substr(6);
            text.erase(text.find_last_not_of(" \r\n") + 1);
            result.push_back(text);
        }
        return result;
    }

    TestLogger logger;
    CaptureServer::Impl server{&logger, nullptr, false};
    ScriptedConnection connection;
    ApiHttpServer api{connection, &logger};
    FakeDevice device;
    std::vector<ButtonArea> buttons;
};

std::string sampleText(int x, int y, int p, int t)
{
    return "{\"samples\":[{\"x\":" + std::to_string(x) + ",\"y\":" + std::to_string(y) + ",\"p\":" +
           std::to_string(p) + ",\"t\":" + std::to_string(t) + "}]}";
}

// The record of a final event with a signature.
KVDynSigSignature recordOf(const std::string& event, const std::string& name)
{
    const std::string head = "{\"done\":{\"event\":\"" + name + "\",\"signature\":\"";
    KVDynSigSignature signature;
    EXPECT_EQ(0u, event.find(head)) << event;
    if (event.find(head) != 0)
        return signature;
    std::string record = event.substr(head.size(), event.size() - head.size() - 3);
    EXPECT_TRUE(decodeBase64(record, false));
    EXPECT_EQ(0, signature.loadSignature2(reinterpret_cast<const unsigned char*>(record.data()),
                                          static_cast<int>(record.size()), 0));
    return signature;
}

TEST_F(ListenerTest, PlainChunksCountEveryByteAfterThePrefix)
{
    auto listener = makeListener();
    round(*listener, {{10, 20, 3, 4}, {123, 456, 78, 90}}, "cancel");
    const ChunkedStream s = stream();
    EXPECT_EQ("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Type: application/json\r\n"
              "Access-Control-Allow-Origin: *\r\nX-Content-Type-Options: nosniff\r\n",
              s.head);
    ASSERT_EQ(3u, s.chunks.size());
    // 41 characters are filled to 42; the prefix counts them.
    EXPECT_EQ("00002a" + sampleText(10, 20, 3, 4) + " ", s.chunks[0]);
    // 45 characters need no filling: a chunk of 51 bytes.
    EXPECT_EQ("00002d" + sampleText(123, 456, 78, 90), s.chunks[1]);
    EXPECT_EQ("00001b{\"done\":{\"event\":\"cancel\"}}", s.chunks[2]);
    EXPECT_FALSE(stream().complete);  // the capture action writes the last chunk
}

TEST_F(ListenerTest, PaddingAndAppendFillJsonChunksOnly)
{
    server.config.padding = 64;
    server.config.append = 2;
    server.config.fillHeader = 3;
    auto listener = makeListener(true);
    round(*listener, {{0x1234, 0x5678, 0x9a, 0x01020304}}, "cancel");
    const ChunkedStream s = stream();
    EXPECT_NE(std::string::npos,
              s.head.find("X-Dummy: lorem ipsum\r\nX-Dummy: lorem ipsum\r\nX-Dummy: lorem ipsum\r\n"));
    ASSERT_EQ(2u, s.chunks.size());
    // Binary samples are never filled.
    EXPECT_EQ(std::string("00000c\0\0\x34\x12\x78\x56\x9a\0\x04\x03\x02\x01", 18), s.chunks[0]);
    // The event: 64 bytes, the prefix counts the blanks and the CRLF.
    ASSERT_EQ(64u, s.chunks[1].size());
    EXPECT_EQ("00003a{\"done\":{\"event\":\"cancel\"}}", s.chunks[1].substr(0, 33));
    EXPECT_EQ("\r\n", s.chunks[1].substr(62));
    EXPECT_EQ(std::string(29, ' '), s.chunks[1].substr(33, 29));
}

TEST_F(ListenerTest, AppendOneAndPaddingRoundUpLongerTexts)
{
    server.config.padding = 16;
    server.config.append = 1;
    auto listener = makeListener();
    round(*listener, {{10, 20, 3, 4}}, "cancel");
    const ChunkedStream s = stream();
    ASSERT_EQ(2u, s.chunks.size());
    // 6 + 42 + 1 = 49, rounded up to 64.
    ASSERT_EQ(64u, s.chunks[0].size());
    EXPECT_EQ("00003a", s.chunks[0].substr(0, 6));
    EXPECT_EQ(" \n", s.chunks[0].substr(62));
}

TEST_F(ListenerTest, FlushFollowsTheChunkCount)
{
    server.config.flush = 3;
    auto listener = makeListener();
    device.startCapture(listener.get(), true);
    EXPECT_TRUE(listener->startRound(0));
    device.deliver(1, 1, 1, 1);
    device.deliver(2, 2, 2, 2);
    EXPECT_EQ("", connection.sent);  // head and two chunks still buffered
    device.deliver(3, 3, 3, 3);
    EXPECT_EQ(3u, parseChunked(connection.sent).chunks.size());
    listener->stop("cancel", false);
    listener->finish();
}

TEST_F(ListenerTest, FlushZeroSendsTheHeadFirstAndTheBlankChunk)
{
    auto listener = makeListener(false, "", 0, 5);
    device.startCapture(listener.get(), true);
    EXPECT_TRUE(listener->startRound(0));
    device.deliver(1, 1, 1, 1);
    const ChunkedStream s = parseChunked(connection.sent);
    ASSERT_EQ(2u, s.chunks.size());
    EXPECT_EQ("     ", s.chunks[0]);
    listener->stop("cancel", false);
    listener->finish();
}

// A stopping front end asks the capture to end and waits until its answer
// has been written, within the time given: woken when the capture is over,
// which is after its listener has gone (the capture action writes an error
// answer then).
TEST_F(ListenerTest, EndCaptureWaitsUntilTheCaptureIsAnswered)
{
    server.beginCapture();
    auto listener = makeListener();
    {
        MutexLock lock(server.listenerLock);
        server.registerCapture(*listener);
    }
    std::promise<void> release;
    std::promise<void> listenerGone;
    std::promise<void> answered;
    std::thread capture([&] {
        EXPECT_TRUE(round(*listener, {{1, 2, 3, 4}}));
        release.get_future().wait();
        listener.reset();
        listenerGone.set_value();
        answered.get_future().wait();
        server.captureOver();
    });
    // The listener is still there: the wait ends by its time.
    EXPECT_FALSE(server.endCapture(50));
    release.set_value();
    listenerGone.get_future().wait();
    // The listener is gone, the capture's answer is not written yet.
    EXPECT_FALSE(server.endCapture(50));
    answered.set_value();
    EXPECT_TRUE(server.endCapture(30000));
    capture.join();
    EXPECT_EQ("{\"done\":{\"event\":\"stopped\"}}", texts().back());
    // Nothing runs: at once.
    EXPECT_TRUE(server.endCapture(0));
}

TEST_F(ListenerTest, TapsOnButtons)
{
    buttons = {{"OKAction", 100, 100, 200, 150}, {"CancelAction", 300, 100, 400, 150}};
    auto listener = makeListener(false, "ISO");
    // A stroke that crosses a button is written; a stroke that starts on a
    // button and leaves it before the pen lifts is dropped and fires nothing.
    EXPECT_TRUE(round(*listener, {{50, 120, 10, 1},
                                  {150, 120, 10, 2},
                                  {250, 120, 0, 3},
                                  {310, 120, 10, 4},
                                  {500, 120, 10, 5},
                                  {505, 125, 0, 6},
                                  {150, 120, 10, 7},
                                  {160, 130, 10, 8},
                                  {700, 700, 0, 9}}));
    const std::vector<std::string> t = texts();
    ASSERT_EQ(4u, t.size());
    EXPECT_EQ(sampleText(50, 120, 10, 1), t[0]);
    EXPECT_EQ(sampleText(150, 120, 10, 2), t[1]);
    EXPECT_EQ(sampleText(250, 120, 0, 3), t[2]);
    // The OK tap ends the capture with the record of the written samples.
    EXPECT_EQ(0u, t[3].find("{\"done\":{\"event\":\"OKAction\",\"signature\":\"")) << t[3];
    EXPECT_EQ(1, device.wakes.load());
}

TEST_F(ListenerTest, CancelButtonCarriesNoSignature)
{
    buttons = {{"CancelAction", 0, 0, 10, 10}};
    auto listener = makeListener(false, "ISO");
    EXPECT_TRUE(round(*listener, {{5, 5, 1, 1}, {6, 6, 1, 2}, {0, 0, 0, 3}}));
    EXPECT_EQ(std::vector<std::string>{"{\"done\":{\"event\":\"CancelAction\"}}"}, texts());
}

TEST_F(ListenerTest, CaptureAreaAndRotation)
{
    auto listener = makeListener(false, "", 180);
    listener->setCaptureArea(0, 0, 320, 240);
    round(*listener, {{0, 0, 9, 1}, {500, 400, 9, 2}}, "cancel");
    const std::vector<std::string> t = texts();
    ASSERT_EQ(3u, t.size());
    // (0, 0) is mirrored to (639, 479), outside the area: no pressure.
    EXPECT_EQ(sampleText(639, 479, 0, 1), t[0]);
    EXPECT_EQ(sampleText(139, 79, 9, 2), t[1]);
}

TEST_F(ListenerTest, EraseRestartsWithAnInfoEvent)
{
    buttons = {{"EraseAction", 600, 0, 639, 20}, {"OKAction", 0, 0, 20, 20}};
    auto listener = makeListener(false, "QUORVEL");
    EXPECT_FALSE(round(*listener, {{100, 100, 5, 1}, {101, 101, 0, 2}, {610, 10, 5, 3}, {0, 0, 0, 4}}));
    listener->restart();
    device.stopCapture();
    EXPECT_TRUE(round(*listener, {{200, 200, 7, 5}, {201, 202, 8, 6}, {201, 202, 0, 7}, {10, 10, 5, 8}, {0, 0, 0, 9}}));
    const std::vector<std::string> t = texts();
    ASSERT_EQ(7u, t.size());
    EXPECT_EQ("{\"info\":{\"event\":\"EraseAction\"}}", t[2]);
    const KVDynSigSignature signature = recordOf(t[6], "OKAction");
    // Only the samples after the erase.
    ASSERT_EQ(2, signature.getVectorCount());
    int x, y, p, time;
    signature.getVector(1, x, y, p, time);
    EXPECT_EQ(201, x);
    EXPECT_EQ(202, y);
    EXPECT_EQ(8, p);
    EXPECT_EQ(1023, signature.getMaxPressure());
    EXPECT_EQ(200, signature.getSampleRate());
}

TEST_F(ListenerTest, StopDuringAnEraseEndsTheNextRoundAtOnce)
{
    buttons = {{"EraseAction", 0, 0, 20, 20}};
    auto listener = makeListener();
    EXPECT_FALSE(round(*listener, {{10, 10, 5, 1}, {0, 0, 0, 2}}));
    listener->stop("stopped", false);  // between the erase and the restart
    listener->restart();
    device.stopCapture();
    EXPECT_TRUE(round(*listener, {}));
    EXPECT_EQ("{\"done\":{\"event\":\"stopped\"}}", texts().back());
}

TEST_F(ListenerTest, CancelWithSignatureAndTrailingPenUp)
{
    auto listener = makeListener(false, "ISO");
    EXPECT_TRUE(device.startCapture(listener.get(), true));
    EXPECT_TRUE(listener->startRound(0));
    device.deliver(10, 10, 100, 0);
    device.deliver(20, 20, 200, 5);
    device.deliver(30, 30, 0, 10);
    listener->stop("myEvent", true);
    EXPECT_TRUE(listener->finish());
    // The pen-up at the end is dropped.
    EXPECT_EQ(2, recordOf(texts().back(), "myEvent").getVectorCount());
}

TEST_F(ListenerTest, SignatureFormats)
{
    auto listener = makeListener();
    const std::vector<CaptureSample> samples = {{1, 2, 3, 0}, {4, 5, 6, 10}};
    for (const char* format : {"ISO", "QUORVEL"}) {
        std::vector<unsigned char> bytes;
        EXPECT_EQ("", listener->saveSignature(samples, 2, format, &bytes)) << format;
        KVDynSigSignature signature;
        ASSERT_EQ(0, signature.loadSignature2(bytes.data(), static_cast<int>(bytes.size()), 0)) << format;
        EXPECT_EQ(2, signature.getVectorCount()) << format;
    }
    std::vector<unsigned char> bytes;
    EXPECT_EQ("unsupported format", listener->saveSignature(samples, 2, "iso", &bytes));
}

TEST_F(ListenerTest, TimeoutEndsAnIdleCapture)
{
    auto listener = makeListener();
    ASSERT_TRUE(device.startCapture(listener.get(), true));
    ASSERT_TRUE(listener->startRound(1000));
    // Samples every 20 ms for 300 ms keep it alive.
    std::thread feeder([&] {
        for (int i = 0; i < 15; ++i) {
            device.deliver(i, i, 1, i);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    EXPECT_TRUE(listener->finish());
    feeder.join();
    const std::vector<std::string> t = texts();
    ASSERT_EQ(16u, t.size());
    EXPECT_EQ("{\"done\":{\"event\":\"timeout\"}}", t.back());
}

TEST_F(ListenerTest, StopAndTimeoutNeverDeadlockWithFinish)
{
    // The time-out fires while finish stops and joins its thread, and a stop
    // from another connection comes at the same time.
    for (int i = 0; i < 200; ++i) {
        auto listener = makeListener();
        ASSERT_TRUE(device.startCapture(listener.get(), true));
        ASSERT_TRUE(listener->startRound(1));
        auto finished = std::async(std::launch::async, [&] { return listener->finish(); });
        std::thread stopper([&] {
            MutexLock lock(server.listenerLock);
            if (server.listener != nullptr)
                server.listener->stop("stopped", false);
        });
        ASSERT_EQ(std::future_status::ready, finished.wait_for(std::chrono::seconds(20))) << i;
        EXPECT_TRUE(finished.get());
        stopper.join();
        // Leave no wake behind for the next round.
        while (device.semaphore.waitFor(0)) {
        }
        device.stopCapture();
        connection.sent.clear();
    }
}

TEST_F(ListenerTest, WriteFailureEndsTheCaptureOnce)
{
    auto listener = makeListener(false, "ISO");
    buttons = {{"OKAction", 0, 0, 10, 10}};
    ASSERT_TRUE(device.startCapture(listener.get(), true));
    ASSERT_TRUE(listener->startRound(0));
    device.deliver(100, 100, 1, 1);
    connection.addSend(de::quorvel::nubex::kIoPeerClosed, 0);
    api.flush();
    device.deliver(101, 101, 1, 2);
    device.deliver(102, 102, 1, 3);
    device.deliver(5, 5, 1, 4);
    device.deliver(0, 0, 0, 5);
    EXPECT_TRUE(listener->finish());
    EXPECT_EQ(1, device.wakes.load());
    const int sends = connection.sendCalls;
    EXPECT_TRUE(listener->finishWithError("late"));
    EXPECT_EQ(sends, connection.sendCalls);
}

// A device that ends its loop by itself (its pad is gone) leaves the final
// event to the caller's error; a round the capture ends is no such end.
TEST_F(ListenerTest, DeviceThatEndsItsLoopLeavesTheErrorToTheCaller)
{
    auto listener = makeListener(false, "ISO");
    EXPECT_TRUE(device.startCapture(listener.get(), true));
    EXPECT_TRUE(listener->startRound(0));
    device.deliver(1, 2, 300, 4);
    device.semaphore.release();
    EXPECT_TRUE(listener->finish());
    EXPECT_TRUE(listener->deviceEnded());
    EXPECT_TRUE(listener->finishWithError("pad error -28"));
    EXPECT_EQ((std::vector<std::string>{sampleText(1, 2, 300, 4), "{\"done\":{\"error\":\"pad error -28\"}}"}),
              texts());

    auto cancelled = makeListener();
    EXPECT_TRUE(round(*cancelled, {{1, 2, 300, 4}}, "cancel"));
    EXPECT_FALSE(cancelled->deviceEnded());
}

TEST_F(ListenerTest, FinishWithErrorBeforeAndAfterTheStream)
{
    {
        auto listener = makeListener();
        EXPECT_FALSE(listener->finishWithError("device gone"));
        EXPECT_EQ("", connection.sent);
    }
    auto listener = makeListener();
    device.startCapture(listener.get(), true);
    EXPECT_TRUE(listener->startRound(0));
    device.deliver(1, 1, 1, 1);
    EXPECT_TRUE(listener->finishWithError("device gone"));
    EXPECT_EQ("{\"done\":{\"error\":\"device gone\"}}", texts().back());
}

TEST_F(ListenerTest, ChunkTooBigEndsTheCapture)
{
    auto listener = makeListener();
    ASSERT_TRUE(device.startCapture(listener.get(), true));
    ASSERT_TRUE(listener->startRound(0));
    MutexLock lock(listener->lock());
    EXPECT_FALSE(listener->writeChunk(std::string(0x1000000, 'x')));
    EXPECT_NE(std::string::npos, logger.lines().find("chunk too big"));
    EXPECT_EQ(1, device.wakes.load());
    EXPECT_TRUE(listener->writeChunk(std::string(0xffffff, 'x')));
}

TEST_F(ListenerTest, DummySamplesStopAtTheFirstRealSample)
{
    auto listener = makeListener(false, "ISO");
    {
        DummySampleThread dummy(listener.get(), 3, 1000);
        ASSERT_TRUE(dummy.start());
        dummy.join();  // three samples, 1 ms apart, then it ends by itself
    }
    EXPECT_EQ(3u, texts().size());
    EXPECT_EQ(sampleText(0, 0, 0, 0), texts()[0]);

    DummySampleThread dummy(listener.get(), 99999, 0);
    ASSERT_TRUE(dummy.start());
    ASSERT_TRUE(device.startCapture(listener.get(), true));
    ASSERT_TRUE(listener->startRound(0));
    device.deliver(7, 7, 7, 7);
    dummy.join();  // ends by itself after the real sample
    listener->stop("cancel", true);
    listener->finish();
    const std::vector<std::string> t = texts();
    ASSERT_LE(5u, t.size());
    EXPECT_EQ(sampleText(7, 7, 7, 7), t[t.size() - 2]);
    // The dummy samples are written, never recorded.
    EXPECT_EQ(1, recordOf(t.back(), "cancel").getVectorCount());
}

// Encrypted sessions: every chunk's payload goes through the answer's crypt
// state; one counter runs across the chunks.
class EncryptedListenerTest : public ListenerTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(EncryptedListenerTest, ChunksDecryptWithOneCounter)
{
    const std::string encoding = GetParam();
    const std::string secret = "shared secret";
    SessionState state;
    state.active = state.encrypted = true;
    state.encoding = encoding;
    server.setSessionState(state);
    SessionKey key;
    ASSERT_TRUE(key.derive(secret, encoding, true, false));
    auto crypt = std::make_unique<SessionCrypt>(key);
    ASSERT_TRUE(crypt->begin());
    api.setResponseCrypt(std::move(crypt));
    server.config.padding = 100;
    server.config.append = 2;

    auto listener = makeListener();
    round(*listener, {{1, 2, 3, 4}, {5, 6, 7, 8}}, "cancel");
    const ChunkedStream s = stream();
    ASSERT_EQ(3u, s.chunks.size());
    std::string plain;
    std::unique_ptr<CtrReference> ctr;
    for (size_t i = 0; i < s.chunks.size(); ++i) {
        std::string chunk = s.chunks[i];
        if (encoding != "binary") {
            // Filled with blanks and CRLF after the encoded text, to 100.
            EXPECT_EQ(0u, chunk.size() % 100);
            EXPECT_EQ("\r\n", chunk.substr(chunk.size() - 2));
            chunk.erase(chunk.find_last_not_of(" \r\n") + 1);
            if (encoding == "Base16")
                chunk = " " + chunk.substr(chunk.find_first_not_of(' '));
        }
        ASSERT_TRUE(fromWire(encoding, chunk)) << i;
        if (i == 0) {
            ASSERT_EQ(markerOf(encoding), chunk.substr(0, markerOf(encoding).size()));
            chunk.erase(0, markerOf(encoding).size());
            ctr = std::make_unique<CtrReference>(sha256(secret + "D"), chunk.substr(0, 16));
            chunk.erase(0, 16);
        }
        const std::string text = ctr->apply(chunk);
        // The prefix counts the data only.
        EXPECT_EQ(std::strtoul(text.substr(0, 6).c_str(), nullptr, 16), text.size() - 6) << i;
        EXPECT_EQ(0u, text.size() % 3);
        plain += text.substr(6);
    }
    EXPECT_EQ(sampleText(1, 2, 3, 4) + sampleText(5, 6, 7, 8) + "{\"done\":{\"event\":\"cancel\"}}", plain);
}

INSTANTIATE_TEST_SUITE_P(Encodings, EncryptedListenerTest, ::testing::Values("binary", "Base16", "Base64"));

}  // namespace
