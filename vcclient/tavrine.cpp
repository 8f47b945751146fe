/*
 * The pad thread searches for a device, then reads it until a read fails, and starts searching
 * again. Feature requests run on the caller's thread against whichever device is open at that
 * moment. Both sides copy the device pointer under the lock and do their I/O outside it, so
 * closing the pad cannot destroy a device that a call is still using. A collected image takes
 * three steps: a start report opens the collection, data reports append to it, and the end report
 * converts and writes it.
 */
#include "vcclient/tavrine.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "paddriver/vocabulary/pad_vocabulary.h"
#include "platform/threads/poll_wait.h"
#include "vcclient/trace.h"

namespace zerr {

namespace {

using padvocab::kImageData;
using padvocab::kImageEnd;
using padvocab::kImageStart;

// The two capability flags sit in bytes 15 and 16, so an answer must be at least 17 bytes long to
// carry both.
constexpr size_t kCapabilitiesSize = 17;

// Little-endian length in bytes 1 and 2: 0x2C, 0x01 gives 300. The caller must have checked that
// the report has three bytes.
uint16_t lengthField(const uint8_t* report) { return static_cast<uint16_t>(report[1] | (report[2] << 8)); }

}  // namespace

// Starts no thread: the callbacks are pure virtual here, so initialize() may only run once the
// subclass is fully constructed.
Tavrine::Tavrine(std::unique_ptr<HidPadBackend> backend, TavrineTiming timing)
    : mBackend(std::move(backend)), mTiming(timing)
{
}

Tavrine::~Tavrine()
{
    // Harmless after the subclass's own call, as the thread is no longer joinable. The event is
    // closed only after the join because the pad thread waits on it.
    shutdown();
    mDevice.reset();
    if (mStopEvent >= 0) {
        harvox::platform::closeWakeEvent(mStopEvent);
    }
}

bool Tavrine::initialize()
{
    // Made before the thread, which uses it from its first wait on. If the thread cannot start,
    // the destructor closes it.
    mStopEvent = harvox::platform::createWakeEvent();
    if (mStopEvent < 0) {
        trace(1, "Tavrine::initialize(): CreateEvent() failed, error %ld", static_cast<long>(errno));
        return false;
    }
    try {
        mThread = std::thread([this] { threadProc(); });
    } catch (const std::exception&) {
        trace(1, "Tavrine::initialize(): cannot create thread");
        return false;
    }
    return true;
}

void Tavrine::shutdown()
{
    // The flag is set before the event is signalled, so a thread woken by the event finds it set.
    // Must not be called from a callback on the pad thread, which cannot join itself.
    mStop = true;
    if (mStopEvent >= 0) {
        harvox::platform::signalWakeEvent(mStopEvent);
    }
    if (mThread.joinable()) {
        mThread.join();
    }
}

void Tavrine::waitForStop(int milliseconds)
{
    // Returns early when the stop event is signalled; the result is not needed because
    // threadProc() tests mStop next.
    harvox::platform::WaitItem item = {mStopEvent, harvox::platform::kWaitReadable, 0};
    harvox::platform::waitForAny(&item, 1, milliseconds);
}

std::shared_ptr<HidPadDevice> Tavrine::device()
{
    std::lock_guard<std::mutex> lock(mDeviceLock);
    return mDevice;
}

void Tavrine::closeDevice()
{
    std::lock_guard<std::mutex> lock(mDeviceLock);
    mDevice.reset();
}

void Tavrine::threadProc()
{
    try {
        while (!mStop) {
            if (!device()) {
                findPad();
                if (mStop) {
                    break;
                }
                // Each search without success reports not ready again, not just the first one.
                if (!device()) {
                    setReady(0);
                    waitForStop(mTiming.searchPeriodMs);
                }
            } else {
                readReport();
                if (!device() && !mStop) {
                    setReady(0);
                }
            }
        }
    } catch (const std::bad_alloc&) {
        // An exception leaving the thread function would end the process. It is logged instead,
        // and the pad thread ends with it.
        trace(1, "Tavrine: out of memory");
    } catch (const std::exception& e) {
        trace(1, "Tavrine: %s", e.what());
    }
}

void Tavrine::findPad()
{
    trace(1, "Version %d.%d.%d.%d", 3, 2, 0, 0);
    std::unique_ptr<HidPadDevice> found = mBackend->findPad(mStop);
    if (!found) {
        trace(1, "no Tavrine found");
        return;
    }
    trace(1, "Tavrine found");
    // Copied first, because the move below leaves the local pointer empty.
    const std::string instanceId = found->instanceId();
    {
        std::lock_guard<std::mutex> lock(mDeviceLock);
        mDevice = std::move(found);
    }
    // Both callbacks run after the device lock is released, so they may call back into methods
    // that take it. The id is reported before the ready flag.
    deviceFound(instanceId.c_str());
    setReady(16);
    trace(1, "Tavrine ready");
}

void Tavrine::readReport()
{
    const std::shared_ptr<HidPadDevice> pad = device();
    size_t length = 0;
    long error = 0;
    trace(5, "Calling ReadFile()");
    const HidPadDevice::Read result = pad->readReport(mStopEvent, mReadBuffer, sizeof mReadBuffer, &length, &error);
    // Tested before the failure case, so that stopping is neither logged as a read error nor
    // closes the pad.
    if (result == HidPadDevice::Read::stopped || mStop) {
        return;
    }
    if (result == HidPadDevice::Read::failed) {
        if (error == kErrorDeviceNotConnected) {
            trace(1, "ReadFile() failed, device not connected");
        } else {
            trace(1, "ReadFile() failed, error %ld", error);
        }
        closeDevice();
        waitForStop(mTiming.readErrorPauseMs);
        return;
    }
    trace(5, "Read from tablet: %u", static_cast<unsigned>(length));
    dumpBytes(mReadBuffer, length, "from USB: ");
    // Known pen reports are cut to their length.
    const size_t known = length > 0 ? padvocab::usbPenReportLength(mReadBuffer[0]) : 0;
    // Length 0 stands for an id without a known length, which passes whole. A report shorter than
    // its known length is not extended.
    if (known != 0 && length >= known) {
        length = known;
    }
    inputReport(mReadBuffer, length);
}

void Tavrine::getFeature(const uint8_t* request, size_t length)
{
    dumpBytes(request, length, "get feature: ");
    const std::shared_ptr<HidPadDevice> pad = device();
    uint8_t buffer[kFeatureSize] = {};
    // A short request is padded with zeros, a long one cut at 256 bytes.
    std::memcpy(buffer, request, std::min(length, sizeof buffer));
    size_t answered = 0;
    long error = 0;
    if (!pad) {
        trace(1, "IOCTL_HID_GET_FEATURE failed, error %ld", static_cast<long>(6));
        return;
    }
    if (!pad->getFeature(buffer, sizeof buffer, &answered, &error)) {
        trace(1, "IOCTL_HID_GET_FEATURE failed, error %ld", error);
        return;
    }
    trace(3, "IOCTL_HID_GET_FEATURE succeeded");
    dumpBytes(buffer, answered, "result: ");
    bool patched = false;
    if (answered > 0 && buffer[0] == padvocab::kPadCaps) {
        // An answer of 15 bytes goes out as 17, one of 20 stays at 20. The flags are OR-ed in, so
        // a byte 16 of 0x01 becomes 0x41 with bulk.
        answered = std::max(answered, kCapabilitiesSize);
        if (pad->hasBulk()) {
            buffer[16] |= 0x40;
        }
        buffer[15] |= 0x01;
        patched = true;
    } else if (answered > 1 && buffer[0] == padvocab::kPadStatus && mImageMode >= 0) {
        // The pad is sent nothing until the image is complete, so its own status cannot show the
        // collection.
        buffer[1] = 1;
        patched = true;
    }
    if (patched) {
        dumpBytes(buffer, answered, "patched result: ");
    }
    featureResult(buffer, answered);
}

void Tavrine::setFeature(const uint8_t* report, size_t length)
{
    const uint8_t id = length > 0 ? report[0] : 0;
    const std::shared_ptr<HidPadDevice> pad = device();
    const bool bulk = pad && pad->hasBulk();
    bool ok = false;
    // Type 0x0F is collected for every pad, since it is inflated here; other types from 2 up need
    // bulk. Other starts fall through to the pad unchanged. A new start discards what was
    // collected before.
    if (length >= 2 && id == kImageStart && (report[1] == 0x0F || (bulk && report[1] >= 2))) {
        mImageMode = report[1];
        mImage.clear();
        trace(3, "Collecting image of type 0x%.2x", static_cast<unsigned>(mImageMode));
        ok = true;
    } else if (length >= 3 && id == kImageData && mImageMode >= 0) {
        const size_t n = lengthField(report);
        if (length < n + 3) {
            trace(5, "Image packet truncated: %u vs. %u", static_cast<unsigned>(length), static_cast<unsigned>(n + 3));
        } else if (mImage.size() + n > kImageLimit) {
            trace(1, "image too big, more than %u bytes", static_cast<unsigned>(kImageLimit));
            mImageMode = -1;
            // Swapping with an empty vector releases the memory, which clear() would keep. With
            // the mode at -1, later pieces are no longer collected.
            std::vector<uint8_t>().swap(mImage);
        } else {
            mImage.insert(mImage.end(), report + 3, report + 3 + n);
            ok = true;
        }
    } else if (length >= 1 && id == kImageEnd && mImageMode >= 0) {
        ok = endImage(pad);
    } else if (id == kImageData && length > kFeatureSize) {
        // Outside a collection, a data report over 256 bytes does not fit one feature report and
        // is split; a shorter one goes out as it is.
        const size_t n = lengthField(report);
        if (length < n + 3) {
            trace(5, "Image packet truncated: %u vs. %u", static_cast<unsigned>(length), static_cast<unsigned>(n + 3));
        } else {
            ok = pad && writeImageReports(*pad, report + 3, n);
        }
    } else {
        ok = pad && writeFeature(*pad, report, length);
    }
    featureAck(id, ok ? 1 : 0);
}

bool Tavrine::endImage(const std::shared_ptr<HidPadDevice>& pad)
{
    int mode = mImageMode;
    std::vector<uint8_t> image;
    // The collection is ended before anything can fail, so each return below leaves the state
    // ready for a new start.
    image.swap(mImage);
    mImageMode = -1;
    const bool bulk = pad && pad->hasBulk();
    if (mode == 0x0F || (mode == 3 && bulk)) {
        mode = 2;
        // The fixed buffer caps the output: uncompress() fails rather than write past it. The
        // inflated image then counts as type 2, or 0x12 with the bulk bit.
        std::vector<uint8_t> inflated(kInflatedLimit);
        uLongf size = static_cast<uLongf>(inflated.size());
        const int result = uncompress(inflated.data(), &size, image.data(), static_cast<uLong>(image.size()));
        if (result != Z_OK) {
            trace(1, "uncompress() failed, return value %d", result);
            return false;
        }
        inflated.resize(size);
        image.swap(inflated);
    }
    if (!pad) {
        return false;
    }
    if (bulk) {
        mode |= 0x10;
    }
    const uint8_t start[2] = {kImageStart, static_cast<uint8_t>(mode)};
    bool ok = writeFeature(*pad, start, sizeof start);
    if (ok && bulk) {
        long error = 0;
        if (!pad->writeBulk(image.data(), image.size(), &error)) {
            trace(1, "WinUsb_WritePipe() failed, error %ld", error);
            pad->resetBulk();
            ok = false;
        }
    } else if (ok) {
        ok = writeImageReports(*pad, image.data(), image.size());
    }
    const uint8_t end[2] = {kImageEnd, 0x00};
    // The end report is written before ok is tested, so it goes out even when the start or the
    // data failed.
    return writeFeature(*pad, end, sizeof end) && ok;
}

bool Tavrine::writeImageReports(HidPadDevice& pad, const uint8_t* data, size_t length)
{
    // 600 bytes become pieces of 253, 253 and 94, each in a zero-filled 256-byte report with a
    // three-byte header. The first failed write stops the loop; empty data writes nothing and
    // succeeds.
    for (size_t offset = 0; offset < length; offset += kImagePiece) {
        const size_t piece = std::min(kImagePiece, length - offset);
        uint8_t report[kFeatureSize] = {kImageData, static_cast<uint8_t>(piece), static_cast<uint8_t>(piece >> 8)};
        std::memcpy(report + 3, data + offset, piece);
        if (!writeFeature(pad, report, sizeof report)) {
            return false;
        }
    }
    return true;
}

bool Tavrine::writeFeature(HidPadDevice& pad, const uint8_t* report, size_t length)
{
    long error = 0;
    if (!pad.setFeature(report, length, &error)) {
        trace(1, "IOCTL_HID_SET_FEATURE failed, error %ld", error);
        return false;
    }
    trace(3, "IOCTL_HID_SET_FEATURE succeeded");
    return true;
}

}  // namespace zerr
