/*
 * Carries out what the server end asks of the local pad and sends back answers and input. Incoming
 * data passes from received() through the packet stream to take(), which joins fragments, and on
 * to dispatch() and control(), all under one lock. The pad object exists only while access is
 * started; its callbacks write from the pad thread without taking that lock. Access changes go
 * through advance(), and end() closes access for good.
 */
#include "vcclient/virtual_channel_tavrine.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "foundation/base/counting_semaphore.h"
#include "foundation/base/mutex.h"
#include "paddriver/vocabulary/channel_frames.h"
#include "paddriver/vocabulary/pad_vocabulary.h"
#include "vcclient/endpoint_access.h"
#include "vcclient/trace.h"

namespace zerr {

using de::quorvel::nubex::CountingSemaphore;
using de::quorvel::nubex::Mutex;
using de::quorvel::nubex::MutexLock;

namespace {

using namespace padvocab::channel;

}  // namespace

class ClientTavrine;

class VirtualChannelTavrine::Impl {
public:
    Impl(VirtualChannelTavrine* owner, EndpointOptions options)
        : mOwner(owner),
          mOptions(std::move(options)),
          mFrames(ChannelPacketStream::Peer::serverEnd,
                  [this](const uint8_t* packet, size_t size) { take(packet, size); },
                  [](const std::string& what) { trace(1, "%s", what.c_str()); }, mOptions.clock)
    {
    }
    // Normally finds the pad already deleted by shutdown(), and then has nothing left to stop.
    ~Impl() { end(); }

    void received(const uint8_t* data, uint32_t length);
    bool sendPacket(uint8_t type, const uint8_t* payload, size_t length);
    // Writes one packet, framed once the server end asked for it.
    bool write(const uint8_t* data, uint32_t length);
    // The endpoint ends: the pad object is deleted and none is made again.
    void end();
    CountingSemaphore& startSemaphore() { return mStartSemaphore; }

private:
    // One packet: a piece of a message, or a whole one.
    void take(const uint8_t* data, size_t length);
    void dispatch(const uint8_t* message, size_t length);
    void control(uint8_t command);
    bool startAccess();
    void stopAccess();
    // The one change of the access state (endpoint_access.h), under the
    // lock: false, traced, when the table has no such change.
    bool advance(EndpointStep step);
    bool ready() const;

    VirtualChannelTavrine* mOwner;
    EndpointOptions mOptions;
    Mutex mLock;
    CountingSemaphore mStartSemaphore;
    // Byte 0 is a placeholder until the packet that ends the message supplies its type.
    std::vector<uint8_t> mBuffer;
    bool mDropping = false;  // the message being collected was too long
    // What the server end sends, cut into its packets: once framed, into its
    // frames, as the channel server may join two of its packets in one write
    // or cut one across two. Once FRAMING was asked for, every packet written
    // is framed too: this records it for both directions.
    ChannelPacketStream mFrames;
    EndpointAccess mAccess = EndpointAccess::idle;
    // Created, used and deleted under mLock.
    std::unique_ptr<ClientTavrine> mPad;  // while access is started
};

// Forwards the pad's callbacks to the channel. They must not take the endpoint's lock:
// startAccess() holds it while it waits for setReady(), and the pad is deleted under it.
class ClientTavrine : public Tavrine {
public:
    ClientTavrine(VirtualChannelTavrine::Impl* impl, std::unique_ptr<HidPadBackend> backend, TavrineTiming timing)
        : Tavrine(std::move(backend), timing), mImpl(impl)
    {
    }
    // Ends the callbacks while mImpl and mReady are still there for them.
    ~ClientTavrine() override { shutdown(); }

    bool ready() const { return mReady.load(); }

protected:
    void inputReport(const uint8_t* data, size_t length) override { mImpl->sendPacket(kInputReport, data, length); }
    void featureResult(const uint8_t* data, size_t length) override { mImpl->sendPacket(kGetFeature, data, length); }
    void featureAck(uint8_t reportId, uint8_t ok) override
    {
        const uint8_t answer[3] = {kSetFeature, reportId, ok};
        mImpl->write(answer, sizeof answer);
    }
    void setReady(int flag) override
    {
        // Set before the release, so that a STATUS after the wait in startAccess() sees the new
        // flag. Both values release: a report of "not ready" ends the wait too.
        mReady = flag != 0;
        mImpl->startSemaphore().release();
    }
    void deviceFound(const char*) override {}

private:
    VirtualChannelTavrine::Impl* mImpl;
    std::atomic<bool> mReady{false};
};

VirtualChannelTavrine::VirtualChannelTavrine(EndpointOptions options)
    : mImpl(std::make_unique<Impl>(this, std::move(options)))
{
}

// Too late to be the first shutdown: the subclass with its write() is already gone here, and a pad
// thread still running would call a pure virtual function.
VirtualChannelTavrine::~VirtualChannelTavrine() { shutdown(); }

void VirtualChannelTavrine::received(const uint8_t* data, uint32_t length) { mImpl->received(data, length); }

void VirtualChannelTavrine::shutdown() { mImpl->end(); }

void VirtualChannelTavrine::Impl::received(const uint8_t* data, uint32_t length)
{
    if (length == 0) {
        return;
    }
    // Held until the packets completed by this data are carried out, including the wait for the
    // pad at START_ACCESS.
    MutexLock lock(mLock);
    trace(3, "received() entered CS, tid=0x%lx", static_cast<unsigned long>(syscall(SYS_gettid)));
    mFrames.add(data, length);
}

// Joins fragments into one message. Fragments {0xFF, a, b} and then {type, c} collect as {0, a, b}
// and are dispatched as {type, a, b, c}. A packet that arrives with nothing collected is
// dispatched straight from the caller's data, without a copy.
void VirtualChannelTavrine::Impl::take(const uint8_t* data, size_t length)
{
    if (length == 0) {
        return;
    }
    const bool fragment = data[0] == kFragment;
    // The server end never fragments a control packet: fragments before one
    // came from a server end that is gone.
    if (data[0] == kControl && (!mBuffer.empty() || mDropping)) {
        trace(1, "fragments of %u bytes without their end dropped", static_cast<unsigned>(mBuffer.size()));
        mBuffer.clear();
        mDropping = false;
    }
    // The sum counts the type byte of the new packet although it is not stored: 1048570 bytes
    // collected and a packet of 6 still pass, a packet of 7 is dropped.
    if (!mDropping && mBuffer.size() + length > kMessageLimit) {
        trace(1, "message longer than %u bytes dropped", static_cast<unsigned>(kMessageLimit));
        // The swap gives the memory back, where clear() would keep up to a megabyte allocated.
        std::vector<uint8_t>().swap(mBuffer);
        mDropping = true;
    }
    if (fragment) {
        if (!mDropping) {
            if (mBuffer.empty()) {
                mBuffer.push_back(0x00);
            }
            mBuffer.insert(mBuffer.end(), data + 1, data + length);
        }
        trace(3, "received() leaves CS (more)");
        return;
    }
    // The packet that ends a message that was too long is discarded with it; the next packet
    // starts afresh.
    if (mDropping) {
        mDropping = false;
    } else if (!mBuffer.empty()) {
        mBuffer[0] = data[0];
        mBuffer.insert(mBuffer.end(), data + 1, data + length);
        dispatch(mBuffer.data(), mBuffer.size());
    } else {
        dispatch(data, length);
    }
    mBuffer.clear();
    trace(3, "received() leaves CS (done)");
}

// The message has at least its type byte, as take() ignores empty packets. Feature requests need
// one byte more, for the report id; while access is not started they are ignored without an
// answer. The pad gets a pointer into the caller's buffer, good only during the call.
void VirtualChannelTavrine::Impl::dispatch(const uint8_t* message, size_t length)
{
    const uint8_t type = message[0];
    if (length > 1 && type == kSetFeature) {
        if (mPad) {
            mPad->setFeature(message + 1, length - 1);
        }
    } else if (length > 1 && type == kGetFeature) {
        if (mPad) {
            mPad->getFeature(message + 1, length - 1);
        }
    } else if (type == kControl && length == 2) {
        control(message[1]);
    } else if (type == kControl) {
        trace(1, "invalid control packet received");
    } else {
        trace(1, "invalid packet received");
    }
}

void VirtualChannelTavrine::Impl::control(uint8_t command)
{
    switch (command) {
    case kNop:
        trace(3, "nop");
        break;
    case kStartAccess: {
        trace(3, "start access");
        // Success means that the pad object runs, not that a pad was found; the last byte of the
        // STATUS answer tells that.
        const bool ok = startAccess();
        trace(3, ok ? "access started" : "access not started");
        const uint8_t answer[3] = {kControl, kStartAccess, static_cast<uint8_t>(ok ? 1 : 0)};
        write(answer, sizeof answer);
        break;
    }
    case kStopAccess: {
        trace(3, "stop access");
        // The pad is deleted before the answer is written, so no input report follows it.
        stopAccess();
        trace(3, "access stopped");
        const uint8_t answer[3] = {kControl, kStopAccess, 0x01};
        write(answer, sizeof answer);
        break;
    }
    case kFraming: {
        // Also from a new server end while framed: answered all the same.
        trace(3, "framing");
        // Switched before the answer is written, so the answer itself already goes out framed.
        mFrames.frame();
        const uint8_t answer[3] = {kControl, kFraming, 0x01};
        write(answer, sizeof answer);
        break;
    }
    case kStatus: {
        trace(3, "status");
        const uint8_t answer[16] = {kControl, kStatus, 0x00, 0x07, 0x00, '3', '.', '2', '.', '0', '.', '0',
                                    0x01,     0x01, 0x00, static_cast<uint8_t>(ready() ? 1 : 0)};
        write(answer, sizeof answer);
        break;
    }
    default:
        trace(1, "invalid control packet received");
        break;
    }
}

bool VirtualChannelTavrine::Impl::ready() const { return mPad && mPad->ready(); }

bool VirtualChannelTavrine::Impl::startAccess()
{
    // Remembered before advance() changes the state. A repeated START_ACCESS succeeds and keeps
    // the running pad.
    const bool startedAlready = mAccess == EndpointAccess::started;
    if (!advance(EndpointStep::accessAsked)) {
        return false;
    }
    if (startedAlready) {
        return true;
    }
    // Uses up releases left by an earlier pad object, each of which would end the wait below at
    // once. It has to come before the new pad exists, or its first signal could be swallowed.
    while (mStartSemaphore.waitFor(0)) {
    }
    try {
        mPad = std::make_unique<ClientTavrine>(this, mOptions.backend(), mOptions.timing);
        // On failure the pad is deleted and the state moved by accessFailed, so that state and pad
        // object stay in step.
        if (!mPad->initialize()) {
            mPad.reset();
            advance(EndpointStep::accessFailed);
            return false;
        }
    } catch (const std::bad_alloc&) {
        trace(1, "out of memory");
        mPad.reset();
        advance(EndpointStep::accessFailed);
        return false;
    }
    // A timeout is only traced: access stays started, and the pad may still report itself later.
    if (!mStartSemaphore.waitFor(mOptions.startTimeoutMs)) {
        trace(1, "startAccess(): timeout");
    }
    return true;
}

void VirtualChannelTavrine::Impl::stopAccess()
{
    advance(EndpointStep::accessStopped);
    // Deleted even if the table refused the step; with no pad this does nothing.
    mPad.reset();
}

void VirtualChannelTavrine::Impl::end()
{
    // Waits for a packet being carried out, so a START_ACCESS in progress finishes first and its
    // pad is deleted here.
    MutexLock lock(mLock);
    advance(EndpointStep::ended);
    mPad.reset();
}

bool VirtualChannelTavrine::Impl::advance(EndpointStep step)
{
    const std::optional<EndpointAccess> next = nextAccess(mAccess, step);
    // A refused step leaves the state as it was.
    if (!next) {
        trace(1, "%s refused while access is %s", accessStepName(step), accessName(mAccess));
        return false;
    }
    mAccess = *next;
    return true;
}

// Called on the pad thread as well as for answers. The size limit applies only to framed packets
// and counts the type byte; a packet over it is dropped with a trace and false.
bool VirtualChannelTavrine::Impl::write(const uint8_t* data, uint32_t length)
{
    if (!mFrames.framed()) {
        return mOwner->write(data, length);
    }
    if (length > kMaxClientPacket) {
        trace(1, "packet too big");
        return false;
    }
    const std::vector<uint8_t> frame = channelFrame(data, length);
    return mOwner->write(frame.data(), static_cast<uint32_t>(frame.size()));
}

bool VirtualChannelTavrine::Impl::sendPacket(uint8_t type, const uint8_t* payload, size_t length)
{
    // Checked before the copy, because the buffer below holds exactly the type byte and
    // kMaxPayload bytes.
    if (length > kMaxPayload) {
        trace(1, "packet too big");
        return false;
    }
    uint8_t packet[kMaxPayload + 1];
    packet[0] = type;
    std::copy(payload, payload + length, packet + 1);
    return write(packet, static_cast<uint32_t>(length + 1));
}

}  // namespace zerr
