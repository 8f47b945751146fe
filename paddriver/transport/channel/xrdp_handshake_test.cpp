// The server end's handshake on an xrdp session's channel, a byte stream,
// with a client that the test plays behind a fake channel server: whether
// and when the client answers FRAMING decides whether both ends frame, and
// the channel works either way.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "paddriver/transport/channel/wvirtual_channel_protocol.h"
#include "paddriver/transport/testing/recording_listener.h"
#include "paddriver/vocabulary/channel_frames.h"
#include "platform/testing/fake_chansrv.h"
#include "platform/testing/temporary_folder.h"
#include "platform/testing/wait_until.h"
#include "utility/testing/log_capture.h"

namespace {

using Bytes = std::vector<uint8_t>;
using namespace padvocab::channel;

// How the client answers the server end's FRAMING requests.
struct Answering {
    const char* name;
    int answered;  // the request answered (1: the first); 0: none, a client that knows no FRAMING
    int copies;    // answers to it
};

bool logged(const utility_test::LogCapture& log, const std::string& text)
{
    const std::vector<std::string> lines = log.messages();
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& line) { return line.find(text) != std::string::npos; });
}

void PrintTo(const Answering& answering, std::ostream* out)
{
    *out << answering.name;
}

// A client of the channel as the plug-in is, save for its FRAMING answers:
// it cuts the server end's bytes as the plug-in does, answers START_ACCESS,
// STATUS and a GET FEATURE, and keeps every packet and all bytes.
class ScriptedStreamClient {
public:
    ScriptedStreamClient(harvox::testing::FakeChansrv& chansrv, Answering answering)
        : mChansrv(chansrv),
          mAnswering(answering),
          mCutter(
              ChannelPacketStream::Peer::serverEnd,
              [this](const uint8_t* data, size_t length) { take(Bytes(data, data + length)); },
              [](const std::string& what) { ADD_FAILURE() << "the client lost step: " << what; })
    {
        mChansrv.onDeliver([this](const Bytes& chunk, uint32_t, uint32_t) {
            std::lock_guard<std::mutex> lock(mLock);
            mBytes.insert(mBytes.end(), chunk.begin(), chunk.end());
            mCutter.add(chunk.data(), chunk.size());
        });
    }
    ~ScriptedStreamClient() { mChansrv.onDeliver(nullptr); }

    std::vector<Bytes> received()
    {
        std::lock_guard<std::mutex> lock(mLock);
        return mReceived;
    }
    // Whether the packet came in a frame.
    bool cameFramed(const Bytes& packet)
    {
        const Bytes frame = channelFrame(packet.data(), packet.size());
        std::lock_guard<std::mutex> lock(mLock);
        return std::search(mBytes.begin(), mBytes.end(), frame.begin(), frame.end()) != mBytes.end();
    }

private:
    // Under the lock, on the channel server's thread.
    void take(const Bytes& packet)
    {
        mReceived.push_back(packet);
        if (packet == Bytes{kControl, kFraming}) {
            if (++mFramingRequests == mAnswering.answered) {
                mCutter.frame();
                mFramed = true;
                for (int i = 0; i < mAnswering.copies; ++i) {
                    send({kControl, kFraming, 0x01});
                }
            }
        } else if (packet == Bytes{kControl, kStartAccess}) {
            send({kControl, kStartAccess, 0x01});
        } else if (packet == Bytes{kControl, kStatus}) {
            send({kControl, kStatus, 0x01, 0x01, 0x00, 0x01});
        } else if (packet == Bytes{kGetFeature, 0x09}) {
            send({kGetFeature, 0x09, 1, 2, 3, 4, 5, 6, 7, 8, 9});
        }
    }
    void send(const Bytes& packet)
    {
        const Bytes bytes = mFramed ? channelFrame(packet.data(), packet.size()) : packet;
        mChansrv.clientWrite(bytes.data(), bytes.size());
    }

    harvox::testing::FakeChansrv& mChansrv;
    Answering mAnswering;
    std::mutex mLock;
    ChannelPacketStream mCutter;
    Bytes mBytes;
    bool mFramed = false;
    int mFramingRequests = 0;
    std::vector<Bytes> mReceived;
};

// This process as a program in xrdp session ":10", its channel server a
// fake one that joins what comes back to back.
class XrdpHandshake : public ::testing::TestWithParam<Answering> {
protected:
    void SetUp() override
    {
        std::filesystem::create_directories(mFolder / "xrdp");
        setenv("HARVOX_RUN_DIR", (mFolder / "run").c_str(), 1);
        unsetenv("HARVOX_CLIENT_NAME");
        unsetenv("ZERRP_NO_MUTEX");
        setenv("XRDP_SESSION", "1", 1);
        setenv("XRDP_SOCKET_PATH", (mFolder / "xrdp").c_str(), 1);
        setenv("DISPLAY", ":10", 1);
        mChansrv = std::make_unique<harvox::testing::FakeChansrv>(mFolder / "xrdp", 10, std::set<std::string>{kName});
        mChansrv->joinReads(20);
    }
    void TearDown() override
    {
        mChansrv.reset();
        for (const char* name : {"XRDP_SESSION", "XRDP_SOCKET_PATH", "DISPLAY", "HARVOX_RUN_DIR"}) {
            unsetenv(name);
        }
    }

    harvox::testing::TemporaryFolder mFolder{"xrdp_handshake"};
    std::unique_ptr<harvox::testing::FakeChansrv> mChansrv;
    utility_test::LogCapture mLog;
};

// Answered, at once, twice, or only when asked again (the first answer
// lost), FRAMING comes before START_ACCESS and everything after the answer
// is framed; a client that never answers gets START_ACCESS unframed after the
// bound and works as before. Either way the channel carries a request and
// its answer.
TEST_P(XrdpHandshake, TheAnswerToFramingDecidesWhetherBothEndsFrame)
{
    const Answering answering = GetParam();
    ScriptedStreamClient client(*mChansrv, answering);
    RecordingListener listener;
    WVirtualChannelProtocol protocol(&listener);
    protocol.start();
    ASSERT_TRUE(protocol.isConnected());
    const Bytes status = {kControl, kStatus};
    // Unframed, a request joined with the status request would be lost: so
    // it would with a client of old.
    ASSERT_TRUE(harvox::testing::waitUntil([&] {
        const std::vector<Bytes> packets = client.received();
        return std::find(packets.begin(), packets.end(), status) != packets.end();
    }));
    const Bytes request = {0x80, 0x09};
    protocol.sendMessage(request.data(), static_cast<int>(request.size()), 0);
    ASSERT_TRUE(listener.waitUntil([](RecordingListener& l) { return l.reports().size() == 1; }));
    EXPECT_EQ(listener.reports()[0], (Bytes{0x09, 1, 2, 3, 4, 5, 6, 7, 8, 9}));

    const std::vector<Bytes> received = client.received();
    const auto start = std::find(received.begin(), received.end(), Bytes{kControl, kStartAccess});
    ASSERT_NE(start, received.end());
    const auto requests = std::count(received.begin(), start, Bytes{kControl, kFraming});
    const bool framed = answering.answered != 0;
    if (framed) {
        EXPECT_GE(requests, answering.answered);
    } else {
        EXPECT_GE(requests, 2);
        EXPECT_TRUE(logged(mLog, "no answer to FRAMING"));
    }
    for (const Bytes& packet : {Bytes{kControl, kStartAccess}, status, Bytes{kGetFeature, 0x09}}) {
        EXPECT_EQ(client.cameFramed(packet), framed) << ::testing::PrintToString(packet);
    }
    EXPECT_EQ(std::count(start, received.end(), Bytes{kGetFeature, 0x09}), 1);
}

INSTANTIATE_TEST_SUITE_P(Answers, XrdpHandshake,
                         ::testing::Values(Answering{"AtOnce", 1, 1}, Answering{"Twice", 1, 2},
                                           Answering{"OnlyWhenAskedAgain", 2, 1}, Answering{"Never", 0, 0}),
                         [](const ::testing::TestParamInfo<Answering>& info) { return info.param.name; });

}  // namespace
