// The key exchange of an encrypted capture: the RSA handshake of the models
// that have it (host key to the pad, session key back, wrapped with RSA-OAEP)
// and, for the others, the Diffie-Hellman exchange that the device does not
// complete (the pad hears that encryption is not supported).
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "paddriver/protocol/crypto/wcrypt_dh.h"
#include "paddriver/protocol/crypto/wcrypt_rsa.h"
#include "paddriver/protocol/device/wakeup_hold.h"
#include "paddriver/protocol/device/wtvdevice.h"
#include "utility/lprintf.h"

using namespace padvocab;

namespace {

// A crypto report has a 4-byte header (report id, sub-command, parameter, length) in front of its
// data, so 64 data bytes fill the 68 bytes of the report.
constexpr int kCryptoChunk = 64;
constexpr uint8_t kBusy = 0xFA;
constexpr size_t kWrappedKeyLength = 256;
// Four chunks of 64 bytes make the wrapped key; a pad that needs more than
// twice as many requests is not answering as it should.
constexpr int kMaxChunkRequests = 8;
constexpr uint32_t kStatusInterval = 500;
constexpr uint32_t kMaxPolling = 5000;
constexpr int kBaseStatusPauseMs = 40;

// The name only has to begin with a model, so a suffix after "STU-540" still counts, while a
// shorter or empty name does not match.
bool hasRsaHandshake(const std::string& name)
{
    for (const char* model : {"STU-540", "STU-530", "STU-430"}) {
        if (name.compare(0, std::strlen(model), model) == 0) {
            return true;
        }
    }
    return false;
}

}  // namespace

// An RSA model gets the shared RSAOaep instance whatever was set before; it is passed with false
// because it is not the device's to delete. Other models get their own DiffieHellman, and only
// when no algorithm is set yet, so repeated calls keep the existing one.
void WTVDevice::selectCryptAlgorithm()
{
    if (hasRsaHandshake(getName())) {
        WCrypt::RSAOaep& rsa = WCrypt::RSAOaep::instance();
        rsa.setConfiguration(mConfiguration);
        rsa.ensureKeyReady(false);
        setCryptAlgorithm(&rsa, false);
        lprintf5("%s(): rsa: %s, m_pCrypt: %s\n", "WTVDevice::processMessage", "WCrypt::RSAOaep", "WCrypt::RSAOaep");
    } else if (m_pCrypt == nullptr) {
        setCryptAlgorithm(new WCrypt::DiffieHellman(), true);
    }
}

int WTVDevice::exchangeKeys(const std::string& image)
{
    // The algorithm object decides here, not the model name, so one handed in through
    // setCryptAlgorithm is respected. The other path returns -1 in every case, as no key comes out
    // of it; performDH has by then reported the outcome itself.
    if (dynamic_cast<WCrypt::RSAOaep*>(m_pCrypt) != nullptr) {
        return performRSA(image);
    }
    performDH(image);
    return -1;
}

void WTVDevice::sendCryptoCommand(int subCommand, int byte2, int byte3, int flags)
{
    uint8_t report[kCryptoReportLength] = {kCrypto, static_cast<uint8_t>(subCommand), static_cast<uint8_t>(byte2),
                                           static_cast<uint8_t>(byte3)};
    // The expected answer is registered before sending. Over USB it arrives inside sendMessage,
    // and registering afterwards would leave a wait for an answer that has already passed.
    addPendingMessage(kCrypto);
    mTransport->sendMessage(report, sizeof report, flags);
}

void WTVDevice::devSetCrypto(int subCommand, int parameter, int length, const uint8_t* data)
{
    // Cuts the data into reports of up to 64 bytes: 130 bytes go out as 64, 64 and 2, and a length
    // of 0 sends nothing. The reports carry no offset, so the pieces have to leave in order.
    for (int offset = 0; offset < length; offset += kCryptoChunk) {
        const int piece = std::min(kCryptoChunk, length - offset);
        uint8_t report[kCryptoReportLength] = {kCrypto, static_cast<uint8_t>(subCommand),
                                               static_cast<uint8_t>(parameter), static_cast<uint8_t>(piece)};
        std::memcpy(report + 4, data + offset, size_t(piece));
        addPendingMessage(kCrypto);
        lprintf5("%s(%u, %u, %u)\n", "WTVDevice::devSetCrypto", unsigned(subCommand), unsigned(parameter),
                 unsigned(piece));
        mTransport->sendMessage(report, sizeof report, WTVTransmitMessage::IsWaitAck);
    }
}

// Returns 0 only after the session key was unwrapped and the image and the start of capture were
// issued; every failure before that returns -1 and leaves capture unstarted. The algorithm must be
// an RSAOaep, which exchangeKeys checks before it calls.
int WTVDevice::performRSA(const std::string& image)
{
    static const char f[] = "WTVDevice::performRSA";
    WCrypt::RSAOaep* rsa = dynamic_cast<WCrypt::RSAOaep*>(m_pCrypt);
    WakeupHold hold(mTransport);
    // With encrypted capture already on, the encryption type and the host key are not sent again;
    // the pad is only asked for a new session key.
    if (!mEncryptedCapture.load()) {
        lprintf5("%s(): setting encryption type\n", f);
        sendCryptoCommand(1, 0x02, 0x82, 0);
        rsa->setConfiguration(mConfiguration);
        rsa->ensureKeyReady(true);
        std::string e;
        std::string n;
        if (!rsa->getPublicKey(e, n)) {
            lprintf1("%s(): no host key\n", f);
            return -1;
        }
        lprintf5("%s(): setting parameter e\n", f);
        devSetCrypto(2, 0, int(e.size()), reinterpret_cast<const uint8_t*>(e.data()));
        lprintf5("%s(): setting parameter n\n", f);
        devSetCrypto(2, 1, int(n.size()), reinterpret_cast<const uint8_t*>(n.data()));
    }
    lprintf5("%s(): init symkey generation\n", f);
    if (getAckTimeout() > 0) {
        addPendingMessage(kEncryptionStatus);  // an answer the pad may send of itself; else the time-out ends the wait
    }
    markKeyStatesBusy();
    hold.release();
    sendCryptoCommand(5, 0, 0, 0);
    const uint32_t start = mPending.now();
    lprintf5("%s(): waiting for symkey\n", f);
    if (awaitSessionKey() < 0) {
        return -1;
    }
    lprintf5("%s(): symkey generation took %lu ms\n", f, static_cast<unsigned long>(mPending.now() - start));
    std::string wrapped;
    if (retrieveSessionKey(wrapped) < 0) {
        return -1;
    }
    lprintf5("%s(): retrieved sym key, size of cipher text length: %d\n", f, int(wrapped.size()));
    // Chunks need not be full, so the collected text can overshoot: five chunks of 60 bytes give
    // 300, of which the last 44 are cut off here.
    if (rsa->calculateSharedKey(wrapped.substr(0, kWrappedKeyLength)) < 0) {
        return -1;
    }
    devBackgroundImage(image, true);
    devSetCapture(true);
    return 0;
}

// The states read 0xFA until an answer of the pad replaces them. They are
// marked before the request goes out: over USB the answer comes back inside
// sendMessage.
void WTVDevice::markKeyStatesBusy()
{
    // Answers can be stored from the transport's thread, so the states are touched only under this
    // lock.
    std::lock_guard<std::mutex> lock(mKeyLock);
    std::memset(mRsaStates, kBusy, sizeof mRsaStates);
}

// Waits until all three states are 0. If none is busy and at least one is not 0, as in 0/1/0, the
// pad has refused and the wait fails at once; a mix such as 0/0xFA/0 is still unfinished and goes
// on.
int WTVDevice::awaitSessionKey()
{
    static const char f[] = "WTVDevice::performRSA";
    const int timeout = getAckTimeout();
    // Without a reply time-out no wait ends by itself: every round asks.
    const uint32_t limit = timeout > 0 ? std::min(uint32_t(10 * timeout), kMaxPolling) : kMaxPolling;
    const uint32_t start = mPending.now();
    uint32_t lastRequest = start;
    uint32_t polled = 0;
    for (;;) {
        if (cutShort(f, start)) {
            return -1;
        }
        waitMessage(kEncryptionStatus);
        // The states are copied in one go, so that the checks below judge one consistent set
        // without holding the lock while logging or sending.
        uint8_t states[3];
        {
            std::lock_guard<std::mutex> lock(mKeyLock);
            std::memcpy(states, mRsaStates, sizeof states);
        }
        if (states[0] == 0 && states[1] == 0 && states[2] == 0) {
            return 0;
        }
        if (states[0] != kBusy && states[1] != kBusy && states[2] != kBusy) {
            lprintf1("%s(): device reported RSA parameter error: %u/%u/%u\n", f, states[0], states[1], states[2]);
            return -1;
        }
        // Since lastRequest begins at the start time, the pad has the first 500 ms to report by
        // itself. With a reply time-out, an early round just waits again. Without one it sleeps
        // the rest, 380 ms if 120 have passed, and then asks in the same round.
        const uint32_t sinceRequest = mPending.now() - lastRequest;
        if (sinceRequest <= kStatusInterval) {
            if (timeout > 0) {
                addPendingMessage(kEncryptionStatus);
                continue;
            }
            mPending.sleep(int(kStatusInterval - sinceRequest));  // a fixed pause between status requests
        }
        // This budget counts requests at 500 ms each, not the time elapsed. A limit of 5000 allows
        // ten requests; a limit of 1200 allows three, as the count then stands at 1500.
        if (polled >= limit) {
            lprintf1("%s(): key generation timeout, aborting\n", f);
            return -1;
        }
        lprintf5("%s(): requesting symkey generation status\n", f);
        const uint8_t request[kCryptoReportLength] = {kEncryptionStatus};
        // Marking the states again makes the next check rest on the new answer and not on what an
        // earlier one left behind.
        markKeyStatesBusy();
        addPendingMessage(kEncryptionStatus);
        mTransport->sendMessage(request, sizeof request, WTVTransmitMessage::IsGetFeature);
        lastRequest = mPending.now();
        polled += kStatusInterval;
    }
}

// Each round selects a chunk by its index and then fetches it. The answers gather in mKeyBuffer,
// and wrapped is replaced by the whole buffer each time, not appended to.
int WTVDevice::retrieveSessionKey(std::string& wrapped)
{
    static const char f[] = "WTVDevice::performRSA";
    {
        std::lock_guard<std::mutex> lock(mKeyLock);
        // Bytes left from an earlier exchange would count towards the 256 and spoil the new key.
        mKeyBuffer.clear();
    }
    lprintf5("%s(): retrieving sym key\n", f);
    size_t collected = 0;
    const uint32_t start = mPending.now();
    for (int index = 0; index < kMaxChunkRequests; ++index) {
        if (cutShort(f, start)) {
            return -1;
        }
        lprintf5("%s(): retrieving sym key: selecting chunk #%d\n", f, index);
        sendCryptoCommand(4, 2, index, 0);
        lprintf5("%s(): retrieving sym key: retrieving chunk #%d\n", f, index);
        const uint8_t request[kCryptoReportLength] = {kGetRequest, kCrypto, 0x04};
        // This is the second answer registered in the round, after the one for the select. The pad
        // does not confirm the select, and the one chunk report settles both.
        addPendingMessage(kCrypto);
        mTransport->sendMessage(request, sizeof request, WTVTransmitMessage::IsGetFeature);
        lprintf5("%s(): retrieving sym key: waiting\n", f);
        waitMessage(kCrypto);
        {
            std::lock_guard<std::mutex> lock(mKeyLock);
            wrapped = mKeyBuffer;
        }
        if (wrapped.size() >= kWrappedKeyLength) {
            return 0;
        }
        // A round without growth ends the loop at once, so an empty first chunk fails after one
        // request. Chunks of 16 bytes do grow, but stop at 128 after eight rounds.
        if (wrapped.size() == collected) {
            lprintf1("%s(): retrieving sym key: chunk #%d brought nothing, %d bytes in all\n", f, index,
                     int(wrapped.size()));
            return -1;
        }
        collected = wrapped.size();
    }
    lprintf1("%s(): retrieving sym key: %d bytes after %d chunks\n", f, int(wrapped.size()), kMaxChunkRequests);
    return -1;
}

void WTVDevice::performDH(const std::string& image)
{
    if (m_pCrypt != nullptr) {
        m_pCrypt->reset();
    }
    lprintf4("%s(): skipped Key creation\n", "WTVDevice::performDH");
    const uint32_t start = mPending.now();
    get(kDhBase);
    get(kDhPrime);
    // Only the prime, which was asked for last, is waited for.
    waitMessage(kDhPrime);
    // A single non-zero byte counts as a prime received. Then only the status is sent; with all
    // bytes zero the image is also put on the pad first, and an error reset replaces the status if
    // that fails.
    if (std::any_of(std::begin(mDhPrime), std::end(mDhPrime), [](uint8_t byte) { return byte != 0; })) {
        sendStatusUpdate(1024, -5);
        return;
    }
    lprintf2("%s(): waited %lu msecs for Prime key, encryption is not supported\n", "WTVDevice::performDH",
             static_cast<unsigned long>(mPending.now() - start));
    if (devBackgroundImage(image, false) >= 0) {
        sendStatusUpdate(1024, -5);
    } else {
        doErrorReset();
    }
}

bool WTVDevice::createBaseNumber()
{
    static const char f[] = "WTVDevice::createBaseNumber";
    // The exchange reads and clears the request in one step, so one request produces one base even
    // with two callers. Without a request there is nothing to do, which counts as success.
    if (!mCreateBase.exchange(false)) {
        return true;
    }
    int base = 0;
    while (base < 2) {
        base = std::rand() % 1024;
    }
    // Drawing again below 2 and setting the lowest bit gives an odd base from 3 to 1023. A draw of
    // 700 becomes 701, stored high byte first as 0x02, 0xBD.
    base |= 1;
    mDhBase[0] = static_cast<uint8_t>(base >> 8);
    mDhBase[1] = static_cast<uint8_t>(base);
    lprintf4("%s(): new DH Base %d\n", f, base);
    devSetDhBase();
    const uint32_t start = mPending.now();
    getAndWait(kPadStatus);
    // Bounded also without "CreateKeyTime": a pad that calculates for ever holds nobody.
    const uint32_t limit = mCreateKeyTime > 0 ? uint32_t(mCreateKeyTime) : kMaxPolling;
    while (mStatus.load() == 3 && mPending.now() - start <= limit && !cutShort(f, start)) {
        mPending.sleep(kBaseStatusPauseMs);  // a fixed pause between status requests
        getAndWait(kPadStatus);
    }
    // The pad's last status decides, not the clock: leaving state 3 in the final round is still
    // success, while a wait cut short in state 3 fails.
    if (mStatus.load() == 3) {
        lprintf2("%s(): Cannot create base key, timeout after %lu msec \n", f,
                 static_cast<unsigned long>(mPending.now() - start));
        return false;
    }
    return true;
}

void WTVDevice::devSetDhPrime()
{
    // One id byte and room for 16 more: mDhPrime must not grow beyond that without enlarging the
    // report.
    uint8_t report[17] = {kDhPrime};
    std::memcpy(report + 1, mDhPrime, sizeof mDhPrime);
    set(report, sizeof report);
}

void WTVDevice::devSetDhBase()
{
    const uint8_t report[] = {kDhBase, mDhBase[0], mDhBase[1]};
    set(report, sizeof report);
}

void WTVDevice::devSetHostPublicKey()
{
    uint8_t report[17] = {kHostPublicKey};
    std::memcpy(report + 1, mHostPublicKey, sizeof mHostPublicKey);
    set(report, sizeof report);
}
