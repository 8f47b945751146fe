#pragma once
// Packets over a virtual channel that is a byte stream (an xrdp session's),
// where reads neither end nor begin with packets. Once the two ends agree on
// FRAMING, each sends every packet as a frame: kFrame, the packet's length
// (16-bit little-endian), the packet. Before that a read that does not begin
// with a frame comes from an end that frames nothing and is taken as one
// packet, as a packet channel would give it; only the server end's 2-byte
// control packets (its handshake) may come joined in one read, and are cut
// apart.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "paddriver/vocabulary/pad_vocabulary.h"

// The packet as a frame; empty when it is too long for one.
inline std::vector<uint8_t> channelFrame(const uint8_t* packet, size_t length)
{
    using namespace padvocab::channel;
    if (length > kMaxFramed) {
        return {};
    }
    std::vector<uint8_t> frame{kFrame, static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8)};
    frame.insert(frame.end(), packet, packet + length);
    return frame;
}

// Cuts the packets of one direction out of the reads. Framed, it never takes
// bytes outside a frame: a header that announces more than the other end's
// largest packet is refused, a frame that gets no byte for kPartialFrameMs is
// dropped, and after either (or stray bytes) the cutter skips to the next
// frame start. Each loss of step is told once, until a frame is whole again.
// A read that holds nothing but the server end's control packets and comes
// where a frame would begin is always taken: it is the handshake of a server
// end that has not asked for frames yet (a new one, after another left a
// frame half-sent).
class ChannelPacketStream {
public:
    using Clock = std::chrono::steady_clock;
    using Packet = std::function<void(const uint8_t* data, size_t length)>;
    using Notice = std::function<void(const std::string& what)>;

    // What the other end sends, unframed.
    enum class Peer {
        client,     // any packet, one per read
        serverEnd,  // also its 2-byte control packets joined in one read
    };

    // maxPacket: the other end's largest packet; packet gets each whole
    // packet, notice each loss of step.
    ChannelPacketStream(size_t maxPacket, Peer peer, Packet packet, Notice notice)
        : mMaxPacket(maxPacket), mPeer(peer), mPacket(std::move(packet)), mNotice(std::move(notice))
    {
    }

    // From now on every packet comes framed (also when packet() says so in
    // the middle of a read).
    void frame() { mFramed = true; }
    bool framed() const { return mFramed; }

    // Takes the bytes of one read that arrived at now.
    void add(const uint8_t* data, size_t length, Clock::time_point now = Clock::now())
    {
        using namespace padvocab::channel;
        if (!mPending.empty() && now - mLastByte > std::chrono::milliseconds(kPartialFrameMs)) {
            lose("a frame begun " + std::to_string(mPending.size()) + " bytes ago got nothing more for " +
                 std::to_string(kPartialFrameMs) + " ms: dropped");
            mPending.clear();
        }
        mLastByte = now;
        if (mPending.empty() && mPeer == Peer::serverEnd && onlyControlPackets(data, length)) {
            mLost = false;
            for (size_t at = 0; at < length; at += 2) {
                mPacket(data + at, 2);
            }
            return;
        }
        if (mPending.empty() && !mFramed && length > 0 && data[0] != kFrame) {
            mPacket(data, length);
            return;
        }
        mPending.insert(mPending.end(), data, data + length);
        size_t used = 0;
        while (used < mPending.size()) {
            const uint8_t* rest = mPending.data() + used;
            const size_t left = mPending.size() - used;
            if (rest[0] != kFrame) {
                if (!mFramed) {
                    mPacket(rest, left);
                    used = mPending.size();
                } else {
                    lose("bytes outside a frame: skipped to the next frame");
                    used = nextFrameStart(used + 1);
                }
                continue;
            }
            if (left < kFrameHeader) {
                break;
            }
            const size_t size = static_cast<size_t>(rest[1] | rest[2] << 8);
            if (size > mMaxPacket) {
                lose("a frame of " + std::to_string(size) + " bytes refused: the other end sends at most " +
                     std::to_string(mMaxPacket));
                // Unframed, reads begin with packets: the rest of this one goes.
                used = mFramed ? nextFrameStart(used + 1) : mPending.size();
                continue;
            }
            if (left < kFrameHeader + size) {
                break;
            }
            mLost = false;
            mPacket(rest + kFrameHeader, size);
            used += kFrameHeader + size;
        }
        mPending.erase(mPending.begin(), mPending.begin() + static_cast<std::ptrdiff_t>(used));
    }

private:
    // A read of the server end's control packets only: [00 cmd] ...
    static bool onlyControlPackets(const uint8_t* data, size_t length)
    {
        if (length < 2 || length % 2 != 0) {
            return false;
        }
        for (size_t at = 0; at < length; at += 2) {
            if (data[at] != padvocab::channel::kControl) {
                return false;
            }
        }
        return true;
    }
    size_t nextFrameStart(size_t from) const
    {
        while (from < mPending.size() && mPending[from] != padvocab::channel::kFrame) {
            ++from;
        }
        return from;
    }
    void lose(const std::string& what)
    {
        if (!mLost) {
            mLost = true;
            mNotice(what);
        }
    }

    size_t mMaxPacket;
    Peer mPeer;
    Packet mPacket;
    Notice mNotice;
    bool mFramed = false;
    bool mLost = false;  // out of step, and told so
    std::vector<uint8_t> mPending;  // the start of a frame
    Clock::time_point mLastByte;
};
