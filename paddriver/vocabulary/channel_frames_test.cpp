/*
 * Feeds chosen reads to a ChannelPacketStream and compares the packets it hands on and the losses
 * it tells with expected lists. Cutter wraps the stream with recording callbacks and a clock set
 * by hand, so the time-out is tested without sleeping. The frame and join helpers build the bytes,
 * and the tests vary how these are split into reads, which end sent them and whether framing is
 * on. Each case takes a fresh Cutter, since pending bytes and the out-of-step flag live on between
 * reads.
 */
#include "paddriver/vocabulary/channel_frames.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
using Clock = ChannelPacketStream::Clock;
using Peer = ChannelPacketStream::Peer;

// Builds the frame by hand instead of calling channelFrame(), so the expected bytes don't depend
// on the header's own encoder. {00 03} becomes FE 02 00 00 03. Unlike channelFrame() it has no
// length limit; above 65535 the length bytes would wrap.
Bytes frame(const Bytes& packet)
{
    Bytes bytes{0xFE, static_cast<uint8_t>(packet.size()), static_cast<uint8_t>(packet.size() >> 8)};
    bytes.insert(bytes.end(), packet.begin(), packet.end());
    return bytes;
}

// Makes one read out of several parts, for cases where stray bytes or a bad header must arrive
// together with a good frame.
Bytes join(const std::vector<Bytes>& parts)
{
    Bytes all;
    for (const Bytes& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

// A cutter that keeps what it hands on and what it tells; reads arrive at
// the times the test gives.
class Cutter {
public:
    // The callbacks capture this, so a Cutter must stay where it was built. Packets are copied
    // because the pointer leads into a buffer that the stream erases or frees after the call.
    explicit Cutter(Peer peer)
        : mStream(
              peer, [this](const uint8_t* data, size_t size) { packets.emplace_back(data, data + size); },
              [this](const std::string& what) { notices.push_back(what); }, [this] { return mNow; })
    {
    }
    // One read at ms after the start.
    void read(const Bytes& bytes, int ms = 0)
    {
        // The time counts from mStart, not from the read before; callers must pass rising values
        // to simulate pauses.
        mNow = mStart + std::chrono::milliseconds(ms);
        mStream.add(bytes.data(), bytes.size());
    }
    // The stream read in pieces of the given size.
    void readInPieces(const Bytes& stream, size_t piece)
    {
        // The last piece may be shorter. A piece of 0 would loop forever. Every piece arrives at 0
        // ms, so the half-frame time-out can't interfere.
        for (size_t at = 0; at < stream.size(); at += piece) {
            read(Bytes(stream.begin() + at, stream.begin() + std::min(stream.size(), at + piece)));
        }
    }
    void framed() { mStream.frame(); }

    std::vector<Bytes> packets;
    std::vector<std::string> notices;

private:
    const Clock::time_point mStart = Clock::now();
    // Must stay declared after mStart, from which it is initialised.
    Clock::time_point mNow = mStart;
    ChannelPacketStream mStream;
};

TEST(ChannelPacketStream, FramesAreCutWhereverTheReadsEnd)
{
    // The 260-byte packet is the longest a client may send, and its length 0x0104 needs both
    // length bytes. The empty packet checks that a bare header FE 00 00 still yields a packet.
    const std::vector<Bytes> packets = {{0x00, 0x01, 0x01},
                                        {0x00, 0x03, 0x00, 0x07, 0x00, '3', '.', '2', '.', '0', '.', '0', 0x01, 0x01, 0x00, 0x01},
                                        Bytes(260, 0x03),
                                        {},
                                        {0x02, 0x20, 0x01}};
    Bytes stream;
    for (const Bytes& packet : packets) {
        const Bytes framed = frame(packet);
        stream.insert(stream.end(), framed.begin(), framed.end());
    }
    // Both modes must agree: a read here either continues a pending frame or begins with FE, so
    // the unframed shortcut that passes a whole read on is never taken.
    for (bool framed : {false, true}) {
        for (size_t piece : {size_t{1}, size_t{2}, size_t{3}, size_t{7}, size_t{64}, stream.size()}) {
            SCOPED_TRACE(std::to_string(piece) + (framed ? " framed" : ""));
            Cutter cutter(Peer::client);
            if (framed) {
                cutter.framed();
            }
            cutter.readInPieces(stream, piece);
            EXPECT_EQ(cutter.packets, packets);
            EXPECT_TRUE(cutter.notices.empty());
        }
    }
}

// Unframed, a read is one packet, as a packet channel gives it; but the
// server end's handshake may come joined in one read or cut across two: its
// control packets are cut apart and joined again.
TEST(ChannelPacketStream, UnframedAReadIsOnePacketButTheServerEndsControlPacketsAreCutAndJoined)
{
    // For example, reads [00 00 00] and [04]: the first gives 00 00 and keeps the odd 00, which
    // the second completes to 00 04. [00 01 00] stays whole, because an odd last byte is kept only
    // after NOP or FRAMING packets.
    struct Case {
        const char* name;
        Peer peer;
        std::vector<Bytes> reads;
        std::vector<Bytes> packets;
        size_t told;
    } cases[] = {
        {"a client's read", Peer::client, {{0x00, 0x01, 0x01, 0x03, 0x01}}, {{0x00, 0x01, 0x01, 0x03, 0x01}}, 0},
        {"a client's control packets", Peer::client, {{0x00, 0x00, 0x00, 0x04}}, {{0x00, 0x00, 0x00, 0x04}}, 0},
        {"the handshake joined", Peer::serverEnd, {{0x00, 0x00, 0x00, 0x04}}, {{0x00, 0x00}, {0x00, 0x04}}, 0},
        {"three control packets", Peer::serverEnd, {{0x00, 0x00, 0x00, 0x01, 0x00, 0x03}},
         {{0x00, 0x00}, {0x00, 0x01}, {0x00, 0x03}}, 0},
        {"the handshake cut into bytes", Peer::serverEnd, {{0x00}, {0x00}, {0x00}, {0x04}},
         {{0x00, 0x00}, {0x00, 0x04}}, 0},
        {"the handshake joined and cut in threes", Peer::serverEnd, {{0x00, 0x00, 0x00}, {0x04}},
         {{0x00, 0x00}, {0x00, 0x04}}, 0},
        {"the handshake joined and cut inside the first", Peer::serverEnd, {{0x00}, {0x00, 0x00, 0x04}},
         {{0x00, 0x00}, {0x00, 0x04}}, 0},
        {"a GET FEATURE", Peer::serverEnd, {{0x01, 0x08}}, {{0x01, 0x08}}, 0},
        {"control bytes in a longer packet", Peer::serverEnd, {{0x00, 0x01, 0x02}}, {{0x00, 0x01, 0x02}}, 0},
        {"a control packet of three bytes", Peer::serverEnd, {{0x00, 0x01, 0x00}}, {{0x00, 0x01, 0x00}}, 0},
        {"half a control packet, then one that is sent framed", Peer::serverEnd, {{0x00}, {0x01}}, {{0x01}}, 1},
        {"half a control packet, then another packet", Peer::serverEnd, {{0x00}, {0x01, 0x08}}, {{0x01, 0x08}}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Cutter cutter(c.peer);
        for (const Bytes& read : c.reads) {
            cutter.read(read);
        }
        EXPECT_EQ(cutter.packets, c.packets);
        EXPECT_EQ(cutter.notices.size(), c.told);
    }
    // A whole frame, then bytes of an end that frames nothing.
    Cutter cutter(Peer::client);
    // The stray 03 comes after a frame in the same read, so it leaves through the cutting loop,
    // not through the shortcut for reads that begin without FE.
    Bytes stream = frame({0x00, 0x04, 0x01});
    stream.push_back(0x03);
    cutter.read(stream);
    EXPECT_EQ(cutter.packets, (std::vector<Bytes>{{0x00, 0x04, 0x01}, {0x03}}));
}

// Framed, nothing outside a frame is taken, and a bad header or a frame
// left half-sent puts the cutter out of step only until the next frame: it
// says so once.
TEST(ChannelPacketStream, FramedItFindsTheNextFrameAfterABadOne)
{
    const Bytes status = frame({0x00, 0x03});
    // Announces 65535 bytes but holds 13. The filler 0x21 is no frame start, so the skip runs
    // through it to the next FE.
    Bytes longHeader = {0xFE, 0xFF, 0xFF};
    longHeader.resize(13, 0x21);
    struct Case {
        const char* name;
        std::vector<Bytes> reads;  // each 10 ms after the one before
        std::vector<Bytes> packets;
        const char* told;  // the one notice, or none
    } cases[] = {
        {"a header just longer than the largest packet", {join({{0xFE, 0x3D, 0x06, 0x02}, status})}, {{0x00, 0x03}},
         "a frame of 1597 bytes refused: the other end sends at most 1596"},
        {"a header of 65535 bytes, then a frame", {longHeader, status}, {{0x00, 0x03}}, "a frame of 65535 bytes refused"},
        {"two bad headers: told once", {join({longHeader, longHeader, status})}, {{0x00, 0x03}}, "a frame of 65535"},
        {"stray bytes", {join({{0x03, 0x01}, status})}, {{0x00, 0x03}}, "bytes outside a frame"},
        {"stray bytes in another read", {{0x01, 0x02, 0x03}, status}, {{0x00, 0x03}}, "bytes outside a frame"},
        {"a header cut short, joined within the pause", {{0xFE, 0x02}, {0x00, 0x00, 0x03}}, {{0x00, 0x03}}, nullptr},
        {"a new server end's handshake after a refused header", {longHeader, {0x00, 0x00, 0x00, 0x04}},
         {{0x00, 0x00}, {0x00, 0x04}}, "a frame of 65535"},
        {"a new server end's handshake", {{0x00, 0x04}}, {{0x00, 0x04}}, nullptr},
        {"a new server end's handshake cut into bytes after a refused header",
         {longHeader, {0x00}, {0x00}, {0x00}, {0x04}}, {{0x00, 0x00}, {0x00, 0x04}}, "a frame of 65535"},
        {"half a control packet, then a frame", {{0x00}, status}, {{0x00, 0x03}}, "a control packet cut short"},
        {"control bytes joined with a frame are not a handshake", {join({{0x00, 0x04}, status})}, {{0x00, 0x03}},
         "bytes outside a frame"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Cutter cutter(Peer::serverEnd);
        cutter.framed();
        int ms = 0;
        for (const Bytes& read : c.reads) {
            // Reads 10 ms apart stay far below the pause, so a half-sent header is still joined.
            cutter.read(read, ms += 10);
        }
        EXPECT_EQ(cutter.packets, c.packets);
        if (c.told == nullptr) {
            EXPECT_TRUE(cutter.notices.empty());
        } else {
            // ASSERT, not EXPECT: the next line indexes the first notice. That line compares only
            // the beginning of the text.
            ASSERT_EQ(cutter.notices.size(), 1u);
            EXPECT_EQ(cutter.notices[0].rfind(c.told, 0), 0u) << cutter.notices[0];
        }
    }
}

// A frame begun and then left for longer than the pause is dropped: what
// comes after starts afresh (the handshake of a server end that replaced one
// killed mid-frame); within the pause the bytes still belong to it.
TEST(ChannelPacketStream, AFrameLeftHalfSentIsDroppedAfterThePause)
{
    const int pause = padvocab::channel::kPartialFrameMs;
    for (Peer peer : {Peer::client, Peer::serverEnd}) {
        for (bool framed : {false, true}) {
            SCOPED_TRACE(std::string(peer == Peer::client ? "client" : "server end") + (framed ? " framed" : ""));
            Cutter cutter(peer);
            if (framed) {
                cutter.framed();
            }
            // The header announces 5 bytes and one follows, so 4 bytes are pending when the pause
            // runs out.
            cutter.read({0xFE, 0x05, 0x00, 0x02});
            // The drop needs a gap strictly longer than the pause, hence the extra millisecond.
            cutter.read({0x00, 0x04}, pause + 1);
            cutter.read(frame({0x00, 0x03}), pause + 2);
            std::vector<Bytes> expected;
            if (peer == Peer::serverEnd) {
                // A server end's control packet is taken in either mode; from a framed client the
                // same bytes are stray and are skipped.
                expected.push_back({0x00, 0x04});
            } else if (!framed) {
                expected.push_back({0x00, 0x04});  // a client's unframed read
            }
            expected.push_back({0x00, 0x03});
            EXPECT_EQ(cutter.packets, expected);
            ASSERT_FALSE(cutter.notices.empty());
            EXPECT_EQ(cutter.notices[0], "a frame begun 4 bytes ago got nothing more for 1000 ms: dropped");
        }
    }
    Cutter half(Peer::serverEnd);
    half.read({0x00});
    // Without the drop, this byte would join the kept 00 into a FRAMING packet.
    half.read({0x04}, pause + 1);
    EXPECT_EQ(half.packets, (std::vector<Bytes>{{0x04}}));
    EXPECT_EQ(half.notices, (std::vector<std::string>{
                                "a control packet begun 1 bytes ago got nothing more for 1000 ms: dropped"}));
    Cutter patient(Peer::serverEnd);
    patient.framed();
    patient.read({0xFE, 0x02, 0x00});
    patient.read({0x00}, pause - 1);
    // Each gap is 999 ms though the whole frame takes 1998: the pause counts from the last byte,
    // not from the frame's start.
    patient.read({0x03}, 2 * pause - 2);
    EXPECT_EQ(patient.packets, (std::vector<Bytes>{{0x00, 0x03}}));
    EXPECT_TRUE(patient.notices.empty());
}

}  // namespace
