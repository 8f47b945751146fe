#include "paddriver/transport/net/wtcp_request.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "paddriver/transport/testing/recording_listener.h"
#include "paddriver/transport/wprotocol.h"

namespace {

using Bytes = std::vector<uint8_t>;

TEST(TcpRequest, EncapsulatesGetAndSet)
{
    struct Case {
        const char* name;
        Bytes message;
        int flags;
        Bytes wire;
        int flagsAfter;
    };
    Bytes keyChunk{0x80, 0x40, 0x04};
    keyChunk.resize(68, 0);
    Bytes keyChunkWire{0xA1, 0x01, 0x40, 0x04};
    keyChunkWire.resize(69, 0);
    Bytes keyStatus{0x50};
    keyStatus.resize(68, 0);
    Bytes keyStatusWire{0x21, 0x09, 0x50, 0x03, 0x00, 0x00, 0x44, 0x00};
    keyStatusWire.insert(keyStatusWire.end(), keyStatus.begin(), keyStatus.end());
    const Case cases[] = {
        {"GET 03", {0x80, 0x03}, 4, {0xA1, 0x01, 0x03, 0x03, 0x00, 0x00, 0x12, 0x00}, 4},
        {"GET without its flag", {0x80, 0x03}, 2, {0xA1, 0x01, 0x03, 0x03, 0x00, 0x00, 0x12, 0x00}, 6},
        {"SET 20 00", {0x20, 0x00}, 2, {0x21, 0x09, 0x20, 0x03, 0x00, 0x00, 0x02, 0x00, 0x20, 0x00}, 2},
        {"GET of key chunk", keyChunk, 4, keyChunkWire, 4},
        {"0x50 request", keyStatus, 4, keyStatusWire, 4},
    };
    for (const Case& c : cases) {
        int flags = c.flags;
        const Bytes wire = WTcpRequest::encapsulate(c.message.data(), static_cast<int>(c.message.size()), flags);
        EXPECT_EQ(c.wire, wire) << c.name;
        EXPECT_EQ(c.flagsAfter, flags) << c.name;
    }
    EXPECT_EQ(69u, keyChunkWire.size());
    EXPECT_EQ(76u, keyStatusWire.size());
}

// One delivery from the pad: what reaches the listener and which answers count.
TEST(TcpRequest, WalksOneDelivery)
{
    const Bytes pen01{0x01, 0x80, 0x10, 0x00, 0x20, 0x00, 0x30};      // 7 bytes
    const Bytes pen34(11, 0x34);                                     // 11 bytes
    Bytes pen33(17, 0x00);
    pen33[0] = 0x33;
    const Bytes status{0x03, 0x00, 0x00, 0x00};
    // Capabilities in their longer form (sample rate 200 Hz after the short
    // form), and the pad information with the secure flag 0x01 in its
    // longer form, whose tail looks like a cut pen report.
    const Bytes caps{0x09, 0x26, 0x2C, 0x17, 0x70, 0x03, 0xFF, 0x03, 0x20, 0x01, 0xE0, 0xC8, 0x09, 0xEC, 0x00, 0x01, 0x00};
    const Bytes info{0x08, 'S', 'T', 'U', '-', '5', '4', '0', 0, 0, 0x01, 0x02, 0x01, 0x05, 0x06, 0x07, 0x08};
    const Bytes ack{0x06, 0x00, 0x00, 0x00};
    // A key chunk ending in what reads as a pen report 0x01.
    Bytes keyChunk{0x40, 0x04, 0x02, 0x40};
    keyChunk.resize(68 - 7, 0x5A);
    keyChunk.insert(keyChunk.end(), pen01.begin(), pen01.end());
    struct Case {
        const char* name;
        std::vector<Bytes> parts;
        std::vector<Bytes> reports;
        std::string answers;  // 'a' acknowledged, 'n' NAK
    };
    const Case cases[] = {
        {"ack then pen report", {{0x06, 0x00, 0x00, 0x00}, pen01}, {pen01}, "a"},
        {"nak", {{0x15, 0x03, 0x00, 0x00}}, {}, "n"},
        {"pen reports back to back", {pen01, pen34, pen33, pen01}, {pen01, pen34, pen33, pen01}, ""},
        // An answer that came late, amid a stroke: the listener gets it alone
        // and every pen report around it.
        {"pen reports around an answer", {pen01, status, pen34, pen01}, {pen01, status, pen34, pen01}, "a"},
        {"capabilities in the longer form", {caps, pen33}, {caps, pen33}, "a"},
        {"information in the longer form", {info}, {info}, "a"},
        {"capabilities in the short form", {Bytes(caps.begin(), caps.begin() + 11), pen01},
         {Bytes(caps.begin(), caps.begin() + 11), pen01}, "a"},
        {"a key chunk whose bytes look like reports", {keyChunk, pen01}, {keyChunk, pen01}, "a"},
        {"two answers and a confirmation", {status, status, ack, pen01}, {status, status, pen01}, "aaa"},
        {"confirmation cut short", {{0x06, 0x00}}, {}, "a"},
        {"ack, ack", {{0x06, 0x00, 0x00, 0x00}, {0x06, 0x00, 0x00, 0x00}}, {}, "aa"},
        {"cut pen report", {{0x01, 0x80}}, {}, ""},
    };
    for (const Case& c : cases) {
        Bytes delivery;
        for (const Bytes& part : c.parts) {
            delivery.insert(delivery.end(), part.begin(), part.end());
        }
        RecordingListener listener;
        std::string answers;
        WTcpRequest::received(delivery.data(), static_cast<unsigned>(delivery.size()), listener,
                              [&](bool nak) { answers += nak ? 'n' : 'a'; });
        EXPECT_EQ(c.reports, listener.reports()) << c.name;
        EXPECT_EQ(c.answers, answers) << c.name;
    }
}

TEST(TcpDelivery, APenReportCutAtTheEndIsKeptForTheNextDelivery)
{
    RecordingListener listener;
    std::string answers;
    const auto answered = [&](bool nak) { answers += nak ? 'n' : 'a'; };
    const Bytes delivery{0x01, 1, 2, 3, 4, 5, 6, 0x01, 1, 2};
    EXPECT_EQ(3u, WTcpRequest::received(delivery.data(), static_cast<unsigned>(delivery.size()), listener, answered));
    EXPECT_EQ(1u, listener.reports().size());
    const Bytes answer{0x03, 0, 0};  // a cut answer is not kept
    EXPECT_EQ(0u, WTcpRequest::received(answer.data(), static_cast<unsigned>(answer.size()), listener, answered));
    EXPECT_EQ("a", answers);
    // An answer, and the start of a pen report that the delivery cut.
    const Bytes answerAndCut{0x03, 0, 0, 0, 0x01, 1, 2};
    EXPECT_EQ(3u, WTcpRequest::received(answerAndCut.data(), static_cast<unsigned>(answerAndCut.size()), listener,
                                        answered));
    EXPECT_EQ((Bytes{0x03, 0, 0, 0}), listener.reports().back());
    EXPECT_EQ("aa", answers);
}

}  // namespace
