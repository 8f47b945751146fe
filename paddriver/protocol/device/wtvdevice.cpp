/*
 * Opens a pad on the chosen transport, keeps account of the requests it still has to answer, and
 * closes it again in bounded time. Both constructors end in construct(), which starts the
 * transport and sets up the pad if it is connected. Requests are entered with addPendingMessage(),
 * settled by receivedMessage() as reports come in, and waited for in waitMessage(). Late answers
 * lengthen the reply time-out through keepPace(), while a lost link makes the waits end at once
 * until restoreLink(). Reports may arrive on the transport's threads, so the shared state is
 * atomic or locked and the order of steps in teardown matters.
 */
#include "paddriver/protocol/device/wtvdevice.h"

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <stdexcept>

#include "paddriver/protocol/device/transport_choice.h"
#include "paddriver/protocol/device/wakeup_hold.h"
#include "paddriver/protocol/crypto/wcrypt_algo.h"
#include "paddriver/transport/usb/usb_device_map.h"
#include "paddriver/transport/serial/wserial_protocol.h"
#include "paddriver/transport/net/wtcp_protocol.h"
#include "paddriver/transport/usb/wusb_protocol.h"
#include "paddriver/transport/channel/wvirtual_channel_protocol.h"
#include "utility/lprintf.h"

using namespace padvocab;


namespace {

// Without a reply time-out the destructor still waits this long per id.
constexpr int kUnboundedDestructorWaitMs = 200;
// The least time a pad is given to answer its identification.
constexpr uint32_t kIdentificationBoundMs = 2000;

// Gives null for a malformed TCP address or an unavailable kind; construct() then returns early
// and isValid1() answers false. Exceptions from the other transports' constructors are not caught
// here.
std::unique_ptr<WProtocol> makeTransport(const TransportChoice& choice, int replyTimeout, WProtocolListener* device)
{
    switch (choice.kind) {
    case TransportChoice::Serial: return std::make_unique<WSerialProtocol>(choice.port, device);
    case TransportChoice::Usb:
        return std::make_unique<WUsbProtocol>(0, choice.target.empty() ? nullptr : choice.target.c_str(), device);
    case TransportChoice::Tcp:
        try {
            return std::make_unique<WTcpProtocol>(choice.target.c_str(), replyTimeout, device);
        } catch (const std::runtime_error& error) {
            // A malformed address: the pad is not valid, as one that does not answer.
            lprintf2("%s(): %s: %s\n", "WTVDevice::WTVDevice", choice.target.c_str(), error.what());
            return nullptr;
        }
    case TransportChoice::VirtualChannel: return std::make_unique<WVirtualChannelProtocol>(device);
    }
    lprintf2("%s(): transport %d is not available\n", "WTVDevice::WTVDevice", static_cast<int>(choice.kind));
    return nullptr;
}

}  // namespace

WTVDevice::WTVDevice(void* owner, const char* device, int port, const PadConfiguration& configuration,
                     unsigned intent, APadListener* listener)
    : mOwner(owner), mConfiguration(configuration), mIntent(intent), mListener(listener), mAwaitReady(intent == 0)
{
    lprintf5("%s(): starting with intent %u...\n", "WTVDevice::WTVDevice", intent);
    const TransportChoice choice = chooseTransport(device, port, [this] {
        std::unique_ptr<UsbDeviceMap> map(createUsbDeviceMap(mConfiguration));
        std::vector<std::string> pads;
        for (int i = 0; i < map->getCount(); ++i) {
            pads.emplace_back(map->getDevicePath(i));
        }
        return pads;
    });
    mByPortNumber = choice.byPortNumber;
    mPort = choice.port;
    mDevice = choice.target;
    uint32_t timeout = 0;
    // Has to come before makeTransport(), which hands the reply time-out to the TCP transport's
    // constructor.
    if (choice.kind == TransportChoice::Tcp && configured("TavrineTimeout", timeout)) {
        setReplyTimeout(static_cast<int>(timeout));
    }
    mTransport = makeTransport(choice, mReplyTimeout.load(), this);
    mRemakeUsb = [](WProtocolListener* device, const std::string& carrier) {
        return std::unique_ptr<WProtocol>(new WUsbProtocol(0, carrier.c_str(), device));
    };
    construct(intent);
}

WTVDevice::WTVDevice(const TransportMaker& make, bool byPortNumber, const PadConfiguration& configuration,
                     unsigned intent, APadListener* listener, PendingMessages::Clock clock,
                     PendingMessages::Sleep sleep)
    : mOwner(nullptr),
      mConfiguration(configuration),
      mPending(clock != nullptr ? PendingMessages(std::move(clock), std::move(sleep)) : PendingMessages()),
      mIntent(intent),
      mByPortNumber(byPortNumber),
      mListener(listener),
      mAwaitReady(intent == 0)
{
    lprintf5("%s(): starting with intent %u...\n", "WTVDevice::WTVDevice", intent);
    mTransport = make(this);
    // Captures a copy of the maker, so that a transport remade after a reset comes from the same
    // source as the first; the carrier name is ignored.
    mRemakeUsb = [make](WProtocolListener* device, const std::string&) { return make(device); };
    construct(intent);
}

void WTVDevice::construct(unsigned intent)
{
    if (mTransport == nullptr) {
        return;
    }
    // Started only now that mTransport holds it, since report handlers reach the transport through
    // that pointer.
    mTransport->start();
    {
        const WakeupHold hold(mTransport);
        if (mTransport->isConnected()) {
            uint32_t value = 0;
            // These flags are true where the configuration has no entry; value merely receives
            // what is read and is not used further.
            const bool brightnessFree = !configured("LcdBrightness", value);
            const bool backgroundFree = !configured("BackgroundColor", value);
            const bool thresholdFree = !configured("InkThreshold", value);
            readSettings(mByPortNumber);
            std::string name;
            if (!mByPortNumber) {
                mTransport->getPortName(name);
            }
            initDevice(mByPortNumber, name, mPort, brightnessFree, backgroundFree, thresholdFree);
            if (intent == 0 && mIdentified.load()) {
                applySettings();
            }
        }
    }
    lprintf5("%s(): started\n", "WTVDevice::WTVDevice");
}

// The transport's threads may still hand over a report while it shuts
// down (its destructor joins them), and the report's handler reaches the
// transport: the pointer stays set until the transport is gone.
void WTVDevice::dropTransport()
{
    // reset() would clear the pointer before the destructor runs. Deleting through get() leaves it
    // set until the transport's threads are joined; release() then gives up the pointer, so that
    // it is not deleted twice.
    delete mTransport.get();
    (void)mTransport.release();
}

WTVDevice::~WTVDevice()
{
    // First of all, so that reports and errors handled during the teardown find no listener to
    // call.
    mListener.store(nullptr);
    lprintf5("%s(): terminating...\n", "WTVDevice::~WTVDevice");
    if (mTransport != nullptr && isValid1()) {
        // With a reply time-out of 200 the queue gets 10 * 200 = 2000 ms to empty, or 500 ms if
        // the caller's bound is 500 ms away. Without a bound untilBound() is the largest uint32_t,
        // so the 2000 stand.
        const int timeout = mReplyTimeout.load() > 0 ? mReplyTimeout.load() : kUnboundedDestructorWaitMs;
        // What is queued leaves first, within ten reply time-outs and the
        // caller's bound.
        mTransport->waitUntilQueueEmpty(static_cast<int>(std::min<uint32_t>(10u * timeout, mPending.untilBound())));
        if (mAcquiring.load() && getStatus() == 2) {
            stopAcquire();
        }
        // A time-out of 0 or less would let the waits below run without limit, so a finite one is
        // put in its place for the loop.
        const int saved = mReplyTimeout.load();
        if (saved <= 0) {
            mReplyTimeout.store(kUnboundedDestructorWaitMs);
        }
        int8_t id = 0;
        int count = 0;
        // The loop comes to an end because waitMessage() returns either with the id's count at 0
        // or after expire() has dropped one. An id with 3 unanswered requests thus costs three
        // time-outs.
        while (mTransport->isConnected() && mPending.firstOutstanding(id, count)) {
            lprintf2("%s(): waiting for message 0x%x, count %d\n", "WTVDevice::~WTVDevice", static_cast<uint8_t>(id),
                     count);
            waitMessage(static_cast<uint8_t>(id));
        }
        mReplyTimeout.store(saved);
    }
    lprintf5("%s(): terminating protocol\n", "WTVDevice::~WTVDevice");
    dropTransport();
    lprintf5("%s(): protocol terminated\n", "WTVDevice::~WTVDevice");
    // Only after the transport is gone: until its threads are joined, a pen report may still be
    // decrypted with this object.
    if (mOwnsCrypt) {
        delete m_pCrypt;
    }
    lprintf5("%s(): terminated\n", "WTVDevice::~WTVDevice");
}

UsbDeviceMap* WTVDevice::createUsbDeviceMap(PadConfiguration& configuration)
{
    // The leading :: picks the free function; without it the name would find this member itself.
    return ::createUsbDeviceMap(configuration).release();
}

void WTVDevice::setCryptAlgorithm(WCrypt::Algo* algo, bool owned)
{
    // Setting the same object again must not delete it; then only the ownership changes.
    if (mOwnsCrypt && m_pCrypt != algo) {
        delete m_pCrypt;
    }
    m_pCrypt = algo;
    mOwnsCrypt = owned;
}

uint32_t WTVDevice::sessionId()
{
    return static_cast<uint32_t>(getpid());
}

int WTVDevice::confirmMessage(const uint8_t* data, unsigned length)
{
    // The first byte is the report id. It settles the pending request without looking at the
    // content; an empty report settles nothing.
    if (length > 0) {
        receivedMessage(data[0]);
    }
    return static_cast<int>(length);
}

int WTVDevice::getAckTimeout()
{
    const int timeout = mReplyTimeout.load();
    const uint32_t left = mPending.untilBound();
    if (left == PendingMessages::kNoBound) {
        return timeout;
    }
    // 0 would wait without limit.
    const uint32_t bounded = timeout > 0 ? std::min(static_cast<uint32_t>(timeout), left) : left;
    // Time-out 200 with 50 ms left gives 50, and time-out 0 with 3000 left gives 3000. A bound
    // that has passed, or a lost link, leaves 0, which becomes 1.
    return static_cast<int>(std::max(1u, std::min<uint32_t>(bounded, INT32_MAX)));
}

void WTVDevice::transportError(int code)
{
    // The link is marked lost before the listener is told, so a listener that calls back into the
    // device does not get stuck in a wait.
    if (code == kPadGone) {
        loseLink();
    }
    sendStatusUpdate(1, code);
}

void WTVDevice::linkChanged(bool up)
{
    if (up) {
        restoreLink();
    } else {
        loseLink();
    }
}

void WTVDevice::loseLink()
{
    // A loss can be reported by transportError() as well as by linkChanged(); the second report
    // ends here.
    if (mPending.linkLost()) {
        return;
    }
    lprintf2("%s(): the link to the pad is lost, its waits end\n", "WTVDevice::loseLink");
    mPending.setLinkLost(true);
    if (mTransport != nullptr) {
        mTransport->abandonQueue();
    }
}

void WTVDevice::restoreLink()
{
    if (!mPending.linkLost()) {
        return;
    }
    lprintf3("%s(): the pad is back\n", "WTVDevice::restoreLink");
    // Nothing that the lost link asked is answered any more; the pad may
    // have started anew, so its state is asked again before it is used.
    mPending.clear();
    mAwaitReady.store(true);
    mScreenClear.store(false);
    mEncryptedCapture.store(false);
    // Last on purpose: a request made once the link counts as up must not be wiped by the clear()
    // above, and has to find mAwaitReady already set.
    mPending.setLinkLost(false);
}

void WTVDevice::requestStatus()
{
    get(kPadStatus);
}

int WTVDevice::getPortName(std::string& name)
{
    return mTransport != nullptr ? mTransport->getPortName(name) : -1;
}

void WTVDevice::getInterfacePath(std::string& path)
{
    if (mTransport != nullptr) {
        mTransport->getInterfacePath(path);
    }
}

void WTVDevice::sendStatusUpdate(int what, int detail)
{
    // Loaded once, so that the null check and the call use the same pointer even if setListener()
    // stores another in between.
    APadListener* listener = mListener.load();
    if (listener != nullptr) {
        listener->SendStatusUpdate(what, detail);
    }
}

void WTVDevice::addPendingMessage(uint8_t id)
{
    lprintf5("%s(0x%.2x)\n", "WTVDevice::addPendingMessage", id);
    // Ids from 0x80 up turn negative in the cast. That does no harm as long as adding, taking and
    // waiting all cast alike.
    mPending.add(static_cast<int8_t>(id));
}

void WTVDevice::receivedMessage(uint8_t id)
{
    lprintf5("%s(0x%.2x)\n", "WTVDevice::receivedMessage", id);
    // Pen reports come without being asked for, so they have no pending entry to settle.
    if (isPenReport(id)) {
        return;
    }
    int count = 0;
    uint32_t late = 0;
    // Every message of the crypto report asks for an answer, and the answer
    // to any of them counts for all.
    const PendingMessages::Outcome outcome = mPending.take(static_cast<int8_t>(id), count, id == kCrypto, &late);
    if (late > 0) {
        keepPace(id, late);
    }
    if (outcome == PendingMessages::Answered) {
        return;
    }
    const bool unrequestedKind = id == kResetDevice || id == kPadInfo || id == kPadPublicKey;
    if (unrequestedKind && (outcome == PendingMessages::UnknownId || count == 0)) {
        return;
    }
    // Three crypto commands make a count of 3. The first answer takes all three, and the two after
    // it find 0 and end here without a log line.
    if (id == kCrypto && outcome == PendingMessages::CountNotPositive) {
        return;  // an earlier answer already counted for this one's request
    }
    if (outcome == PendingMessages::UnknownId) {
        lprintf2("%s(0x%x): unexpected Message, not pushed into vPendingMessages\n", "WTVDevice::receivedMessage", id);
    } else {
        lprintf2("%s(0x%x): unexpected Message, vPendingMessages count is %d\n", "WTVDevice::receivedMessage", id,
                 count);
    }
}

void WTVDevice::waitMessage(uint8_t id, uint32_t within)
{
    if (mTransport != nullptr) {
        mTransport->queueWakeup();
    }
    uint32_t waited = 0;
    // The time-out is passed as the atomic itself, not as a copy of its value, so a raise by
    // keepPace() on another thread can reach a wait under way.
    if (mPending.wait(static_cast<int8_t>(id), mReplyTimeout, waited, within)) {
        return;
    }
    // A wait that fails leaves the count as it was, so it is dropped here, also when the wait was
    // cut short. Otherwise the destructor's loop would keep finding the same id.
    mPending.expire(static_cast<int8_t>(id));
    if (mPending.cutShort()) {
        lprintf3("%s(0x%x): cut short after %u [ms]\n", "WTVDevice::waitMessage", id, waited);
        return;
    }
    lprintf2("%s(0x%x): timeout, remove msg from pending messages after %u [ms]\n", "WTVDevice::waitMessage", id,
             waited);
}

void WTVDevice::keepPace(uint8_t id, uint32_t late)
{
    // Without a configured limit the waits are unbounded, and a raise to a positive value would
    // shorten them.
    if (mConfiguredTimeout.load() <= 0) {
        return;
    }
    // An answer 500 ms late asks for 1000 ms; one 1500 ms late asks for 3000 but gets 2000 at a
    // configured 200. Doubling in 64 bits cannot wrap.
    const int wanted = static_cast<int>(std::min<uint64_t>(2ull * late, identificationBound()));
    int current = mReplyTimeout.load();
    // A failed exchange reloads current, so a higher value stored by another thread meanwhile ends
    // the loop and is kept.
    while (wanted > current && !mReplyTimeout.compare_exchange_weak(current, wanted)) {
    }
    // After a successful exchange current still holds the old value, so this is true just when
    // this call did the raising.
    if (wanted > current) {
        lprintf3("%s(0x%x): answer came %u [ms] after its request, waiting up to %d [ms] for answers now\n",
                 "WTVDevice::receivedMessage", id, late, wanted);
    }
}

void WTVDevice::setReplyTimeout(int milliseconds)
{
    mConfiguredTimeout.store(milliseconds);
    mReplyTimeout.store(milliseconds);
}

uint32_t WTVDevice::identificationBound() const
{
    // A configured 200 gives 2000 ms, 500 gives 5000, and a negative one counts as 0 and gives
    // 2000. Taking the configured value, not the raised one, keeps the bound from growing along
    // with keepPace().
    return std::max<uint32_t>(kIdentificationBoundMs, 10u * static_cast<uint32_t>(std::max(0, mConfiguredTimeout.load())));
}

bool WTVDevice::isValid1()
{
    // A pad that did not identify itself in time was not set up: an answer
    // that comes after that changes nothing.
    if (mTransport == nullptr || !mIdentified.load() || !mTransport->isConnected()) {
        return false;
    }
    static const char* const kModels[] = {"STU-500", "STU-300", "STU-520", "STU-430", "STU-530", "STU-540"};
    const std::string name = getName();
    for (const char* model : kModels) {
        if (name.find(model) != std::string::npos) {
            // The model may stand anywhere in the name. Both maxima start at 0, so a known model
            // whose tablet size has not been learnt is not valid yet.
            return mMaxX.load() != 0 && mMaxY.load() != 0;
        }
    }
    lprintf3("%s(): found Wacom Tablet %s, undefined / unsupported model\n", "WTVDevice::isValid1", name.c_str());
    return false;
}

std::string WTVDevice::getName()
{
    // The copy is made under the lock, so the caller can use it while a new name report changes
    // mName.
    std::lock_guard<std::mutex> lock(mTextLock);
    return mName;
}
