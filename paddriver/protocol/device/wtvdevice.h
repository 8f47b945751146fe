#pragma once
// The pad device object: one opened pad of the STU family on one of its
// transports (serial port, USB, TCP). It identifies and sets up the pad,
// keeps the requests that await an answer, dispatches the pad's reports,
// turns pen samples into packets for its listener, starts and ends
// captures (plain, or encrypted after a key exchange), resets the pad after
// errors and closes it without hanging.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "foundation/base/non_copyable.h"
#include "paddriver/protocol/device/apad_listener.h"
#include "paddriver/protocol/device/pen_data_guard.h"
#include "paddriver/protocol/device/pending_messages.h"
#include "paddriver/support/pad_configuration.h"
#include "paddriver/transport/wprotocol.h"
#include "paddriver/vocabulary/pad_vocabulary.h"

namespace WCrypt {
class Algo;
}
class UsbDeviceMap;

class WTVDevice : public WProtocolListener, private de::quorvel::nubex::NonCopyable {
public:
    // Models of the name in report 0x08.
    enum Model { ModelUnknown = 0, Stu300 = 1, Stu430 = 2, Stu500 = 3, Stu520 = 4, Stu530 = 5, Stu540 = 6 };

    // Opens the pad that device and port name (see transport_choice.h),
    // identifies it and, for intent 0, applies the configured settings.
    // Throws std::runtime_error "wrong port number or host name" for port 0
    // without a device text; a pad that does not answer is not an error
    // (isValid tells).
    WTVDevice(void* owner, const char* device, int port, const PadConfiguration& configuration, unsigned intent,
              APadListener* listener);
    // Testing: the same on a transport made by the caller (owned from now
    // on), with the pending requests' clock and sleep of the caller.
    using TransportMaker = std::function<std::unique_ptr<WProtocol>(WProtocolListener*)>;
    WTVDevice(const TransportMaker& makeTransport, bool byPortNumber, const PadConfiguration& configuration,
              unsigned intent, APadListener* listener, PendingMessages::Clock clock = nullptr,
              PendingMessages::Sleep sleep = nullptr);
    ~WTVDevice() override;

    // The USB pads in port order, as the setting "USBMap" asks; the caller
    // owns the map.
    static UsbDeviceMap* createUsbDeviceMap(PadConfiguration& configuration);

    // WProtocolListener.
    int processMessage(const uint8_t* data, unsigned length) override;
    int confirmMessage(const uint8_t* data, unsigned length) override;
    // The reply time-out, and not past the wait bound: the transports' own
    // waits end by it too.
    int getAckTimeout() override;
    void requestStatus() override;
    // The pad's error; a pad gone (kPadGone) loses the link: see loseLink.
    void transportError(int code) override;
    // The link to the pad is up again (it starts afresh), or down again.
    void linkChanged(bool up) override;
    void acquisitionStarted() override {}
    void acquisitionStopped() override {}
    virtual int getPortName(std::string& name);
    virtual void sendStatusUpdate(int what, int detail);
    virtual bool isValid() { return isValid1(); }

    // Requests that await an answer.
    void addPendingMessage(uint8_t id);
    void receivedMessage(uint8_t id);
    // within: when not 0, the wait ends after that many milliseconds at the
    // latest, as after its time-out.
    void waitMessage(uint8_t id, uint32_t within = 0);
    // Waits for the answer of an identification report (name, capabilities,
    // UIDs), asking again once the pad said nothing for a reply time-out,
    // then for twice as long each time, until it came (true) or the
    // identification bound has passed since `since` or, with whileAnswering,
    // since the pad's last answer of any kind when that is later (the
    // answer waits behind others).
    bool awaitAnswer(uint8_t id, uint32_t since, bool whileAnswering = false);
    // How long a pad may take to identify itself: 2 s, or ten reply
    // time-outs when that is more. Also the longest reply time-out that
    // late answers may raise the configured one to.
    uint32_t identificationBound() const;

    // A time by which every wait for the pad ends, on whichever thread it
    // waits: a wait that reaches it ends at once as after its time-out, and
    // what was cut short is logged. The driver object bounds a running
    // operation this way when the caller's request has no more time.
    using WaitBound = PendingMessages::Bound;
    WaitBound waitBound() const { return mPending.bound(); }
    void setWaitBound(const WaitBound& bound) { mPending.setBound(bound); }
    // A bound milliseconds from now, not later than notAfter.
    WaitBound boundIn(uint32_t milliseconds, const WaitBound& notAfter) const
    {
        return mPending.boundIn(milliseconds, notAfter);
    }

    // Operations of the driver object.
    int putImage(const uint8_t* data, int length);
    void clearLcd() { devClearLcd(); }
    int startAcquire(const std::string& image);
    int stopAcquire();
    void doErrorReset();
    void setListener(APadListener* listener) { mListener.store(listener); }
    void setEncryption(bool on) { mEncrypt.store(on); }
    void setInkMode(bool on) { devSetInkMode(on); }
    void setBackgroundColor(int colour) { devSetBackground(colour); }
    void setPenColor(int colour) { devSetPenColor(colour, mPenWidth); }
    void setPenThickness(int value);
    void setBrightness(int value);
    void setClipRect(int left, int top, int right, int bottom);
    void setDeviceId(uint32_t id);
    uint32_t getUid();
    void getUid2(std::string& uid2);
    void getDeviceName(std::string& name);
    int getModel();
    void getFirmwareVersion(int& version);
    void getTabletSize(int& maxX, int& maxY);
    void getLcdSize(int& width, int& height);
    void getTabletSizeMm(int& width, int& height);
    int getMaxPressure() const { return mMaxP.load(); }
    int getSampleRate() const { return mSampleRate.load(); }
    int getResolution() const { return mResolution.load(); }
    int getStatus();
    int getLastResult();
    void getInterfacePath(std::string& path);
    void* getOwner() const { return mOwner; }
    int showBackgroundImage(const std::string& image) { return devBackgroundImage(image, true); }

    // Requests without waiting.
    void requestPadStatus() { get(padvocab::kPadStatus); }
    void requestInfo() { get(padvocab::kPadInfo); }
    void requestCaps() { get(padvocab::kPadCaps); }
    void requestUid() { get(padvocab::kPadUid); }
    void requestUid2();
    void requestPadPublicKey() { get(padvocab::kPadPublicKey); }
    void requestDhPrime() { get(padvocab::kDhPrime); }
    void requestDhBase() { get(padvocab::kDhBase); }
    void requestInkMode() { get(padvocab::kInkMode); }
    void requestInkThreshold() { get(padvocab::kInkThreshold); }
    void requestPenColor() { getForDisplay(padvocab::kPenColor); }
    void requestBackground() { getForDisplay(padvocab::kBackgroundColor); }
    void requestClipRect() { getForDisplay(padvocab::kClipRect); }
    void requestBrightness() { getForDisplay(padvocab::kBrightness); }
    void requestPenDataFormat() { getForDisplay(padvocab::kPenDataFormat); }

    // Display and mode commands.
    void devSetInkMode(bool on);
    void devSetBackground(int colour);
    void devSetPenColor(int colour, int width);
    void devSetClipRect(int left, int top, int right, int bottom);
    void devSetBrightness(int level);
    void devSetRenderMode(int mode);
    void devSetVectorFormat(int format);
    void devSetInkThreshold(int on, int off);
    void devSetUid(uint32_t id);
    void devSetCapture(bool start);
    void devClearLcd();
    int devBackgroundImage(const std::string& image, bool checkState);
    // Until the pad reports "ready", at most limit milliseconds (0: the
    // ready limit); 0, or -1. A pad that answers nothing all that time is
    // gone (loseLink, the status update of a pad gone).
    int awaitImageReady(uint32_t limit = 0);
    // How long a pad may take to get ready: 5 s, or ten reply time-outs
    // when that is more; after an image of that many coded bytes, more for
    // a bigger picture, up to 30 s.
    uint32_t readyLimit() const;
    uint32_t imageReadyLimit(int length) const;

    // Key exchange and pen-data decryption (wtvdevice_crypto.cpp).
    int performRSA(const std::string& image);
    void performDH(const std::string& image);
    void devSetCrypto(int subCommand, int parameter, int length, const uint8_t* data);
    bool createBaseNumber();
    void devSetDhPrime();
    void devSetDhBase();
    void devSetHostPublicKey();
    // The capabilities of a pad arrived while encryption is asked for: picks
    // the key algorithm (m_pCrypt, mOwnsCrypt).
    void selectCryptAlgorithm();
    // The algorithm that decrypts pen blocks, owned or process-wide.
    void setCryptAlgorithm(WCrypt::Algo* algo, bool owned);
    // The key exchange that starts an encrypted capture: 0, or negative.
    int exchangeKeys(const std::string& image);
    // One 68-byte report 0x40 [0x40, sub-command, byte 2, byte 3, zeros]
    // with a pending entry.
    void sendCryptoCommand(int subCommand, int byte2, int byte3, int flags);
    // The RSA handshake's wait until the pad has made the session key
    // (report 0x50 polls), and the collection of the wrapped key in chunks:
    // 0, or -1 after a log line.
    int awaitSessionKey();
    void markKeyStatesBusy();
    int retrieveSessionKey(std::string& wrapped);

    // Display images (wtvdevice_image.cpp).
    void devSetImage(const uint8_t* data, int length, int code);
    // Until the transport has sent what is queued (the image's pieces):
    // true; false when the caller's time is up or the link is lost, also
    // when the pad took no piece for `silence` milliseconds (it is gone).
    bool awaitTransfer(uint32_t start, uint32_t silence);
    // An image transfer given up: what is still queued of it is dropped,
    // and the pad's readiness is waited for before the next display
    // operation.
    void dropTransfer();
    // After an image transfer: until the pad is ready again.
    void awaitTransferredImage(uint32_t start, int length);

    // State read by tests and tools.
    std::string getName();
    int getFirmware() const { return mFirmware.load(); }
    int getInkMode() const { return mInkMode.load(); }
    int getPenDataFormat() const { return mPenDataFormat.load(); }
    uint32_t getSampleCounter() const { return mSampleCounter.load(); }
    bool isAcquiring() const { return mAcquiring.load(); }
    WProtocol* getTransport() const { return mTransport.get(); }
    int pendingCount(uint8_t id) { return mPending.count(static_cast<int8_t>(id)); }

protected:
    // The pad answers through the process id in encrypted reports.
    static uint32_t sessionId();

    void set(const uint8_t* data, int length);
    void get(uint8_t id);
    void getForDisplay(uint8_t id);
    void getAndWait(uint8_t id);
    // True, after a log line, when the wait bound has passed: the operation
    // (begun at start) ends without waiting for the pad any more.
    bool cutShort(const char* operation, uint32_t start);
    bool hasDisplaySettings() const;
    bool hasUid2() const;

    // Pen data.
    void processPacketMessage(const uint8_t* sample, unsigned formLength);
    void enterPenData(uint8_t id, const uint8_t* data, unsigned length);
    void encryptedPenData(const uint8_t* data, unsigned length);
    void encryptedSample(const uint8_t* data);
    void decryptBlock(const uint8_t* in, uint8_t* out);

    // Reports.
    void handleReport(const uint8_t* data, unsigned length);
    void padInfo(const uint8_t* data, unsigned length);
    void padCaps(const uint8_t* data, unsigned length);
    void cryptoReport(const uint8_t* data, unsigned length);
    void encryptionStatus(const uint8_t* data, unsigned length);

    // The link to the pad is lost: every wait for the pad ends now and
    // ends at once until the pad is back (a new link, or anything the pad
    // sends); what the transport still queues for the pad is dropped.
    void loseLink();
    // The pad is back: the lost link's requests are forgotten.
    void restoreLink();

    // Answers that arrive after their wait ran out: the reply time-out grows
    // to twice how late the answer was, up to the identification bound.
    void keepPace(uint8_t id, uint32_t late);
    void setReplyTimeout(int milliseconds);
    // Identification reports that the pad has answered.
    bool answered(uint8_t id) const;
    void noteAnswer(uint8_t id);
    bool identify();
    bool awaitFirstUid(uint8_t id);

    // Construction.
    void construct(unsigned intent);
    void dropTransport();
    int initDevice(bool byPortNumber, const std::string& name, int port, bool brightnessFree, bool backgroundFree,
                   bool thresholdFree);
    int secondPhase(bool brightnessFree, bool backgroundFree, bool thresholdFree);
    void applySettings();
    void readSettings(bool byPortNumber);
    bool configured(const char* key, uint32_t& value);

    // Capture. Both parts run while startAcquire or stopAcquire holds the
    // pen-data guard. enterCapture: with the ink mode noted before, turns
    // the ink off and brings the pad into its capture state; 0 or a
    // negative code, also -1 for a report that failed. leaveCapture: the
    // pad out of its capture state; failures are logged.
    int enterCapture(const std::string& image, int inkMode, uint32_t start);
    void leaveCapture();
    int doAcquireEnc(const std::string& image);
    void devRequestReset();
    int statusNow();
    bool isValid1();

    void* mOwner;
    std::unique_ptr<WProtocol> mTransport;
    // Makes the USB transport again after a reset, for the carrier name.
    std::function<std::unique_ptr<WProtocol>(WProtocolListener*, const std::string&)> mRemakeUsb;
    PadConfiguration mConfiguration;
    PendingMessages mPending;
    unsigned mIntent;
    bool mByPortNumber = true;
    int mPort = 0;
    std::string mDevice;

    std::mutex mTextLock;  // mName, mUid2
    std::string mName;
    char mUid2[11] = {};
    std::atomic<int> mModel{ModelUnknown};
    std::atomic<int> mFirmware{0};
    std::atomic<int> mInkMode{-1};
    std::atomic<int> mMaxX{0}, mMaxY{0}, mMaxP{0};
    std::atomic<int> mLcdWidth{0}, mLcdHeight{0};
    std::atomic<uint32_t> mSampleCounter{0};
    std::atomic<uint32_t> mLastSequence{0};
    std::atomic<bool> mHaveLastSequence{false};
    std::atomic<APadListener*> mListener;
    std::atomic<int> mReplyTimeout{200};  // as late answers raised it
    std::atomic<int> mConfiguredTimeout{200};  // "TavrineTimeout"
    std::atomic<uint32_t> mAnswered{0};  // bits of answered identification reports
    std::atomic<bool> mIdentified{false};
    uint32_t mIdentifySince = 0;
    bool mUidAsked = false;
    uint32_t mUidSince = 0;
    std::atomic<uint32_t> mUid{0};
    std::atomic<int> mStatus{0};
    std::atomic<int> mLastResult{0};
    std::atomic<bool> mAcquiring{false};
    std::atomic<bool> mAwaitReady;
    std::atomic<bool> mScreenClear{false};
    uint8_t mDhPrime[16] = {};
    uint8_t mDhBase[16] = {};
    uint8_t mHostPublicKey[16] = {};
    uint8_t mPadPublicKey[16] = {};
    std::mutex mKeyLock;  // mKeyBuffer, mRsaStates
    std::string mKeyBuffer;
    uint8_t mRsaStates[3] = {};
    WCrypt::Algo* m_pCrypt = nullptr;
    bool mOwnsCrypt = false;
    std::atomic<bool> mEncryptedCapture{false};
    std::atomic<bool> mEncrypt{false};
    std::atomic<bool> mCreateBase{true};
    int mCreateKeyTime = 0;
    PenDataGuard mPenDataGuard;
    std::atomic<bool> mSessionErrorArmed{false};
    std::atomic<int> mSampleRate{200};
    std::atomic<int> mResolution{2540};
    std::atomic<int> mPenColor{0x000000};
    std::atomic<int> mBackgroundColor{0xFFFFFF};
    std::atomic<int> mPenWidth{1};
    std::atomic<int> mBrightness{3};
    std::atomic<int> mPenDataFormat{0};
    std::atomic<int> mClip[4] = {};
    std::atomic<bool> mColorLcd{false};
};
