#pragma once
// The simulated pad at report level, without any I/O: it takes the messages
// of the device object (a GET [0x80, id, ...] or a SET [id, payload...]),
// answers them with reports or result codes, keeps the pad's state, receives
// images and turns pen samples into input reports. Carrier adapters wrap
// and unwrap the messages; everything here is guarded by one lock.
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "padsim/bytes.h"
#include "padsim/image_receiver.h"
#include "padsim/key_exchange.h"
#include "padsim/pad_faults.h"
#include "padsim/pad_profile.h"
#include "padsim/pen_sample.h"

namespace harvox::padsim {

// Result codes of the pad (status report byte 2, serial notification 0x81).
enum ResultCode : uint8_t {
    kResultOk = 0,
    kResultWrongCommand = 1,
    kResultWrongState = 2,
    kResultCrc = 3,
    kResultGraphicsFailed = 0x10,
    kResultWrongPackage = 0xFF,
};

// Status byte of report 0x03.
enum PadStatus : uint8_t {
    kStatusReady = 0,
    kStatusWaitImage = 1,
    kStatusCapturing = 2,
    kStatusCalculating = 3,
};

struct Answer {
    enum Kind { Report, Result, Silent };
    Kind kind = Result;
    Bytes report;         // Report: the answer report, id first
    uint8_t result = 0;   // Result: the result code of a SET
    int delayMs = 0;      // the answer leaves this much later
};

class PadCore {
public:
    using Clock = std::function<uint32_t()>;
    using TextSink = std::function<void(const std::string&)>;
    using DisplaySink = std::function<void(const DisplayImage&)>;

    PadCore(const PadProfile& profile, const PadFaults& faults, Clock clock);

    const PadProfile& profile() const { return mProfile; }

    // Lines for the message log: every message as received, image events.
    void setLogSink(TextSink sink) { mLog = std::move(sink); }
    // Receives every image the display shows.
    void setDisplaySink(DisplaySink sink) { mDisplay = std::move(sink); }

    // One message of the device object. The 68-byte request [0x50, 0...] is
    // answered with report 0x50 like a GET.
    Answer handle(const Bytes& message);
    // A bulk transfer: the image data of a transfer in a bulk mode. Returns
    // false when no transfer is open.
    bool bulk(const Bytes& data);

    // The input reports for one sample (none while an encrypted report waits
    // for its second sample); timeField is the sample's 16-bit time.
    std::vector<Bytes> penReports(const PenSample& sample, uint16_t timeField);
    // The report still waiting for its second sample, completed with an
    // empty one; none when nothing waits.
    std::vector<Bytes> flushPen();

    // The status report as the pad would answer it now, to be sent
    // unrequested.
    Bytes statusReport();

    // Faults the carriers act on; each call uses up one count.
    bool takeBadCrc();
    bool takeDrop();
    bool takeStall();
    bool takeUnplug();
    int coalesce() const { return mFaults.coalesce; }

private:
    uint8_t status();
    Answer answerGet(uint8_t id);
    Bytes pairReport(const uint8_t second[8]);
    uint8_t applySet(const Bytes& message);
    uint8_t imageCommand(const Bytes& message);
    uint8_t finishImage();
    void reset();
    Bytes encryptedReport(const uint8_t plain[16], const uint8_t* clearTail, size_t tailLength, uint8_t id);
    void log(const std::string& line);

    PadProfile mProfile;
    PadFaults mFaults;
    Clock mClock;
    TextSink mLog;
    DisplaySink mDisplay;
    std::mutex mMutex;

    uint8_t mStatus = kStatusReady;
    uint32_t mCalculatingSince = 0;
    uint8_t mLastResult = kResultOk;
    uint32_t mUid;
    uint8_t mRenderMode = 0;
    uint8_t mInk = 0;
    uint16_t mInkOn = 0;
    uint16_t mInkOff = 0;
    uint16_t mPenColor = 0;
    uint8_t mPenWidth = 1;
    uint16_t mBackground = 0xFFFF;
    uint16_t mClip[4] = {0, 0, 0, 0};
    uint16_t mBrightness = 3;
    uint8_t mPenFormat = 0;

    KeyExchange mKeys;
    bool mEncryptedCapture = false;
    uint32_t mSession = 0;
    uint16_t mSequence = 0;
    bool mHalfPending = false;       // an encrypted pair waits for its second sample
    uint8_t mPendingSample[8] = {};  // sample and time field

    ImageReceiver mImage;
    int mImages = 0;
};

}  // namespace harvox::padsim
