/*
 * Carries pad messages over a remote session's virtual channel, through the WF interface when its
 * module loads and the WTS one otherwise. start() opens the channel, starts the read thread and
 * walks through the handshake, while that thread turns the client's answers into steps and hands
 * reports to the listener. The two meet in mHandshake, which only advance() changes and on which
 * start() waits. The interface, packet size and stop event are settled before the thread starts.
 * Destruction sends an owed STOP_ACCESS, joins the thread and only then closes the channel.
 */
#include "paddriver/transport/channel/wvirtual_channel_protocol.h"

#include <errno.h>
#include <stdio.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/base/thread.h"
#include "foundation/crypto/hash_sha256.h"
#include "paddriver/transport/channel/channel_api_loader.h"
#include "paddriver/transport/channel/channel_handshake.h"
#include "paddriver/vocabulary/channel_frames.h"
#include "paddriver/vocabulary/pad_vocabulary.h"
#include "platform/base/error_numbers.h"
#include "platform/sessions/named_lock.h"
#include "platform/threads/poll_wait.h"
#include "platform/sessions/virtual_channel.h"
#include "utility/lprintf.h"

using harvox::platform::ChannelIo;

namespace {

using namespace padvocab::channel;

// A packet size outside these bounds is not a client's.
constexpr uint32_t kMinPacketSize = 2;
constexpr uint32_t kMaxPacketSize = 65536;
// The longest start() blocks for the answer to START_ACCESS.
constexpr int kStartAnswerWaitMs = 10000;
constexpr int kWriteWaitMs = 30000;
// Used when a WF channel has no stop event. The thread then sees mStop only after a read returns,
// so the destructor may wait about this long in join().
constexpr uint32_t kWfReadWaitMs = 1000;

// Windows errors a WF read ends with that only mean "nothing yet".
bool isReadTimeout(int error)
{
    // Success is in the list because readPacket() clears errno before the call: a failed read that
    // set no error is simply repeated.
    return error == HX_ERROR_SUCCESS || error == HX_ERROR_SEM_TIMEOUT || error == HX_WAIT_TIMEOUT ||
           error == HX_ERROR_TIMEOUT;
}
// A read of a byte-stream channel takes what has come, up to this.
constexpr size_t kStreamReadSize = 8192;

// Only the exact text "1" switches a setting on. Unset, "01" or "true" leave it off.
bool settingIsOne(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr && std::strcmp(value, "1") == 0;
}

// Two digits a byte, high half first: 0x3C becomes "3C". The 32-byte digest of takeClientLock()
// gives 64 characters.
std::string upperHex(const uint8_t* bytes, size_t count)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    for (size_t i = 0; i < count; ++i) {
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 0x0F];
    }
    return text;
}

}  // namespace

class WVirtualChannelProtocol::Impl {
public:
    explicit Impl(WProtocolListener* listener)
        : mListener(listener),
          mPackets(ChannelPacketStream::Peer::client,
                   [this](const uint8_t* data, size_t length) { take(data, length); },
                   [](const std::string& what) {
                       lprintf1("%s(): %s\n", "WVirtualChannelProtocol::Impl::runReadThread", what.c_str());
                   })
    {
    }
    ~Impl();
    // The read thread and the packet callback hold this object's address, so it must not be
    // copied.
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;

    void start();
    void sendMessage(const uint8_t* data, int length, int flags);
    // True only after the whole handshake, and false again once the read thread has recorded that
    // reading ended.
    bool ready() const { return mHandshake.load() == Handshake::ready; }
    void runReadThread();

private:
    // Runs runReadThread() on the object that owns it. The reference stays good because the
    // destructor joins the thread before any member goes away.
    class ReadThread : public de::quorvel::nubex::Thread {
    public:
        explicit ReadThread(Impl& impl) : mImpl(impl) {}
        void run() override { mImpl.runReadThread(); }

    private:
        Impl& mImpl;
    };

    const char* api() const { return mWf ? "WF" : "WTS"; }
    // One answer of the session's information, freed with the API's call.
    bool querySession(int infoClass, std::vector<char>& answer);
    bool openChannel();
    // Starts the read thread (and its stop event): false, logged, when not.
    bool startReading();
    bool takeClientLock();
    // Asks FRAMING until the client answers or the bound passed: from its
    // answer on, both ends frame every packet. False when the read ended.
    bool agreeOnFrames();
    bool sendControl(uint8_t command);
    bool sendBlob(const uint8_t* data, size_t length);
    // Reads one packet into the buffer: false when the thread must end.
    bool readPacket(std::vector<uint8_t>& packet, size_t& length);
    // One packet of the client (0 bytes: logged).
    void take(const uint8_t* data, size_t length);
    void dispatch(const uint8_t* packet, size_t length);
    void showStatus(const uint8_t* bytes, size_t count);
    // The one change of the handshake's state (channel_handshake.h), made
    // by start() and by the read thread: false, logged, when the table has
    // no such change (the state stays).
    bool advance(HandshakeStep step);
    // Waits at most ms while the handshake is in the state; the state then.
    Handshake awaitLeaving(Handshake state, int ms);

    // Not owned. The read thread calls it until the destructor has joined, so it must outlive this
    // object.
    WProtocolListener* mListener;
    // Set once in start(), before the channel is opened. Each later call picks its interface by
    // it, so a handle from one never reaches the other.
    bool mWf = false;
    std::unique_ptr<ReadThread> mThread;
    // Set as soon as the open succeeds. When a later part of openChannel() fails it stays set, and
    // the destructor closes it.
    void* mChannel = nullptr;
    int mSocket = -1;  // WTS: the channel's socket (closed with the channel)
    // WTS in an xrdp session: the channel is a byte stream; the client is
    // asked to frame its packets, which the read thread cuts out of it, and
    // once it has agreed the packets sent to it are framed too (the packet
    // stream records it).
    bool mStream = false;
    ChannelPacketStream mPackets;  // the read thread's
    // Stays -1 for a WF channel unless ZERRP_STOP_EVENT is 1. That value also picks the read call
    // in readPacket().
    int mStopEvent = -1;
    harvox::platform::NamedLock mClientLock;
    // The largest packet including its type byte, so a packet carries one byte less of a message.
    uint32_t mPacketSize = kRdpPacketSize;
    // Set by the destructor only. It tells a wanted end of the read thread from a loss, which the
    // listener must hear of.
    std::atomic<bool> mStop{false};
    std::mutex mSendLock;  // the packets of one message stay together

    // Changed under the lock (advance), read without it by isConnected.
    std::mutex mHandshakeLock;
    std::condition_variable mHandshakeChanged;
    std::atomic<Handshake> mHandshake{Handshake::closed};
};

// The order counts. STOP_ACCESS needs the channel still open, the flag must be set before the
// event wakes the thread, and the event and channel may be closed only when the thread that uses
// them has been joined.
WVirtualChannelProtocol::Impl::~Impl()
{
    lprintf5("%s(): shutting down virtual channel\n", "WVirtualChannelProtocol::Impl::~Impl");
    // Holds also when the read ended after START_ACCESS was asked, as lostOwing still owes. A
    // failed send is only logged, for the shutdown goes on either way.
    if (owesStopAccess(mHandshake.load())) {
        sendControl(kStopAccess);
    }
    mStop = true;
    if (mStopEvent >= 0) {
        harvox::platform::signalWakeEvent(mStopEvent);
    }
    if (mThread != nullptr) {
        lprintf5("%s(): terminating VCReadThread\n", "WVirtualChannelProtocol::Impl::~Impl");
        mThread->join();
        mThread.reset();
    }
    if (mStopEvent >= 0) {
        harvox::platform::closeWakeEvent(mStopEvent);
    }
    if (mChannel != nullptr) {
        if (mWf) {
            WfApiLoader::instance().close()(mChannel);
        } else {
            WtsApiLoader::instance().close()(mChannel);
        }
    }
    // Given up last, when this end can write nothing more to the channel, so the next holder of
    // the lock does not meet its bytes.
    mClientLock.close();
    lprintf5("%s(): virtual channel shut down\n", "WVirtualChannelProtocol::Impl::~Impl");
}

// Copies the answer into the vector, so callers have nothing to free. On failure the vector is
// left as it was.
bool WVirtualChannelProtocol::Impl::querySession(int infoClass, std::vector<char>& answer)
{
    char* buffer = nullptr;
    uint32_t size = 0;
    // Cleared first, so that the number logged after a failure is not left over from an earlier
    // call.
    errno = 0;
    const int ok = mWf ? WfApiLoader::instance().querySessionInformation()(HX_WTS_CURRENT_SERVER_HANDLE,
                                                                            HX_WTS_CURRENT_SESSION, infoClass,
                                                                            &buffer, &size)
                       : WtsApiLoader::instance().querySessionInformation()(HX_WTS_CURRENT_SERVER_HANDLE,
                                                                             HX_WTS_CURRENT_SESSION, infoClass,
                                                                             &buffer, &size);
    if (ok == 0) {
        lprintf2("%s(): %sQuerySessionInformation() failed, error %ld\n", "WVirtualChannelProtocol::Impl::start",
                 api(), static_cast<long>(errno));
        return false;
    }
    answer.assign(buffer, buffer + size);
    if (mWf) {
        WfApiLoader::instance().freeMemory()(buffer);
    } else {
        WtsApiLoader::instance().freeMemory()(buffer);
    }
    return true;
}

// Opens the channel and learns how to use it: the packet size from the client's data with WF, the
// socket and its kind with WTS. It must be done before the read thread starts, which sizes its
// buffer by these values.
bool WVirtualChannelProtocol::Impl::openChannel()
{
    const char* function = "WVirtualChannelProtocol::Impl::start";
    errno = 0;
    mChannel = mWf ? WfApiLoader::instance().open()(HX_WTS_CURRENT_SERVER_HANDLE, HX_WTS_CURRENT_SESSION,
                                                    padvocab::channel::kName)
                   : WtsApiLoader::instance().open()(HX_WTS_CURRENT_SERVER_HANDLE, HX_WTS_CURRENT_SESSION,
                                                     padvocab::channel::kName);
    if (mChannel == nullptr) {
        lprintf1("%s(): %sVirtualChannelOpen() failed, error %ld\n", function, api(), static_cast<long>(errno));
        return false;
    }
    void* buffer = nullptr;
    uint32_t size = 0;
    if (mWf) {
        const WfApiLoader& wf = WfApiLoader::instance();
        if (wf.query()(mChannel, HX_WF_VIRTUAL_CLIENT_DATA, &buffer, &size) == 0) {
            lprintf1("%s(): WFVirtualChannelQuery() failed, error %ld\n", function, static_cast<long>(errno));
            return false;
        }
        uint32_t packetSize = 0;
        // The answer must reach to byte 52, that is offset 48 plus 4. A shorter one leaves the
        // size at 0, which the range check below turns down.
        if (size >= HX_WF_CLIENT_DATA_PACKET_OFFSET + sizeof packetSize) {
            std::memcpy(&packetSize, static_cast<const char*>(buffer) + HX_WF_CLIENT_DATA_PACKET_OFFSET,
                        sizeof packetSize);
        }
        wf.freeMemory()(buffer);
        // The lower bound keeps sendMessage() moving: at size 2 a fragment still carries one byte
        // beside its type. At size 1 it would carry none and the loop would never end.
        if (packetSize < kMinPacketSize || packetSize > kMaxPacketSize) {
            lprintf1("%s(): the client's packet size %u is not usable\n", function, packetSize);
            return false;
        }
        mPacketSize = packetSize;
        return true;
    }
    const WtsApiLoader& wts = WtsApiLoader::instance();
    // An answer too short to hold a descriptor counts as a failure, and may still have a buffer to
    // free.
    if (wts.query()(mChannel, HX_WTS_VIRTUAL_FILE_HANDLE, &buffer, &size) == 0 || size < sizeof mSocket) {
        lprintf1("%s(): WTSVirtualChannelQuery() failed, error %ld\n", function, static_cast<long>(errno));
        if (buffer != nullptr) {
            wts.freeMemory()(buffer);
        }
        return false;
    }
    // Only the number is copied. The descriptor belongs to the channel and is not closed here.
    std::memcpy(&mSocket, buffer, sizeof mSocket);
    wts.freeMemory()(buffer);
    mPacketSize = kRdpPacketSize;
    // Decides the rest of the start: a byte stream takes the lock before the first packet and asks
    // for FRAMING.
    mStream = !harvox::platform::channelKeepsPackets(mSocket);
    return true;
}

// Lets one server end at a time use a client's pad. The lock's name is made from the client's
// name, so the ends serving the same client meet at the same lock.
bool WVirtualChannelProtocol::Impl::takeClientLock()
{
    const char* function = "WVirtualChannelProtocol::Impl::start";
    std::vector<char> name;
    if (!querySession(HX_WTS_CLIENT_NAME, name)) {
        return false;
    }
    // Bounded by the answer's size, as the name may come without a closing zero.
    const std::string client(name.data(), strnlen(name.data(), name.size()));
    lprintf5("%s(): client name: %s\n", function, client.c_str());
    de::quorvel::nubex::HashSHA256 hash;
    uint8_t digest[32];
    hash.init();
    hash.update(client.data(), client.size());
    hash.final(digest, sizeof digest);
    // Hashing gives a name of fixed length and plain characters, whatever the client's name holds.
    const std::string lockName = "Global\\ZERR-M-" + upperHex(digest, sizeof digest);
    lprintf5("%s(): mutex name: %s\n", function, lockName.c_str());
    const uint32_t error = mClientLock.open(lockName);
    if (error != 0) {
        lprintf2("%s(): Tavrine is in use (%ld)\n", function, static_cast<long>(error));
        if (!mClientLock.refusal().empty()) {
            lprintf2("%s(): %s\n", function, mClientLock.refusal().c_str());
        }
        return false;
    }
    // A wait of 0: when another end holds the lock, start() gives up at once instead of blocking.
    const harvox::platform::LockWait wait = mClientLock.acquire(0);
    if (wait != harvox::platform::LockWait::taken) {
        lprintf2("%s(): Tavrine is in use (%u)\n", function, static_cast<unsigned>(wait));
        return false;
    }
    return true;
}

// Goes step by step and returns at the first that fails. Nothing is returned to the caller:
// success shows in isConnected(), and failures are logged where they occur. What was opened by
// then stays for the destructor to close.
void WVirtualChannelProtocol::Impl::start()
{
    const char* function = "WVirtualChannelProtocol::Impl::start";
    // WF goes first, and WTS is tried only when the WF module does not load.
    mWf = WfApiLoader::instance().load();
    if (!mWf && !WtsApiLoader::instance().load()) {
        return;
    }
    std::vector<char> answer;
    if (!querySession(HX_WTS_SESSION_ID, answer)) {
        return;
    }
    uint32_t session = 0;
    // Copies at most four bytes. With a shorter answer the remaining bytes keep their 0, and an
    // empty one reads as session 0, which ends the start.
    std::memcpy(&session, answer.data(), std::min(answer.size(), sizeof session));
    if (session == 0) {
        lprintf3("%s(): Not in a remote session\n", function);
        return;
    }
    // Reading before anything is sent: no answer finds the channel unread.
    if (!openChannel() || !startReading()) {
        return;
    }
    // On a byte stream the client's lock comes first: the bytes of a server
    // end that cannot have the pad would land amid the frames of the one
    // that has it.
    const auto lockClient = [this] { return settingIsOne("ZERRP_NO_MUTEX") || takeClientLock(); };
    // The short-circuit sets the order. A byte stream goes lock, NOP, greeted, and a packet
    // channel NOP, lock, greeted. A failed lock on a byte stream therefore leaves the channel
    // without a single byte from this end.
    if ((mStream && !lockClient()) || !sendControl(kNop) || (!mStream && !lockClient()) ||
        !advance(HandshakeStep::greeted)) {
        return;
    }
    // Frames agreed before access, after which the client's input reports
    // may come at any time.
    if (mStream && !agreeOnFrames()) {
        return;
    }
    // Asked before it is sent: the answer may come at once.
    if (!advance(HandshakeStep::accessAsked)) {
        return;
    }
    if (!sendControl(kStartAccess)) {
        // Moves to unsent, a state that owes no STOP_ACCESS, so the destructor does not end an
        // access that was never asked for.
        advance(HandshakeStep::accessUnsent);
        return;
    }
    // Returns at once if the read thread has already recorded the answer. Otherwise it blocks
    // until the state changes or ten seconds have passed.
    Handshake access = awaitLeaving(Handshake::accessAsked, kStartAnswerWaitMs);
    if (access == Handshake::accessAsked) {
        lprintf1("%s(): Timeout waiting for START ACCESS result\n", function);
        // Refused when the answer came in just after the bound: it counts.
        access = advance(HandshakeStep::accessUnanswered) ? Handshake::accessDone : mHandshake.load();
    }
    if (access == Handshake::refused) {
        lprintf1("%s(): the client could not start access to Tavrine\n", function);
        return;
    }
    // Reached with accessDone in the normal case. Another state, such as lostOwing when the read
    // ended during the wait, ends the start.
    if (access != Handshake::accessDone) {
        return;
    }
    // The answer to STATUS is not waited for. The channel counts as ready once the question has
    // gone out, and the read thread logs the answer when it comes.
    if (sendControl(kStatus) && advance(HandshakeStep::statusAsked)) {
        lprintf5("%s(): virtual channel started\n", function);
    }
}

// Creates the stop event before the thread, which reads mStopEvent without a lock.
bool WVirtualChannelProtocol::Impl::startReading()
{
    const char* function = "WVirtualChannelProtocol::Impl::start";
    if (!mWf || settingIsOne("ZERRP_STOP_EVENT")) {
        mStopEvent = harvox::platform::createWakeEvent();
        if (mStopEvent < 0) {
            lprintf1("%s(): cannot create event, error %ld\n", function, static_cast<long>(errno));
            return false;
        }
    }
    mThread = std::make_unique<ReadThread>(*this);
    if (!mThread->start()) {
        lprintf1("%s(): cannot start VCReadThread\n", function);
        // Without this the destructor would join a thread that never ran.
        mThread.reset();
        return false;
    }
    // The new thread may already have met the end of the channel and moved closed to lost. The
    // result of this step therefore decides whether start() goes on.
    return advance(HandshakeStep::opened);
}

bool WVirtualChannelProtocol::Impl::agreeOnFrames()
{
    const auto start = std::chrono::steady_clock::now();
    const auto elapsedMs = [&] {
        return static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
    };
    // Framing settled without frames, unless the answer came in just after
    // the last wait (then the step is refused, and the answer counts).
    const auto settle = [this] {
        return advance(HandshakeStep::framingUnanswered) || mHandshake.load() == Handshake::agreed;
    };
    // Asked again now and then: a request may have gone into a frame that a
    // former server end left half-sent, which the client drops after a pause.
    while (elapsedMs() < kFramingWaitMs) {
        // Refused when the state changed after the last wait. If it is agreed, the answer came in
        // between and that is a success; if the read ended, it is a failure.
        if (!advance(HandshakeStep::framingAsked)) {
            return mHandshake.load() == Handshake::agreed;
        }
        // A request that cannot be sent is settled like one without an answer, and the rest of the
        // start runs unframed.
        if (!sendControl(kFraming)) {
            return settle();
        }
        // The last wait is cut to what is left of the bound. Time also passes while sending, so
        // the remainder may fall below 0, and the next line raises it to 0.
        const int wait = std::min(kFramingRepeatMs, kFramingWaitMs - elapsedMs());
        const Handshake now = awaitLeaving(Handshake::framing, std::max(wait, 0));
        // Leaving framing means an answer or the end of the read. Only agreed lets start() go on.
        if (now != Handshake::framing) {
            return now == Handshake::agreed;
        }
    }
    lprintf1("%s(): no answer to FRAMING within %d ms: the client frames nothing\n",
             "WVirtualChannelProtocol::Impl::start", kFramingWaitMs);
    return settle();
}

// Called from two threads. The lock is held from reading the state to storing the new one, so that
// both cannot step from the same state and one overwrite the other's change.
bool WVirtualChannelProtocol::Impl::advance(HandshakeStep step)
{
    {
        std::lock_guard<std::mutex> lock(mHandshakeLock);
        const Handshake from = mHandshake.load();
        const std::optional<Handshake> to = nextHandshake(from, step);
        if (!to) {
            lprintf2("%s(): %s refused in state %s\n", "WVirtualChannelProtocol::Impl::advance",
                     handshakeStepName(step), handshakeName(from));
            return false;
        }
        mHandshake = *to;
    }
    // Outside the lock, so a waiter that wakes does not run straight into it.
    mHandshakeChanged.notify_all();
    return true;
}

Handshake WVirtualChannelProtocol::Impl::awaitLeaving(Handshake state, int ms)
{
    std::unique_lock<std::mutex> lock(mHandshakeLock);
    // The condition is tested before the first sleep, so a change made before this call is not
    // missed, and again at each wakeup, so a chance one does not end the wait.
    mHandshakeChanged.wait_for(lock, std::chrono::milliseconds(ms), [&] { return mHandshake.load() != state; });
    // On a timeout this is normally still the state passed in, which is how callers recognise it.
    return mHandshake.load();
}

// A control packet is two bytes, its type and the command, and so fits the smallest packet size
// accepted.
bool WVirtualChannelProtocol::Impl::sendControl(uint8_t command)
{
    const uint8_t packet[2] = {kControl, command};
    return sendBlob(packet, sizeof packet);
}

// Sends a feature as one packet or, when too long, as a row of fragments closed by a packet of the
// real type. With packets of 100 bytes, a message of 250 goes as 99 + 99 in fragments and 52 in
// the closing packet.
void WVirtualChannelProtocol::Impl::sendMessage(const uint8_t* data, int length, int flags)
{
    // The channel is null until start() has opened it, and data[0] below needs at least one byte.
    if (mStop || mChannel == nullptr || data == nullptr || length < 1) {
        return;
    }
    // A leading kGetRequest only marks the message as a GET. It is taken off and kept as a flag,
    // since the packet's type byte says the same to the client.
    if (data[0] == padvocab::kGetRequest) {
        ++data;
        --length;
        flags |= WTVTransmitMessage::IsGetFeature;
    }
    const uint8_t type = (flags & WTVTransmitMessage::IsGetFeature) != 0 ? kGetFeature : kSetFeature;
    // Nothing is left when the message was the GET mark alone. No packet goes out then, but the
    // pause at the end still applies.
    if (length > 0) {
        lprintf5("%s(): %s FEATURE 0x%.2x\n", "WVirtualChannelProtocol::Impl::sendMessage",
                 type == kGetFeature ? "GET" : "SET", data[0]);
        std::lock_guard<std::mutex> lock(mSendLock);
        std::vector<uint8_t> packet(mPacketSize);
        size_t remaining = static_cast<size_t>(length);
        bool sent = true;
        // The test is >= because the type byte takes one place. A message of exactly mPacketSize
        // bytes needs one fragment and then a closing packet with its last byte. At least one byte
        // always remains for that packet.
        while (sent && remaining >= mPacketSize) {
            packet[0] = kFragment;
            std::memcpy(packet.data() + 1, data, mPacketSize - 1);
            sent = sendBlob(packet.data(), mPacketSize);
            data += mPacketSize - 1;
            remaining -= mPacketSize - 1;
        }
        // After a failed fragment the closing packet is held back, so the client is not given the
        // end of a message with a hole in it.
        if (sent) {
            packet[0] = type;
            std::memcpy(packet.data() + 1, data, remaining);
            sendBlob(packet.data(), remaining + 1);
        }
    }
    // Runs after the send lock has been released, so a delay here does not hold up other senders.
    WTVTransmitMessage::pauseIfDelayed(flags);
}

// Sends one whole packet and reports whether it went out completely. Control packets and fragments
// both pass through here, so this is the one place where a WTS packet gets its frame.
bool WVirtualChannelProtocol::Impl::sendBlob(const uint8_t* data, size_t length)
{
    const char* function = "WVirtualChannelProtocol::Impl::sendBlob";
    if (mWf) {
        uint32_t written = 0;
        errno = 0;
        if (WfApiLoader::instance().write()(mChannel, reinterpret_cast<const char*>(data),
                                            static_cast<uint32_t>(length), &written) == 0) {
            lprintf1("%s(): WFVirtualChannelWrite failed, error %ld\n", function, static_cast<long>(errno));
            return false;
        }
        // A WF write may succeed and yet be short. It counts as failed, because the rest is not
        // sent after it.
        if (written != length) {
            fprintf(stderr, "%s(): write too short, wrote %lu bytes (expected %lu)\n", function,
                    static_cast<unsigned long>(written), static_cast<unsigned long>(length));
            return false;
        }
        return true;
    }
    // Declared outside the block on purpose: data points into this vector until the write below is
    // done.
    std::vector<uint8_t> frame;
    if (mPackets.framed()) {
        frame = channelFrame(data, length);
        data = frame.data();
        length = frame.size();
    }
    switch (harvox::platform::writeChannelPacket(mSocket, data, length, kWriteWaitMs)) {
    case ChannelIo::done:
        return true;
    case ChannelIo::timedOut:
        lprintf1("%s(): Timeout waiting for WriteFile\n", function);
        return false;
    default:
        lprintf1("%s(): WriteFile() failed, error %ld\n", function, static_cast<long>(errno));
        return false;
    }
}

// Blocks until a packet came or the thread must end. The loop repeats only for a WF read that
// timed out, and each other outcome returns.
bool WVirtualChannelProtocol::Impl::readPacket(std::vector<uint8_t>& packet, size_t& length)
{
    const char* function = "WVirtualChannelProtocol::Impl::runReadThread";
    const unsigned long tid = de::quorvel::nubex::Thread::getCurrentId();
    for (;;) {
        if (mWf) {
            const WfApiLoader& wf = WfApiLoader::instance();
            const char* call = mStopEvent >= 0 ? "WFVirtualChannelReadEx" : "WFVirtualChannelRead";
            // Wipes the previous packet, so bytes the read does not write cannot pass for old
            // data.
            std::fill(packet.begin(), packet.end(), 0xAA);
            lprintf5("%s(): calling %s(), tid=0x%lx, this=%p\n", function, call, tid, static_cast<void*>(this));
            uint32_t got = 0;
            errno = 0;
            char* buffer = reinterpret_cast<char*>(packet.data());
            const int ok = mStopEvent >= 0 ? wf.readEx()(mChannel, mStopEvent, buffer, mPacketSize, &got)
                                           : wf.read()(mChannel, kWfReadWaitMs, buffer, mPacketSize, &got);
            // Saved at once, because the log call that follows may change errno.
            const int error = errno;
            lprintf5("%s(): %s() returned, tid=0x%lx, this=%p\n", function, call, tid, static_cast<void*>(this));
            // Looked at before the result: during shutdown even a packet that did arrive is
            // dropped.
            if (mStop) {
                lprintf5("%s(): stop flag set\n", function);
                return false;
            }
            if (ok != 0) {
                // Keeps the length within the buffer, whatever count the module reports.
                length = std::min<size_t>(got, mPacketSize);
                return true;
            }
            if (isReadTimeout(error)) {
                lprintf5("%s(): timeout (%ld)\n", function, static_cast<long>(error));
                continue;
            }
            if (error == HX_ERROR_OPERATION_ABORTED) {
                lprintf5("%s(): operation aborted\n", function);
            } else {
                lprintf1("%s(): %s() failed, error %ld\n", function, call, static_cast<long>(error));
            }
            return false;
        }
        // A packet channel is read up to its packet size. A byte stream has no such bound, so the
        // whole buffer is offered.
        const ChannelIo io = harvox::platform::readChannelPacket(mSocket, mStopEvent, packet.data(),
                                                                 mStream ? packet.size() : mPacketSize, -1, &length);
        if (mStop || io == ChannelIo::stopped) {
            lprintf5("%s(): stop flag set\n", function);
            return false;
        }
        if (io == ChannelIo::closed) {
            lprintf2("%s(): the client closed the channel\n", function);
            return false;
        }
        if (io != ChannelIo::done) {
            lprintf1("%s(): ReadFile() failed, error %ld\n", function, static_cast<long>(errno));
            return false;
        }
        return true;
    }
}

void WVirtualChannelProtocol::Impl::runReadThread()
{
    const char* function = "WVirtualChannelProtocol::Impl::runReadThread";
    lprintf5("%s(): this=%p\n", function, static_cast<void*>(this));
    // The buffer of a byte stream holds at least 8192 bytes, so several small frames can come in
    // with one read. On a packet channel one read is one packet.
    std::vector<uint8_t> packet(mStream ? std::max<size_t>(mPacketSize, kStreamReadSize) : mPacketSize);
    size_t length = 0;
    // With a byte stream a read may yield no packet or several; they reach take() through the
    // callback given to mPackets. A packet channel calls take() directly.
    while (readPacket(packet, length)) {
        if (mStream) {
            mPackets.add(packet.data(), length);
        } else {
            take(packet.data(), length);
        }
    }
    // Comes before the listener is told, so isConnected() is already false in its callback. It
    // also wakes start() if that is waiting for an answer that can no longer come.
    advance(HandshakeStep::readEnded);
    // The destructor sets mStop before it wakes this thread, so an orderly shutdown is not
    // reported as an error.
    if (!mStop) {
        // Nothing more arrives: the transport is no longer of use.
        mListener->transportError(padvocab::kPadGone);
    }
    lprintf5("%s(): thread terminating, tid=0x%lx\n", function,
             static_cast<unsigned long>(de::quorvel::nubex::Thread::getCurrentId()));
}

// Stops empty packets, because dispatch() reads the type byte without looking at the length.
void WVirtualChannelProtocol::Impl::take(const uint8_t* data, size_t length)
{
    if (length == 0) {
        lprintf1("%s(): packet too short\n", "WVirtualChannelProtocol::Impl::runReadThread");
    } else {
        dispatch(data, length);
    }
}

// Sorts a packet by its first byte. Reports and feature answers go to the listener without that
// byte, and control answers become handshake steps or log lines. Runs on the read thread, so the
// listener is called there too.
void WVirtualChannelProtocol::Impl::dispatch(const uint8_t* packet, size_t length)
{
    const char* function = "WVirtualChannelProtocol::Impl::runReadThread";
    const unsigned n = static_cast<unsigned>(length);
    switch (packet[0]) {
    case kInputReport:
    case kGetFeature:
        lprintf5(packet[0] == kInputReport ? "%s(): received data\n" : "%s(): received GET FEATURE response\n",
                 function);
        // A packet with nothing after its type byte is dropped.
        if (n > 1) {
            mListener->processMessage(packet + 1, n - 1);
        }
        return;
    case kSetFeature:
        lprintf5("%s(): received SET FEATURE response\n", function);
        // The third byte is the result. In {kSetFeature, 0x05, 1} the listener gets 0x05
        // confirmed; with a result other than 1, or a shorter packet, it is told nothing.
        if (n > 2 && packet[2] == 1) {
            mListener->confirmMessage(packet + 1, 1);
        }
        return;
    case kControl:
        break;
    default:
        lprintf1("%s(): received unknown message 0x%.2x\n", function, packet[0]);
        return;
    }
    if (n == 1) {
        lprintf5("%s(): received invalid CONTROL response (length=%u)\n", function, n);
    } else if (packet[1] == kNop) {
        lprintf5("%s(): received CONTROL response: NOP\n", function);
    } else if (n == 3 && packet[1] == kStartAccess) {
        lprintf5("%s(): received CONTROL response: START_ACCESS %s\n", function,
                 packet[2] == 1 ? "successful" : "failed");
        // Wakes start() with the answer. A second answer, or one that comes after the wait was
        // given up, is refused by the table and only logged.
        advance(packet[2] == 1 ? HandshakeStep::accessOn : HandshakeStep::accessOff);
    } else if (n == 3 && packet[1] == kFraming) {
        lprintf5("%s(): received CONTROL response: FRAMING %s\n", function, packet[2] == 1 ? "on" : "off");
        // Once on, never off again: the client frames from its answer on.
        if (mStream && packet[2] == 1) {
            // Must come before the step below. That step wakes start(), whose next packet has to
            // be framed already.
            mPackets.frame();
            advance(HandshakeStep::framingOn);
        }
    } else if (n == 3 && packet[1] == kStopAccess) {
        lprintf5("%s(): received CONTROL response: STOP_ACCESS %s\n", function,
                 packet[2] == 1 ? "successful" : "failed");
    } else if (packet[1] == kStatus) {
        lprintf5("%s(): received CONTROL response: STATUS\n", function);
        // At least two bytes are certain here, since a length of 1 was caught above, so the
        // subtraction cannot wrap. A count of 0 shows nothing.
        showStatus(packet + 2, length - 2);
    } else {
        lprintf5("%s(): received invalid CONTROL response (0x%.2x, length=%u)\n", function, packet[1], n);
    }
}

// Walks a row of entries, each a tag byte, a 16-bit length with the low byte first, and the value.
// The bytes 01 01 00 01 are tag 1 with a value of length 1 that is not 0, logged as "yes".
void WVirtualChannelProtocol::Impl::showStatus(const uint8_t* bytes, size_t count)
{
    const char* function = "WVirtualChannelProtocol::Impl::showStatus";
    while (count > 0) {
        if (count < 3) {
            lprintf1("%s(): truncated message\n", function);
            return;
        }
        const unsigned tag = bytes[0];
        const size_t valueLength = static_cast<size_t>(bytes[1] | bytes[2] << 8);
        // Compared by subtraction, which cannot wrap because count is at least 3 here. The value
        // therefore lies wholly inside the packet.
        if (valueLength > count - 3) {
            lprintf1("%s(): truncated message\n", function);
            return;
        }
        const uint8_t* value = bytes + 3;
        if (tag == 0) {
            // The text has no closing zero, so its length is given as the precision.
            lprintf1("VC client version: %.*s\n", static_cast<int>(valueLength), reinterpret_cast<const char*>(value));
        } else if (tag == 1 && valueLength == 1) {
            lprintf1("VC client has Tavrine: %s\n", value[0] != 0 ? "yes" : "no");
        } else {
            // An unknown tag is logged and stepped over by its length, so the entries after it are
            // still shown.
            lprintf1("%s(): unknown tag %u\n", function, tag);
        }
        bytes += 3 + valueLength;
        count -= 3 + valueLength;
    }
}

// Only stores the listener. No module is loaded and no channel opened before start().
WVirtualChannelProtocol::WVirtualChannelProtocol(WProtocolListener* listener) : mImpl(std::make_unique<Impl>(listener))
{
}

// Defaulted here and not in the class, because unique_ptr needs the complete Impl to destroy it.
// The shutdown itself is in Impl's destructor, which may block in join().
WVirtualChannelProtocol::~WVirtualChannelProtocol() = default;

void WVirtualChannelProtocol::start()
{
    mImpl->start();
}

// Reads one atomic value without a lock, so it does not wait for a start() or a send in progress.
bool WVirtualChannelProtocol::isConnected()
{
    return mImpl->ready();
}

void WVirtualChannelProtocol::sendMessage(const uint8_t* data, int length, int flags)
{
    mImpl->sendMessage(data, length, flags);
}

int WVirtualChannelProtocol::getPortName(std::string& name)
{
    name = "VirtualChannel";
    return 0;
}

// A virtual channel has no device path, so the text is emptied and -1 returned.
int WVirtualChannelProtocol::getInterfacePath(std::string& path)
{
    path.clear();
    return -1;
}
