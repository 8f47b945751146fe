// padprobe against the pad simulator with encrypted pen data: the RSA
// handshake as the pad sees it on each link, every sample decrypted, the
// host key stored where openssl reads it, and the handshake's failures.
#include <gtest/gtest.h>
#include <stdio.h>

#include <filesystem>

#include "paddriver/protocol/crypto/wcrypt_key_store.h"
#include "paddriver/protocol/testing/probe_device.h"
#include "paddriver/protocol/crypto/wcrypt_secret.h"
#include "paddriver/protocol/device/wtvdevice.h"
#include "paddriver/support/pad_registry.h"
#include "paddriver/tools/testing/padprobe_on_padsim.h"

namespace {

using namespace padprobe_test;

Lines starting(const Lines& lines, const std::string& prefix)
{
    Lines found;
    for (const std::string& line : lines) {
        if (line.compare(0, prefix.size(), prefix) == 0) {
            found.push_back(line);
        }
    }
    return found;
}

// Index of the first line at or after from that begins with prefix; the
// size of lines when there is none.
size_t indexOf(const Lines& lines, const std::string& prefix, size_t from = 0)
{
    for (size_t i = from; i < lines.size(); ++i) {
        if (lines[i].compare(0, prefix.size(), prefix) == 0) {
            return i;
        }
    }
    return lines.size();
}

// The report [0x15, session id LE32] as the pad's log shows it.
std::string captureStart(const std::string& pidLine)
{
    const unsigned long pid = std::stoul(pidLine.substr(4));
    char text[32];
    snprintf(text, sizeof text, "15 %02lx %02lx %02lx %02lx", pid & 0xFF, (pid >> 8) & 0xFF, (pid >> 16) & 0xFF,
             (pid >> 24) & 0xFF);
    return text;
}

std::string storedKey()
{
    std::string pem;
    ReadRegistryString(hx_reg_root(HX_REG_LOCAL_MACHINE), WCrypt::kKeyPath, WCrypt::kKeyValue, pem);
    return pem;
}

std::string command(const std::string& line)
{
    FILE* pipe = popen((line + " 2>&1").c_str(), "r");
    std::string output;
    char buffer[512];
    while (pipe != nullptr && fgets(buffer, sizeof buffer, pipe) != nullptr) {
        output += buffer;
    }
    if (pipe != nullptr) {
        pclose(pipe);
    }
    return output;
}

class EncryptedCapture : public PadprobeOnPadsim, public ::testing::WithParamInterface<Link> {};

TEST_P(EncryptedCapture, HandshakeThenEverySampleDecryptedAndTheNextCaptureKeepsTheHostKey)
{
    constexpr int kSamples = 200;
    startPad("STU-540", GetParam());
    // A reply time-out of 1 s, of which no key chunk may wait out a piece.
    setenv("KVDEBUG", "2", 1);
    setenv("KVDEBUGDIR", (mFolder / "driver.log").c_str(), 1);
    Probe probe(probeArguments({"--config", "EncryptData=1;TavrineTimeout=1000", "capture",
                                std::to_string(kSamples), "--repeat", "2"}));
    unsetenv("KVDEBUG");
    unsetenv("KVDEBUGDIR");
    const std::string pidLine = probe.readLine();
    ASSERT_EQ(0u, pidLine.find("pid "));
    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(probe.waitFor("capturing"));
        ASSERT_TRUE(mPad->playStroke(mFolder / "stroke.txt", kSamples));
        ASSERT_TRUE(probe.waitFor("stopped"));
    }
    int status = -1;
    const Lines out = probe.finish(status);
    EXPECT_EQ(0, status);
    const Lines packets = starting(out, "packet ");
    ASSERT_EQ(size_t(2 * kSamples), packets.size());
    // Sample i of the stroke is at x = i, y = 2i with pressure i and status 1.
    for (int i : {0, 1, kSamples / 2, kSamples - 1}) {
        for (int round = 0; round < 2; ++round) {
            const std::string tail = " 0 1 " + std::to_string(i) + " " + std::to_string(2 * i) + " " + std::to_string(i);
            const std::string& packet = packets[size_t(round * kSamples + i)];
            EXPECT_EQ(tail, packet.substr(packet.size() - tail.size())) << packet;
        }
    }

    for (const std::string& line : fileLines(mFolder / "driver.log")) {
        EXPECT_EQ(std::string::npos, line.find("waitMessage(0x40): timeout")) << line;
    }

    const Lines log = padLog();
    EXPECT_EQ(1u, starting(log, "40 01 02 82").size()) << "encryption types";
    EXPECT_EQ(1u, starting(log, "40 02 00 03 01 00 01 00").size()) << "e = 65537";
    EXPECT_EQ(4u, starting(log, "40 02 01 40 ").size()) << "n in four chunks of 64";
    EXPECT_EQ(2u, starting(log, "40 05 00 00").size());
    EXPECT_LE(2u, starting(log, "50 00 00 00").size()) << "status polls";
    const std::string start = captureStart(pidLine);
    EXPECT_EQ(2u, starting(log, start).size());
    // Each capture: sub-command 5, then chunks 0 to 3 each selected and read, then the capture start.
    size_t at = 0;
    for (int round = 0; round < 2; ++round) {
        at = indexOf(log, "40 05 00 00", at);
        for (int chunk = 0; chunk < 4; ++chunk) {
            at = indexOf(log, "40 04 02 0" + std::to_string(chunk), at);
            ASSERT_LT(at + 1, log.size());
            EXPECT_EQ(0u, log[at + 1].find("80 40 04 00")) << log[at + 1];
        }
        at = indexOf(log, start, at);
        ASSERT_LT(at, log.size());
    }
    const size_t firstStart = indexOf(log, start);
    EXPECT_EQ(log.size(), indexOf(log, "40 01", firstStart)) << "the second capture sends no encryption types";
    EXPECT_EQ(log.size(), indexOf(log, "40 02", firstStart)) << "nor the host key";

    const std::string pem = mFolder.write("key.pem", storedKey());
    EXPECT_NE(std::string::npos,
              command("openssl rsa -check -noout -in " + pem + " -passin file:" +
                      WCrypt::secretPath(HX_REG_LOCAL_MACHINE))
                  .find("RSA key ok"));
}

INSTANTIATE_TEST_SUITE_P(Links, EncryptedCapture, ::testing::Values(Pty, Usb, Tcp),
                         [](const ::testing::TestParamInfo<Link>& info) {
                             return info.param == Pty ? "Pty" : info.param == Usb ? "Usb" : "Tcp";
                         });

TEST_F(PadprobeOnPadsim, EphemeralHostKeyIsNotStored)
{
    startPad("STU-430", Usb);
    int status = -1;
    captureStroke({"--config", "EncryptData=1;RSAKeyEphemeral=1", "capture", "2"}, 2, status);
    EXPECT_EQ(0, status);
    EXPECT_TRUE(storedKey().empty());
    EXPECT_FALSE(std::filesystem::exists(WCrypt::secretPath(HX_REG_LOCAL_MACHINE)));
}

// Handshakes the pad lets fail: the capture does not start (the pad is reset
// and the caller hears (1024, -11)); what the pad saw shows where it ended.
TEST_F(PadprobeOnPadsim, FailedHandshakesDoNotStartTheCapture)
{
    const struct {
        const char* fault;
        size_t statusPolls;   // 68-byte 0x50 requests
        size_t chunkSelects;  // sub-command 4
    } cases[] = {
        {"keyerror=1", 1, 0},      // states 0, 0, 1: an error, not "busy"
        {"emptychunk", 1, 1},      // a chunk without bytes: no progress
        {"plaintext=16", 1, 4},    // the unwrapped key is too short
    };
    for (const auto& refused : cases) {
        SCOPED_TRACE(refused.fault);
        std::filesystem::remove(mFolder / "pad.log");
        startPad("STU-540", Usb, {"--fault", refused.fault});
        int status = -1;
        const Lines out = run({"--config", "EncryptData=1", "capture", "1"}, status);
        EXPECT_EQ(1, status);
        ASSERT_FALSE(out.empty());
        EXPECT_EQ("startAcquire -3", out.back());
        EXPECT_TRUE(contains(out, "status 1024 -11"));
        const Lines log = padLog();
        EXPECT_EQ(refused.statusPolls, starting(log, "50 00 00 00").size());
        EXPECT_EQ(refused.chunkSelects, starting(log, "40 04 02").size());
        EXPECT_TRUE(starting(log, "15 ").empty());
        EXPECT_FALSE(starting(log, "04 00").empty()) << "the pad is reset";
    }
}

// A pad still busy after ten reply time-outs of polling: with "TavrineTimeout"
// 200 four status requests go out, and the check before the fifth ends it.
TEST_F(PadprobeOnPadsim, SessionKeyThatNeverComesEndsAfterFourStatusRequests)
{
    startPad("STU-540", Usb, {"--set", "keytime=60000"});
    int status = -1;
    const Lines out = run({"--config", "EncryptData=1;TavrineTimeout=200", "capture", "1"}, status);
    EXPECT_EQ(1, status);
    EXPECT_TRUE(contains(out, "startAcquire -3"));
    const Lines log = padLog();
    EXPECT_EQ(4u, starting(log, "50 00 00 00").size());
    EXPECT_TRUE(starting(log, "40 04").empty());
}

// The pad wraps 48 bytes: the last 32 are the session key.
TEST_F(PadprobeOnPadsim, LongerPlaintextGivesItsLast32BytesAsTheKey)
{
    startPad("STU-540", Pty, {"--fault", "plaintext=48"});
    int status = -1;
    const Lines out = captureStroke({"--config", "EncryptData=1", "capture", "20"}, 20, status);
    EXPECT_EQ(0, status);
    const Lines packets = starting(out, "packet ");
    ASSERT_EQ(20u, packets.size());
    EXPECT_EQ(" 0 1 19 38 19", packets.back().substr(packets.back().size() - 13));
}

// Report 0x10 carries the session id: the pad's wrong one is dropped with
// its samples and reported to the listener once per capture.
TEST_F(PadprobeOnPadsim, WrongSessionIdIsReportedOncePerCapture)
{
    startPad("STU-540", Usb, {"--fault", "wrongsession"});
    RecordingPadListener listener;
    WTVDevice device(nullptr, nullptr, -1, patientConfiguration("EncryptData = 1\n"), 0, &listener);
    ASSERT_TRUE(device.isValid());
    const auto wrongSessions = [&listener] {
        const auto updates = listener.status();
        return std::count(updates.begin(), updates.end(), std::make_pair(1024, -24));
    };
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(0, device.startAcquire(""));
        device.devSetVectorFormat(0);  // the pad now sends 0x10: session id and two samples
        ASSERT_TRUE(mPad->playStroke(mFolder / "stroke.txt", 20));
        // The reports may still be on their way when the pad says it played them.
        ASSERT_TRUE(harvox::testing::waitUntil([&] { return wrongSessions() > round; }));
        usleep(100000);  // the rest of the stroke, which must not be reported again
        EXPECT_EQ(0, device.stopAcquire());
        EXPECT_EQ(round + 1, wrongSessions());
    }
    EXPECT_TRUE(listener.packets().empty());
    EXPECT_FALSE(starting(padLog(), "32 00").empty());
}

}  // namespace
