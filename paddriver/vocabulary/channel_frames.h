#pragma once
// Packets over a virtual channel that is a byte stream (an xrdp session's),
// where reads neither end nor begin with packets. Once the two ends agree on
// FRAMING, each sends every packet as a frame: kFrame, the packet's length
// (16-bit little-endian), the packet. Before that a read that does not begin
// with a frame comes from an end that frames nothing and is taken as one
// packet, as a packet channel would give it; only the server end's 2-byte
// control packets (its handshake) may come joined in one read or cut across
// two, and are cut apart and joined again.
#include <atomic>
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
// frame start. Each loss of step is told once, until a packet is whole again.
// Bytes that hold nothing but the server end's control packets and come where
// a frame would begin are always taken, a last half packet [00] kept for the
// next read: they are the handshake of a server end that has not asked for
// frames yet (a new one, after another left a frame half-sent), which the
// channel server may join or cut like any bytes.
class ChannelPacketStream {
public:
    using Clock = std::chrono::steady_clock;
    using Now = std::function<Clock::time_point()>;
    using Packet = std::function<void(const uint8_t* data, size_t length)>;
    using Notice = std::function<void(const std::string& what)>;

    // What the other end sends, unframed.
    enum class Peer {
        client,     // any packet, one per read
        serverEnd,  // also its 2-byte control packets joined or cut
    };

    // packet gets each whole packet, notice each loss of step; now tells
    // when a read arrives.
    ChannelPacketStream(Peer peer, Packet packet, Notice notice, Now now = Clock::now)
        : mPeer(peer),
          mMaxPacket(peer == Peer::client ? padvocab::channel::kMaxClientPacket : padvocab::channel::kRdpPacketSize),
          mPacket(std::move(packet)),
          mNotice(std::move(notice)),
          mNow(std::move(now))
    {
    }

    // From now on every packet comes framed (also when packet() says so in
    // the middle of a read). The one record of an end's framing: its writes
    // on other threads read it too.
    void frame() { mFramed.store(true); }
    bool framed() const { return mFramed.load(); }

    // Takes the bytes of one read.
    void add(const uint8_t* data, size_t length)
    {
        using namespace padvocab::channel;
        const Clock::time_point now = mNow();
        if (!mPending.empty() && now - mLastByte > std::chrono::milliseconds(kPartialFrameMs)) {
            lose(std::string(mHalfControl ? "a control packet" : "a frame") + " begun " +
                 std::to_string(mPending.size()) + " bytes ago got nothing more for " +
                 std::to_string(kPartialFrameMs) + " ms: dropped");
            dropPending();
        }
        mLastByte = now;
        if (mPeer == Peer::serverEnd && takeControlPackets(data, length)) {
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
    // Where a frame would begin, the server end's control packets [00 cmd]
    // ..., after a first byte [00] kept from the read before: taken, true.
    // A last first byte [00] is kept when every packet before it is a NOP or
    // FRAMING, and joins a read that goes on with one of them: those are the
    // only packets a server end sends unframed on a byte stream, where the
    // channel server may cut them. Else a kept byte is dropped (told), false.
    bool takeControlPackets(const uint8_t* data, size_t length)
    {
        using namespace padvocab::channel;
        if ((!mPending.empty() && !mHalfControl) || (mPending.empty() && (length == 0 || data[0] != kControl))) {
            return false;
        }
        std::vector<uint8_t> bytes(mPending);
        bytes.insert(bytes.end(), data, data + length);
        const size_t whole = bytes.size() - bytes.size() % 2;
        const auto handshake = [&](size_t at) { return bytes[at + 1] == kNop || bytes[at + 1] == kFraming; };
        bool control = !bytes.empty() && (!mHalfControl || (whole > 0 && handshake(0)));
        bool onlyHandshake = true;
        for (size_t at = 0; at < bytes.size(); at += 2) {
            control = control && bytes[at] == kControl;
            onlyHandshake = onlyHandshake && (at + 1 == bytes.size() || handshake(at));
        }
        if (!control || (whole < bytes.size() && !onlyHandshake)) {
            if (mHalfControl) {
                lose("a control packet cut short: dropped");
                dropPending();
            }
            return false;
        }
        dropPending();
        mLost = false;
        for (size_t at = 0; at < whole; at += 2) {
            mPacket(bytes.data() + at, 2);
        }
        if (whole < bytes.size()) {
            mPending.push_back(kControl);
            mHalfControl = true;
        }
        return true;
    }
    void dropPending()
    {
        mPending.clear();
        mHalfControl = false;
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

    Peer mPeer;
    size_t mMaxPacket;  // the other end's largest packet
    Packet mPacket;
    Notice mNotice;
    Now mNow;
    std::atomic<bool> mFramed{false};
    bool mLost = false;  // out of step, and told so
    std::vector<uint8_t> mPending;  // the start of a frame, or [00] of a control packet
    bool mHalfControl = false;      // mPending is [00]
    Clock::time_point mLastByte;
};
