#pragma once
// The capture stream's writer: the Listener of one capture request takes
// the device's samples, turns pen taps on the dialog's buttons into events,
// applies the capture area and the 180-degree rotation, records the samples
// for the signature record and writes each sample as one chunk of the
// chunked answer; at the end it writes the final event, with the signature
// record when one was asked for.
//
// Locks: the listener's own lock serialises samples, chunks and the final
// event. The pending event has a lock of its own (innermost), so that stop()
// from another thread or from the time-out thread never waits for the
// listener's lock, which finish() holds while it writes the final event.
#include <memory>
#include <string>
#include <vector>

#include "connector/dialogs/button_area.h"
#include "connector/devices/capture_device.h"
#include "connector/api/capture_server_impl.h"
#include "foundation/base/mutex.h"

class ApiHttpServer;
class ServerConfig;
class TimeoutThread;

class Listener : public CaptureListener {
public:
    // writer null: samples are recorded only, nothing is written. buttons may
    // be null (no buttons); it must outlive the listener. firstChunkSize
    // above 0: a chunk of that many blanks goes ahead of the first sample.
    Listener(CaptureServer::Impl* server, Logger* logger, ApiHttpServer* writer, CaptureDevice* device,
             bool binary, const std::string& signatureFormat, const std::vector<ButtonArea>* buttons,
             const ServerConfig* config, int rotate, int firstChunkSize);
    // Unregisters itself from the capture server under its listener lock.
    ~Listener() override;

    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    void onSample(const CaptureSample* sample) override;
    // The device's pad is gone: unless the round has ended already, it ends
    // now and the capture ends with the device's error (deviceEnded).
    void onDeviceFailed() override;

    // The listener's lock; sendSample and writeChunk expect it held.
    de::quorvel::nubex::Mutex& lock() { return mLock; }
    // Records (unless dummy) and writes one sample, or feeds it to the tap
    // test of the buttons.
    void sendSample(const CaptureSample& sample, bool dummy);
    // One chunk of the stream (the head goes ahead of the first). False when
    // it could not be written; the capture then ends.
    bool writeChunk(const std::string& data);

    // Only samples inside the area keep their pressure.
    void setCaptureArea(int left, int top, int right, int bottom);
    // The next round of capturing, called once the device captures: with a
    // time-out above 0 a new time-out thread (event "timeout") replaces the
    // previous one and starts. False when it cannot start. From here on the
    // round's end wakes the device; an end that came before (a stop while
    // the device started) wakes it now.
    bool startRound(int timeoutMilliseconds);
    // Waits until the device is woken, stops it and writes the final event,
    // or the "info" event of an erase. True when the capture is over, false
    // after an erase. A device that failed before any other end of the
    // round (its pad is gone) gets no final event here: true, and
    // deviceEnded tells it.
    bool finish();
    bool deviceEnded() const { return mDeviceEnded; }
    // After an erase: drops the recorded samples and the erase event for the
    // next round. A stop that came in meanwhile stays and ends that round
    // as soon as it starts.
    void restart();
    // The device cannot capture: after the stream began, the final event
    // with the error (true); before, nothing is written (false).
    bool finishWithError(const std::string& text);
    // From any thread: ends the capture with the event.
    void stop(const std::string& event, bool sendSignature);
    // The time-out thread's end of the capture.
    void timedOut();
    // From any thread: the page's connection hung up. Ends the capture as a
    // failed write does (device stopped, no event of its own), this round
    // and any later one.
    void hungUp();
    // The dummy-sample thread's sample; false once a real sample came.
    bool sendDummySample();

    // "signature" (Base64) or "error" for the recorded samples up to the
    // last one with pressure.
    void addSignature(de::quorvel::nubex::JsonValue* object);
    // The record of the samples in the format "ISO" or "QUORVEL"; empty on
    // success, else the error text.
    std::string saveSignature(const std::vector<CaptureSample>& samples, size_t count,
                              const std::string& format, std::vector<unsigned char>* bytes);

private:
    const ButtonArea* buttonAt(int x, int y) const;
    // The tap test of the buttons: true when the sample belongs to a tap
    // (pen down inside a button) and is neither recorded nor written.
    bool takesTap(const CaptureSample& sample);
    bool startTimeout(int timeoutMilliseconds);
    bool sendHead();
    bool writeChunkParts(const std::string& payload, size_t size, bool filled);
    // The first end of a round wakes the device, once it captures; later
    // ones change the event (a stop during an erase) but wake nothing.
    void endRound(const std::string* event, bool sendSignature);
    void failWrite();
    bool writeFinalEvent(de::quorvel::nubex::JsonValue* object);

    CaptureServer::Impl* mServer;
    Logger* mLogger;
    ApiHttpServer* mWriter;
    CaptureDevice* mDevice;
    bool mBinary;
    const ServerConfig* mConfig;
    int mRotate;
    int mFirstChunkSize;
    std::string mSignatureFormat;
    const std::vector<ButtonArea>* mButtons;
    const ButtonArea* mPressedButton = nullptr;
    bool mEncrypted = false;
    bool mEncryptedBinary = false;
    bool mNoRealSample = true;
    bool mHeadSent = false;
    int mChunkCount = 0;
    bool mClosed = false;
    int mCaptureWidth = 0;
    int mCaptureHeight = 0;
    CaptureSample mLastSample;
    std::vector<CaptureSample> mSamples;
    de::quorvel::nubex::Mutex mLock;
    std::unique_ptr<TimeoutThread> mTimeoutThread;
    bool mAreaSet = false;
    int mAreaLeft = 0;
    int mAreaTop = 0;
    int mAreaRight = 0;
    int mAreaBottom = 0;

    // The pending event and the time-out's event, guarded by mEventLock.
    de::quorvel::nubex::Mutex mEventLock;
    std::string mEvent;
    std::string mTimeoutEvent;
    bool mSendSignature = false;
    // The round has ended (its first end came); the device captures for it
    // (its end wakes the device); the device's failure was that first end.
    bool mWoken = false;
    bool mRoundBegun = false;
    bool mDeviceFailed = false;
    bool mHungUp = false;
    bool mDeviceEnded = false;
};
