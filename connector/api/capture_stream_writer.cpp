/*
 * Turns the samples of a running capture into chunks of one HTTP response and decides how the
 * capture ends. Samples come in through onSample, pass the button and area checks, are kept for
 * the signature and written as chunks. A round runs from startRound to finish, which waits in the
 * device's loop until an end wakes it and then writes the final event; after an erase, restart
 * prepares the next round. mLock guards samples and writing, mEventLock the state of the end, and
 * where both are held mLock is taken first.
 */
#include "connector/api/capture_stream_writer.h"

#include <ctime>
#include <exception>

#include "connector/http/api_http_server.h"
#include "connector/devices/sample_format.h"
#include "connector/config/server_config.h"
#include "connector/session/session_codecs.h"
#include "connector/api/timeout_thread.h"
#include "foundation/base/format_to_memory.h"
#include "sigformats/kv_dynsig_signature.h"

using namespace de::quorvel::nubex;

namespace {

const size_t kMaxPrefixed = 0xffffff;
// Record flags of the signature formats.
const int kFormatIso = 0x2000;
const int kFormatContainer = 4;

// A padding below 2 leaves the size alone. With 64, a size of 130 becomes 192, while 128 stays
// 128.
size_t roundUp(size_t size, int padding)
{
    if (padding < 2)
        return size;
    const size_t unit = static_cast<size_t>(padding);
    return (size + unit - 1) / unit * unit;
}

}  // namespace

Listener::Listener(CaptureServer::Impl* server, Logger* logger, ApiHttpServer* writer,
                   CaptureDevice* device, bool binary, const std::string& signatureFormat,
                   const std::vector<ButtonArea>* buttons, const ServerConfig* config, int rotate,
                   int firstChunkSize)
    : mServer(server),
      mLogger(logger),
      mWriter(writer),
      mDevice(device),
      mBinary(binary),
      mConfig(config),
      mRotate(rotate),
      mFirstChunkSize(firstChunkSize),
      mSignatureFormat(signatureFormat),
      mButtons(buttons)
{
    const CaptureDeviceInfo* info = device->info();
    mCaptureWidth = info->captureWidth;
    mCaptureHeight = info->captureHeight;
    mEncrypted = writer != nullptr && writer->hasResponseCrypt();
    mEncryptedBinary = mEncrypted && server->getSessionState().encoding == "binary";
}

// Unregisters first, and only if this listener is still the registered one, so a newer one is left
// in place. The timeout thread holds a pointer to this object and must be joined before the
// members go.
Listener::~Listener()
{
    {
        MutexLock lock(mServer->listenerLock);
        if (mServer->listener == this)
            mServer->listener = nullptr;
    }
    mServer->announceCaptureEnd();
    if (mTimeoutThread)
        mTimeoutThread->stopAndJoin();
}

void Listener::onSample(const CaptureSample* sample)
{
    MutexLock lock(mLock);
    mNoRealSample = false;
    CaptureSample copy = *sample;
    // Both axes are mirrored, a turn by 180 degrees: with a width of 800, x 0 becomes 799.
    if (mRotate != 0) {
        copy.x = mCaptureWidth - copy.x - 1;
        copy.y = mCaptureHeight - copy.y - 1;
    }
    sendSample(copy, false);
    if (mTimeoutThread)
        mTimeoutThread->sampleArrived();
}

// Only the first end of a round counts, so a failure after a stop is ignored. Before the round has
// begun nothing is woken here; startRound does it.
void Listener::onDeviceFailed()
{
    bool wake = false;
    {
        MutexLock eventLock(mEventLock);
        if (mWoken)
            return;
        mWoken = true;
        mDeviceFailed = true;
        wake = mRoundBegun;
    }
    if (wake)
        mDevice->wake();
}

// Does nothing once a real sample has come. A dummy is written to the page but never joins the
// samples kept for the signature.
bool Listener::sendDummySample()
{
    MutexLock lock(mLock);
    if (!mNoRealSample)
        return false;
    sendSample(CaptureSample(), true);
    return true;
}

void Listener::sendSample(const CaptureSample& sample, bool dummy)
{
    {
        MutexLock eventLock(mEventLock);
        // Once an end has named its event, samples still arriving are dropped.
        if (!mEvent.empty())
            return;
    }
    if (takesTap(sample))
        return;

    // The last sample keeps its true pressure, while the copy sent and stored gets pressure 0
    // outside the area. takesTap can thus still tell a pen that moves from one that has just come
    // down.
    mLastSample = sample;
    CaptureSample kept = sample;
    if (mAreaSet && (kept.x < mAreaLeft || kept.x >= mAreaRight || kept.y < mAreaTop || kept.y > mAreaBottom))
        kept.pressure = 0;
    if (!dummy)
        mSamples.push_back(kept);
    if (mWriter == nullptr)
        return;
    writeChunk(mBinary ? formatBinarySample(kept) : formatJsonSample(kept));
}

// Where areas overlap, the first in the list wins. The result points into the list and takesTap
// compares it by address, so the list must not change during a tap.
const ButtonArea* Listener::buttonAt(int x, int y) const
{
    if (mButtons != nullptr) {
        for (const ButtonArea& button : *mButtons) {
            if (button.contains(x, y))
                return &button;
        }
    }
    return nullptr;
}

// Returns true for samples that belong to a tap, which are then neither sent nor stored. A tap
// starts only when the pen comes down on a button; a stroke that slides onto one remains part of
// the drawing.
bool Listener::takesTap(const CaptureSample& sample)
{
    if (mPressedButton == nullptr) {
        if (sample.pressure <= 0 || mLastSample.pressure != 0)
            return false;
        mPressedButton = buttonAt(sample.x, sample.y);
        if (mPressedButton == nullptr)
            return false;
    } else if (sample.pressure <= 0) {
        // Where the pen comes up does not matter: the last sample before it
        // decides.
        const ButtonArea* released = buttonAt(mLastSample.x, mLastSample.y);
        if (released == mPressedButton)
            endRound(&released->action, released->action == "OKAction");
        mPressedButton = nullptr;
    }
    mLastSample = sample;
    return true;
}

bool Listener::sendHead()
{
    HTTPResponseHeader head;
    head.setVersion("HTTP/1.1");
    head.setStatus(200);
    head.setReason("OK");
    HTTPFields& fields = head.getFields();
    fields.addField("Transfer-Encoding", "chunked");
    addCommonHeaders(fields, *mConfig);
    for (int i = 0; i < mConfig->fillHeader; ++i)
        fields.addField("X-Dummy", "lorem ipsum");
    mHeadSent = true;
    // A failure shows in the next write.
    if (mWriter->sendResponse(head) == 0 && mConfig->flush == 0)
        mWriter->flush();
    // An optional chunk of blanks goes out once, ahead of the first real one. A size of 1024 gives
    // the chunk line "400", as chunk sizes are hexadecimal.
    if (mFirstChunkSize > 0) {
        const size_t size = static_cast<size_t>(mFirstChunkSize);
        mFirstChunkSize = 0;
        const std::string line = formatString("%zx\r\n", size);
        const std::string blanks(size, ' ');
        return mWriter->write(line.data(), line.size()) && mWriter->write(blanks.data(), blanks.size()) &&
               mWriter->write("\r\n", 2);
    }
    return true;
}

bool Listener::writeChunk(const std::string& data)
{
    if (mClosed)
        return false;
    if (!mHeadSent && !sendHead()) {
        failWrite();
        return false;
    }
    // Filler goes only behind text: not behind a record that starts with a zero byte, nor behind
    // encrypted binary data.
    const bool filled = !data.empty() && data[0] != 0 && !mEncryptedBinary;
    size_t size = data.size() + kRecordCountDigits;
    // Plain filler is part of the record, so it has to be known before the record count is
    // formatted. Encrypted filler is added after encryption and stays outside the count.
    if (filled && !mEncrypted)
        size = roundUp(size + static_cast<size_t>(mConfig->append), mConfig->padding);
    if (size - kRecordCountDigits > kMaxPrefixed) {
        logMessage(mLogger, "chunk too big");
        failWrite();
        return false;
    }
    std::string payload = formatRecordCount(size - kRecordCountDigits);
    payload += data;
    if (!mWriter->encryptBody(payload)) {
        failWrite();
        return false;
    }
    if (mEncrypted) {
        size = payload.size();
        if (filled)
            size = roundUp(size + static_cast<size_t>(mConfig->append), mConfig->padding);
    }
    if (!writeChunkParts(payload, size, filled)) {
        failWrite();
        return false;
    }
    return true;
}

// Here size is the whole chunk with its filler. A payload of 100 bytes with append 2 and padding
// 64 makes 128: 26 blanks, then the line end of 2 bytes.
bool Listener::writeChunkParts(const std::string& payload, size_t size, bool filled)
{
    const std::string line = formatString("%zx\r\n", size);
    if (!mWriter->write(line.data(), line.size()) || !mWriter->write(payload.data(), payload.size()))
        return false;
    if (filled) {
        const size_t append = static_cast<size_t>(mConfig->append);
        if (size > payload.size() + append) {
            const std::string blanks(size - payload.size() - append, ' ');
            if (!mWriter->write(blanks.data(), blanks.size()))
                return false;
        }
        if ((append == 1 && !mWriter->write("\n", 1)) || (append == 2 && !mWriter->write("\r\n", 2)))
            return false;
    }
    mWriter->write("\r\n", 2);
    ++mChunkCount;
    // With flush 3 the first two chunks stay buffered, and from the third on each one is flushed.
    return mChunkCount < mConfig->flush || mWriter->flush();
}

void Listener::failWrite()
{
    endRound(nullptr, false);
}

// A null event keeps the one already set. Later ends may still replace event and signature flag,
// but mWoken allows just one wake per round. A tap or failed write comes here with mLock held, so
// the device's wake() must not wait for a delivery.
void Listener::endRound(const std::string* event, bool sendSignature)
{
    bool wake = false;
    {
        MutexLock eventLock(mEventLock);
        if (event != nullptr)
            mEvent = *event;
        mSendSignature = sendSignature;
        wake = !mWoken && mRoundBegun;
        mWoken = true;
    }
    if (wake)
        mDevice->wake();
}

// Must not be called with mLock held: stopping the device may wait for a delivery that needs that
// lock.
void Listener::stop(const std::string& event, bool sendSignature)
{
    MutexLock deviceLock(mServer->deviceLock);
    mDevice->stopCapture();
    endRound(&event, sendSignature);
}

// mHungUp outlasts the round, so that restart does not begin a fresh one for a page that has left.
void Listener::hungUp()
{
    {
        MutexLock eventLock(mEventLock);
        mHungUp = true;
    }
    MutexLock deviceLock(mServer->deviceLock);
    mDevice->stopCapture();
    endRound(nullptr, false);
}

void Listener::timedOut()
{
    std::string event;
    {
        // The event is copied and the lock released first, because stop takes mEventLock again
        // through endRound.
        MutexLock eventLock(mEventLock);
        event = mTimeoutEvent.empty() ? std::string("timeout") : mTimeoutEvent;
    }
    stop(event, false);
}

void Listener::setCaptureArea(int left, int top, int right, int bottom)
{
    mAreaSet = true;
    mAreaLeft = left;
    mAreaTop = top;
    mAreaRight = right;
    mAreaBottom = bottom;
}

bool Listener::startRound(int timeoutMilliseconds)
{
    if (timeoutMilliseconds > 0 && !startTimeout(timeoutMilliseconds))
        return false;
    bool wake;
    {
        MutexLock eventLock(mEventLock);
        mRoundBegun = true;
        // An end that came before the round had only set mWoken. Waking the device now makes the
        // runLoop call in finish return at once instead of missing that end.
        wake = mWoken;
    }
    if (wake)
        mDevice->wake();
    return true;
}

bool Listener::startTimeout(int timeoutMilliseconds)
{
    {
        MutexLock eventLock(mEventLock);
        mTimeoutEvent = "timeout";
    }
    std::unique_ptr<TimeoutThread> thread(new TimeoutThread(this, timeoutMilliseconds));
    if (!thread->start())
        return false;
    // The previous round's thread has ended (finish joined it); it goes
    // outside the lock all the same, since a join under it could wait for a
    // delivery that waits for the lock.
    std::unique_ptr<TimeoutThread> previous;
    {
        MutexLock lock(mLock);
        previous = std::move(mTimeoutThread);
        mTimeoutThread = std::move(thread);
    }
    if (previous)
        previous->stopAndJoin();
    return true;
}

// Returns false only after an erase, when the capture goes on with restart and another round; true
// means it is over.
bool Listener::finish()
{
    mDevice->runLoop();
    // Stopped before the lock: a device may wait for a delivery in progress,
    // which waits for the lock.
    mDevice->stopCapture();
    if (mTimeoutThread)
        mTimeoutThread->stopAndJoin();

    MutexLock lock(mLock);
    std::string event;
    bool sendSignature;
    {
        MutexLock eventLock(mEventLock);
        mRoundBegun = false;
        // Every end of a round wakes the device through endRound or
        // onDeviceFailed; without one the device ended its loop by itself.
        if (mDeviceFailed || !mWoken) {
            // No final event is written in this case; mDeviceEnded records why the round ended.
            mDeviceEnded = true;
            return true;
        }
        // A failed write or a page that left sets no event, so the timeout's event stands in.
        if (mEvent.empty())
            mEvent = mTimeoutEvent;
        event = mEvent;
        sendSignature = mSendSignature;
    }
    const bool erase = event == "EraseAction";
    std::unique_ptr<JsonValue> inner(JsonValue::newObject());
    jsonSetString(inner.get(), "event", event);
    if (!erase && sendSignature && !mSignatureFormat.empty())
        addSignature(inner.get());
    std::unique_ptr<JsonValue> outer(JsonValue::newObject());
    jsonSetMember(outer.get(), erase ? "info" : "done", inner.release());
    if (mWriter != nullptr)
        writeChunk(formatEvent(*outer));
    return !erase;
}

// mHeadSent is left set, so the next round writes its chunks into the same response.
void Listener::restart()
{
    MutexLock lock(mLock);
    mSamples.clear();
    MutexLock eventLock(mEventLock);
    // Another end that came during the erase stays, and so does a page that
    // left: the next round ends as soon as it starts.
    if (mEvent == "EraseAction") {
        mEvent.clear();
        mSendSignature = false;
        mWoken = mHungUp;
    }
}

// Before the head is sent it returns false, and mClosed stops later chunks, leaving the response
// free for an ordinary answer. Afterwards the error can only travel as a chunk.
bool Listener::finishWithError(const std::string& text)
{
    MutexLock lock(mLock);
    if (!mHeadSent) {
        mClosed = true;
        return false;
    }
    writeChunk(formatFailedEnd(text));
    return true;
}

void Listener::addSignature(JsonValue* object)
{
    // Samples without pressure at the end are left out: pressures 5, 0, 7, 0, 0 give a count of 3.
    // Those between strokes stay. If saving fails, the event carries the error text in place of
    // the signature.
    size_t count = mSamples.size();
    while (count > 0 && mSamples[count - 1].pressure == 0)
        --count;
    std::vector<unsigned char> bytes;
    const std::string error = saveSignature(mSamples, count, mSignatureFormat, &bytes);
    if (!error.empty())
        jsonSetString(object, "error", error);
    else
        jsonSetString(object, "signature", encodeBase64(std::string(bytes.begin(), bytes.end())));
}

// Returns an empty text on success and the reason otherwise; exceptions become text as well, so
// the final event can still be sent.
std::string Listener::saveSignature(const std::vector<CaptureSample>& samples, size_t count,
                                    const std::string& format, std::vector<unsigned char>* bytes)
{
    int flags;
    if (format == "ISO")
        flags = kFormatIso;
    else if (format == "QUORVEL")
        flags = kFormatContainer;
    else
        return "unsupported format";
    try {
        KVDynSigSignature signature;
        signature.setTimestamp(static_cast<int>(std::time(nullptr)));
        const CaptureDeviceInfo* info = mDevice->info();
        // Values the device does not report are not set. The highest pressure is one below the
        // number of levels, 1023 for 1024.
        if (info->pressureLevels > 0)
            signature.setMaxPressure(info->pressureLevels - 1);
        if (info->sampleRate > 0)
            signature.setSampleRate(info->sampleRate);
        if (info->resolution > 0)
            signature.setResolution(info->resolution);
        if (info->device > 0)
            signature.setDevice(info->device);
        if (!info->serial.empty())
            signature.setSerial(info->serial.data(), static_cast<int>(info->serial.size()));
        for (size_t i = 0; i < count; ++i)
            signature.addVector(samples[i].x, samples[i].y, samples[i].pressure, samples[i].time);
        const int rc = signature.saveSignature2(flags, *bytes);
        if (rc != 0)
            return formatString("saveSignature2() failed, error %d", rc);
    } catch (const std::exception& e) {
        return e.what();
    }
    return std::string();
}
