// The RSA handshake's bounds on a pad played in this process (answers
// inside sendMessage, as over USB): the wrapped key's chunk rules and the
// status polling without a reply time-out.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>
#include <string>
#include <vector>

#include "paddriver/protocol/testing/probe_device.h"
#include "paddriver/protocol/crypto/wcrypt_rsa.h"
#include "platform/testing/temporary_folder.h"
#include "utility/testing/log_capture.h"

namespace {

using Bytes = FakePad::Bytes;

// The pad's answer to the 68-byte status request [0x50, 0...], which the
// fake pad looks up by its second byte (0): the RSA states s, s, s.
Bytes encryptionStatus(uint8_t state)
{
    Bytes report(68, 0);
    report[0] = 0x50;
    report[1] = 2;
    report[2] = 0x82;
    report[4] = report[5] = report[6] = state;
    return report;
}

// A key chunk report [0x40, 4, 2, length, data...] of 68 bytes.
Bytes keyChunk(uint8_t length)
{
    Bytes report(68, 0x5A);
    report[0] = 0x40;
    report[1] = 4;
    report[2] = 2;
    report[3] = length;
    return report;
}

class Handshake : public ::testing::Test {
protected:
    Handshake() : mFolder("wtvdevice-crypto")
    {
        setenv("HARVOX_REGISTRY_DIR", mFolder.path().c_str(), 1);
        mRsa.setConfiguration(PadConfiguration("[WTAVRINE]\nRSAKeyEphemeral = 1\n", "WTAVRINE", nullptr));
        mRsa.ensureKeyReady(true);
        mPad->transportType = WProtocol::TransportUsb;
        FakePad::identify(*mPad, "STU-540", 1023, 800, 480);
    }

    // A device with the given settings whose clock moves only when it sleeps
    // or waits, so that no test waits for real.
    std::unique_ptr<ProbeDevice> device(const char* settings)
    {
        auto clock = [this] { return mNow += 1; };
        auto sleep = [this](int milliseconds) { mNow += uint32_t(milliseconds); };
        std::unique_ptr<ProbeDevice> made(new ProbeDevice(
            mPad, PadConfiguration(settings, "WTAVRINE", nullptr), 0, nullptr, clock, sleep));
        made->setCryptAlgorithm(&mRsa, false);
        return made;
    }

    size_t sent(const Bytes& prefix)
    {
        std::lock_guard<std::mutex> lock(mPad->lock);
        size_t count = 0;
        for (const Bytes& message : mPad->sent) {
            count += message.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), message.begin());
        }
        return count;
    }

    harvox::testing::TemporaryFolder mFolder;
    WCrypt::RSAOaep mRsa;
    std::shared_ptr<FakePad::Shared> mPad = std::make_shared<FakePad::Shared>();
    uint32_t mNow = 0;
};

TEST_F(Handshake, WrappedKeyChunksAreBounded)
{
    const struct {
        const char* what;
        uint8_t length;  // byte 3 of every chunk
        size_t selects;
        const char* logged;
    } cases[] = {
        {"an empty chunk brings nothing", 0, 1, "chunk #0 brought nothing, 0 bytes in all"},
        {"eight small chunks are not a key", 16, 8, "128 bytes after 8 chunks"},
        {"a length beyond the report counts 64", 200, 4, "decryption failed"},
    };
    for (const auto& chunks : cases) {
        SCOPED_TRACE(chunks.what);
        {
            std::lock_guard<std::mutex> lock(mPad->lock);
            mPad->sent.clear();
            mPad->answers[0x00] = encryptionStatus(0);
            mPad->answers[0x40] = keyChunk(chunks.length);
        }
        std::unique_ptr<ProbeDevice> pad = device("[WTAVRINE]\n");
        const utility_test::LogCapture log;
        EXPECT_EQ(-1, pad->performRSA(""));
        EXPECT_EQ(chunks.selects, sent({0x40, 4, 2}));
        EXPECT_EQ(chunks.selects, sent({0x80, 0x40, 4}));
        EXPECT_NE(std::string::npos, log.text().find(chunks.logged)) << log.text();
        // The chunk's answer also stands for its select, which the pad does
        // not confirm: no chunk waits out the reply time-out.
        EXPECT_EQ(std::string::npos, log.text().find("waitMessage(0x40): timeout")) << log.text();
        EXPECT_EQ(0u, sent({0x15}));
    }
}

// Without a reply time-out no wait ends by itself: a pad that stays busy is
// still given up after 5 s of polling, one request every 500 ms.
TEST_F(Handshake, BusyPadWithoutReplyTimeOutIsGivenUp)
{
    mPad->answers[0x00] = encryptionStatus(0xFA);
    std::unique_ptr<ProbeDevice> pad = device("[WTAVRINE]\nTavrineTimeout = 0\n");
    const utility_test::LogCapture log;
    EXPECT_EQ(-1, pad->performRSA(""));
    EXPECT_EQ(10u, sent({0x50, 0, 0, 0}));
    EXPECT_EQ(0u, sent({0x40, 4}));
    EXPECT_NE(std::string::npos, log.text().find("key generation timeout, aborting"));
}

}  // namespace
