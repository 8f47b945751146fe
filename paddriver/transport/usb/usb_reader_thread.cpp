/*
 * Moves data between one USB pad and its owner, partly on the calling threads and partly on a
 * reader thread. Feature reports and bulk data travel on the caller's thread under the device
 * mutex; for a pad without bulk, output bytes wait in a queue that the reader drains between input
 * reads. What was read or written reaches the owner as events. Both sides share the state flags,
 * the device reference and mGone. Opening begins with a close, which asks the reader to park
 * before the device is replaced, and ends by clearing kPause so that it goes on.
 */
#include "paddriver/transport/usb/usb_reader_thread.h"

#include <strings.h>

#include <new>

#include "paddriver/transport/usb/chid.h"
#include "paddriver/vocabulary/pad_vocabulary.h"
#include "utility/lprintf.h"
#include "utility/oshdr.h"

using harvox::usb::kUsbGone;
using harvox::usb::kUsbOk;

namespace {

constexpr int kDeviceWaitMs = 5000;
constexpr int kSynchWaitMs = 100;
// This also sets the shortest back-off, and it bounds how long a silent pad keeps the reader from
// looking at the pause and terminate flags.
constexpr int kReadTimeoutMs = 20;
constexpr int kStateWaitMs = 1000;
constexpr size_t kReportSize = 64;
constexpr int kMaxBackOffMs = 1000;
constexpr size_t kMaxIdentifierInName = 259;
constexpr const char* kSynchPrefix = "Global\\de_quorvel_kvtablet_chid_";

const char* stateName(int state)
{
    switch (state) {
    case CHid::eThreadPause:
        return "eThreadPause";
    case CHid::eThreadResume:
        return "eThreadResume";
    case CHid::eThreadTerminate:
        return "eThreadTerminate";
    default:
        return "UnknownState";
    }
}

}  // namespace

HidWinThread::HidWinThread(CHid& owner) : mOwner(owner)
{
    if (open() != 0) {
        return;
    }
    mStarted = start();
    if (mStarted) {
        // Wait until run() has reported itself. setThreadState() sets kTerminate only when it sees
        // kRunning, so an object destroyed before the thread got that far would leave the reader
        // without a stop request and join() waiting for it.
        mState.waitForAny(kRunning | kEnded);
    }
}

HidWinThread::~HidWinThread()
{
    close();
    // close() has just parked the reader. kTerminate ends that wait even though kPause is still
    // set, so no resume is needed first.
    setThreadState(CHid::eThreadTerminate);
    if (mStarted) {
        join();  // the reader's steps end within one read time-out
    }
}

bool HidWinThread::lockDevice(const char* caller)
{
    if (mDeviceMutex.tryLockFor(kDeviceWaitMs)) {
        return true;
    }
    lprintf2("%s(%s): WaitForSingleObject() returns timeout (%d)\n", "HidWinThread::lockDevice", caller, 258);
    return false;
}

void HidWinThread::unlockDevice()
{
    mDeviceMutex.unlock();
}

// Replaces whatever was open before. On every failure after close() kPause stays set, so an
// existing reader remains parked until a later open succeeds or a resume is requested. The thread
// itself is started by the constructor, not here, so the same reader serves device after device.
int HidWinThread::open()
{
    if (harvox::usb::usbBackend() == nullptr) {
        lprintf2("%s(): cannot access Hid.dll, unsupported on this Operating system\n", "HidWinThread::open");
        return -5;
    }
    close();
    if (!lockDevice("HidWinThread::open")) {
        return -1;
    }
    {
        // Bytes still queued for the former device are dropped, and the offsets go back to 0 with
        // them; an old mSent against a new queue would skip its first bytes.
        std::lock_guard<std::mutex> transfer(mTransferMutex);
        mTransmit.clear();
        mSent = 0;
        mConfirmed = 0;
    }
    // Allows I/O again after an unplug, and lets deviceGone() report the next one.
    mGone = false;
    openFile();
    unlockDevice();
    if (device() == nullptr) {
        return -1;
    }
    // Clearing kPause comes last, when the new device is in place, because the reader starts using
    // it as soon as it wakes.
    mState.change(0, kPause);
    lprintf3("%s(%s) - done after %lu mSecs, rc: %d\n", "HidWinThread::setThreadState", "eThreadResume", 0ul, 0);
    return 0;
}

void HidWinThread::createDeviceSynch(const std::string& identifier)
{
    std::string name = kSynchPrefix;
    // The conditional applies to the character, not to the appended name: each of the four listed
    // characters becomes an underscore, so "usb:pad*1" ends the name as "usb_pad_1". The prefix is
    // not filtered and keeps its own backslash. Identifiers that differ only in replaced
    // characters or after position 259 share one lock.
    for (size_t i = 0; i < identifier.size() && i < kMaxIdentifierInName; ++i) {
        const char c = identifier[i];
        name += c == '*' || c == '?' || c == ':' || c == '\\' ? '_' : c;
    }
    const uint32_t error = mDeviceSynch.open(name);
    if (error != 0) {
        lprintf1("%s(): Cannot Open / Create the synch object(%s), 0x%x\n", "HidWinThread::createDeviceSynch",
                 name.c_str(), error);
        if (!mDeviceSynch.refusal().empty()) {
            lprintf1("%s(): %s\n", "HidWinThread::createDeviceSynch", mDeviceSynch.refusal().c_str());
        }
        return;
    }
    lprintf5("%s(): created synch object(%s), success\n", "HidWinThread::createDeviceSynch", name.c_str());
}

// Expects the device mutex to be held and no device to be open. It reports failure only by leaving
// device() null, which open() then checks. The machine-wide lock is taken before the backend is
// asked for the pad, and the later failure paths use closeFile() to give it back.
void HidWinThread::openFile()
{
    const std::string& identifier = mOwner.getIdentifier();
    if (identifier.empty()) {
        lprintf3("%s(): cannot CreateFile(), undefined device identifier\n", "HidWinThread::openFile");
        return;
    }
    createDeviceSynch(identifier);
    // A lock object that cannot be created does not prevent the opening; the pad is then used
    // without it and mSynchHeld stays false. A lock that exists but is not obtained within 100 ms
    // does prevent it.
    if (mDeviceSynch.isOpen()) {
        const harvox::platform::LockWait wait = mDeviceSynch.acquire(kSynchWaitMs);
        if (wait != harvox::platform::LockWait::taken) {
            lprintf3(wait == harvox::platform::LockWait::timedOut ? "%s(): Cannot request synch object, timeout\n"
                                                                   : "%s(): Cannot request synch object, abandoned\n",
                     "HidWinThread::getDeviceSynch");
            lprintf3("%s(): The device(%s) is busy\n", "HidWinThread::openFile", identifier.c_str());
            return;
        }
        mSynchHeld = true;
        lprintf5("%s(): requested synch object, success\n", "HidWinThread::getDeviceSynch");
    }

    harvox::usb::UsbBackend* backend = harvox::usb::usbBackend();
    std::vector<harvox::usb::UsbInterface> pads;
    backend->list(pads);
    const harvox::usb::UsbInterface* pad = nullptr;
    for (const harvox::usb::UsbInterface& listed : pads) {
        // Identifiers match regardless of letter case, and the first match wins.
        if (strcasecmp(listed.identifier.c_str(), identifier.c_str()) == 0) {
            pad = &listed;
            break;
        }
    }
    // Reported as it stands when no listed pad matches; otherwise the backend's open supplies the
    // status.
    int status = harvox::usb::kUsbNotFound;
    if (pad != nullptr) {
        lprintf4("%s(%s): located HID-Interface %s\n", "BulkTransfer::OpenHandle", identifier.c_str(),
                 pad->interfacePath.c_str());
        std::atomic_store(&mDevice, std::shared_ptr<harvox::usb::UsbDevice>(backend->open(*pad, status)));
    }
    const auto opened = device();
    if (opened == nullptr) {
        lprintf3("%s(): cannot CreateFile(%s), rc %d, 0x%x\n", "HidWinThread::openFile",
                 pad != nullptr ? pad->interfacePath.c_str() : identifier.c_str(), status, status);
        closeFile();
        return;
    }
    if (opened->hasBulk()) {
        lprintf4("%s(%s): located USB-Interface %s\n", "BulkTransfer::OpenHandle", identifier.c_str(),
                 pad->interfacePath.c_str());
    } else {
        lprintf3("%s(%s): cannot locate interface GUID_DEVINTERFACE_WINUSBTAVRINE_MI01\n", "BulkTransfer::OpenHandle",
                 identifier.c_str());
    }
    const int vendor = mOwner.getVendorId();
    const int product = mOwner.getProductId();
    // The vendor must match, but an owner's product id of 0 accepts each product of that vendor.
    // With vendor 0x1234 and product 0, a pad 0x1234/0x0056 passes; with product 0x0057 it is
    // closed again.
    if (pad->vendorId != vendor || (product != 0 && pad->productId != product)) {
        lprintf2("%s(%s): wrong device identifier, Vendor %x != %x or Device %x != %x\n", "HidWinThread::openFile",
                 pad->interfacePath.c_str(), pad->vendorId, vendor, pad->productId, product);
        closeFile();
        return;
    }
    lprintf4("%s(): successfully opened device %s\n", "HidWinThread::openFile", pad->interfacePath.c_str());
    mInterfacePath = pad->interfacePath;
}

// Drops this object's reference before releasing the machine-wide lock. The device is destroyed
// when the last reference goes, which may be one that a running transfer holds. Calling this with
// nothing open is harmless to the state: mSynchHeld prevents a second release.
void HidWinThread::closeFile()
{
    std::atomic_store(&mDevice, std::shared_ptr<harvox::usb::UsbDevice>());
    mInterfacePath.clear();
    if (mSynchHeld) {
        mSynchHeld = false;
        if (mDeviceSynch.release()) {
            lprintf5("%s(): released synch object in Thread 0x%x, success\n", "HidWinThread::releaseDeviceSynch",
                     de::quorvel::nubex::Thread::getCurrentId());
        } else {
            lprintf3("%s(): Cannot release synch object, 0x%x\n", "HidWinThread::releaseDeviceSynch", 0);
        }
    }
}

void HidWinThread::close()
{
    // Ask the reader to park first, so that it normally stands outside its I/O loop when the
    // reference is dropped.
    setThreadState(CHid::eThreadPause);
    if (device() == nullptr) {
        closeFile();  // a lock taken by an open that failed later
        return;
    }
    if (lockDevice("HidWinThread::close")) {
        closeFile();
        unlockDevice();
    } else {
        // The close goes ahead without the mutex too, but without unlockDevice(), since this
        // thread does not hold it.
        closeFile();
    }
    lprintf4("%s() - closed Handle %d\n", "HidWinThread::close", 0);
}

// Returns the requested length on success and kPadGone for each kind of failure: a mutex not
// obtained in time, no open device, a length of 0 or less, or an error from the device. The local
// reference keeps the device alive for the call. setFeature() follows the same pattern.
int HidWinThread::getFeature(uint8_t* buffer, int length)
{
    if (!lockDevice("HidWinThread::getFeature")) {
        lprintf3("%s(0x%p, %d) - cannot HidD_GetFeature, the device is locked\n", "HidWinThread::getFeature",
                 static_cast<void*>(buffer), length);
        return padvocab::kPadGone;
    }
    const auto open = device();
    const int status = open != nullptr && length > 0 ? open->getFeature(buffer, static_cast<size_t>(length))
                                                     : harvox::usb::kUsbNotFound;
    unlockDevice();
    if (status != kUsbOk) {
        lprintf3("%s(0x%p, %d) - cannot HidD_GetFeature, rc %s\n", "HidWinThread::getFeature",
                 static_cast<void*>(buffer), length, "ERR");
        return padvocab::kPadGone;
    }
    return length;
}

int HidWinThread::setFeature(const uint8_t* data, int length)
{
    if (!lockDevice("HidWinThread::setFeature")) {
        lprintf3("%s(0x%p, %d) - cannot HidD_SetFeature, the device is locked\n", "HidWinThread::setFeature",
                 static_cast<const void*>(data), length);
        return padvocab::kPadGone;
    }
    const auto open = device();
    const int status = open != nullptr && length > 0 ? open->setFeature(data, static_cast<size_t>(length))
                                                     : harvox::usb::kUsbNotFound;
    unlockDevice();
    if (status != kUsbOk) {
        lprintf3("%s(0x%p, %d) - cannot HidD_SetFeature\n", "HidWinThread::setFeature", static_cast<const void*>(data),
                 length);
        return padvocab::kPadGone;
    }
    return length;
}

// With bulk, the data is written before the return, and the result tells whether that worked.
// Without bulk, a return of length means only that the bytes are queued; the reader sends them
// later and the TRANSMIT_MSG event follows then. A length of 0 or less does nothing and returns 0,
// even after an unplug.
int HidWinThread::trBuffered(const uint8_t* data, int length)
{
    if (length <= 0) {
        return 0;
    }
    if (mGone) {
        lprintf3("%s(): The device was disconnected\n", "HidWinThread::trBuffered");
        return -1;
    }
    const auto open = device();
    if (open != nullptr && open->hasBulk()) {
        if (!lockDevice("HidWinThread::trBuffered")) {
            lprintf3("%s(): BulkTransfer: The device is locked\n", "HidWinThread::trBuffered");
            return -1;
        }
        const int status = open->writeBulk(data, static_cast<size_t>(length));
        // Reset the pipe after an error so that later writes can start anew; a pad that is gone
        // cannot answer a reset. It happens before the unlock to keep other writers out until it
        // is done.
        if (status != kUsbOk && status != kUsbGone) {
            open->resetPipe();
        }
        unlockDevice();
        if (status != kUsbOk) {
            lprintf3("%s(): BulkTransfer: %ld bytes of %ld sent - rc %d, 0x%x\n", "HidWinThread::trBuffered", 0l,
                     static_cast<long>(length), status, status);
            return -1;
        }
        mOwner.sendEvent(CHid::TRANSMIT_MSG, data, length);
        return length;
    }
    {
        std::lock_guard<std::mutex> transfer(mTransferMutex);
        try {
            mTransmit.insert(mTransmit.end(), data, data + length);
        } catch (const std::bad_alloc&) {
            lprintf2("%s(): cannot allocate %d bytes\n", "HidWinThread::trBuffered",
                     static_cast<int>(mTransmit.size()) + length + 1000);
            return -1;
        }
    }
    if ((mOwner.getTraceFlags() & CHid::TRACE_TRANSMITTED) != 0) {
        lprintf4("%s(%p, %d) - queued for the reader\n", "HidWinThread::trBuffered", static_cast<const void*>(data),
                 length);
    }
    return length;
}

// Empties the queue in reports of at most 64 bytes: 150 queued bytes go out as 64, 64 and 22,
// without padding here. Each chunk is copied under the transfer mutex, which is then released, so
// trBuffered() can add bytes while the device is busy. Bytes added meanwhile are picked up by the
// same loop.
int HidWinThread::hidWrite(harvox::usb::UsbDevice& device)
{
    for (;;) {
        uint8_t chunk[kReportSize];
        size_t length = 0;
        {
            std::lock_guard<std::mutex> transfer(mTransferMutex);
            if (mSent >= mTransmit.size()) {
                mTransmit.clear();  // all written: the queue starts again at 0
                mSent = 0;
                mConfirmed = 0;
                return 0;
            }
            length = std::min(kReportSize, mTransmit.size() - mSent);
            std::copy(mTransmit.begin() + static_cast<long>(mSent),
                      mTransmit.begin() + static_cast<long>(mSent + length), chunk);
        }
        if (!lockDevice("HidWinThread::HidWrite")) {
            lprintf3("%s(): The device is locked\n", "HidWinThread::HidWrite");
            return -1;
        }
        const int status = device.writeOutput(chunk, length);
        unlockDevice();
        if (status == kUsbGone) {
            deviceGone();
            return -1;
        }
        if (status != kUsbOk) {
            lprintf3("%s(): %ld bytes of %ld sent - rc %d, 0x%x\n", "HidWinThread::HidWrite", 0l,
                     static_cast<long>(length), status, status);
            return -1;  // the chunk stays queued for the next step
        }
        mOwner.sendEvent(CHid::TRANSMIT_MSG, chunk, static_cast<int>(length));
        // The offset moves only after a successful write. After a failure the next call therefore
        // takes its bytes from the same position.
        std::lock_guard<std::mutex> transfer(mTransferMutex);
        mSent += length;
        mConfirmed += length;
    }
}

// A time-out arrives as kUsbOk with length 0 and counts as success without an event, so a silent
// pad causes no back-off. The read does not take the device mutex, which leaves feature and bulk
// calls free to run while the reader waits for input.
int HidWinThread::hidRead(harvox::usb::UsbDevice& device)
{
    uint8_t report[kReportSize] = {};
    size_t length = 0;
    const int status = device.readInput(report, sizeof report, length, kReadTimeoutMs);
    if (status == kUsbGone) {
        deviceGone();
        return -1;
    }
    if (status != kUsbOk) {
        lprintf3("%s(): ReadFile() failed, rc = %d, 0x%x\n", "HidWinThread::HidRead", status, status);
        return -1;
    }
    if (length > 0) {
        if ((mOwner.getTraceFlags() & CHid::TRACE_RECEIVED) != 0) {
            lprintf4("%s(): read %d bytes\n", "HidWinThread::HidRead", static_cast<int>(length));
        }
        mOwner.sendEvent(CHid::RECEIVE_MSG, report, static_cast<int>(length));
    }
    return 0;
}

void HidWinThread::deviceGone()
{
    // The exchange lets only the first caller through, so one unplug gives one event even if both
    // write and read notice it.
    if (mGone.exchange(true)) {
        return;
    }
    lprintf2("%s(): The device was disconnected\n", "HidWinThread::waitForDevice");
    mOwner.sendEvent(CHid::DEVICE_ERROR_EVENT, nullptr, padvocab::kPadGone);
}

void HidWinThread::backOff()
{
    // Successive failures wait 20, 40, 80, 160, 320, 640 and then 1000 ms. The wait ends early on
    // pause or terminate, so a long back-off does not delay either.
    mBackOffMs = mBackOffMs == 0 ? kReadTimeoutMs : std::min(mBackOffMs * 2, kMaxBackOffMs);
    mState.waitForAny(kTerminate | kPause, mBackOffMs);
}

// Repeats write and read steps until a flag, a missing device or an unplug ends the loop. The
// reference is fetched anew in each round, so the reader holds a closed device no longer than the
// round in progress.
void HidWinThread::waitForDevice()
{
    for (;;) {
        const auto open = device();
        if (mState.any(kTerminate | kPause) || open == nullptr || mGone) {
            break;
        }
        const int written = hidWrite(*open);
        // The write may just have found the pad gone; reading is then skipped.
        const int read = mGone ? -1 : hidRead(*open);
        if (mGone) {
            break;
        }
        if (written < 0 || read < 0) {
            backOff();
        } else {
            mBackOffMs = 0;
        }
    }
    // Sleeping here matters because run() calls this method again at once: with mGone set, the
    // loop above ends immediately and the thread would spin.
    if (mGone) {
        // An unplugged pad: no more I/O until the owner pauses or ends us.
        mState.waitForAny(kTerminate | kPause);
    }
}

void HidWinThread::run()
{
    if (device() == nullptr) {
        mState.change(kEnded);
        return;
    }
    mState.change(kRunning);
    while (!mState.any(kTerminate)) {
        // kPaused is the acknowledgement that setThreadState() waits for. It is set only here,
        // outside the I/O steps, and removed before they begin again.
        if (mState.any(kPause)) {
            mState.change(kPaused);
            // Wakes when kPause is cleared or kTerminate is set, whatever kPause says then.
            mState.waitUntil([](uint32_t f) { return (f & (kTerminate | kPause)) != kPause; }, -1);
            continue;
        }
        mState.change(0, kPaused);
        waitForDevice();
    }
    // Both flags change in one call, so a waiter does not see a thread that is neither running nor
    // ended.
    mState.change(kEnded, kRunning);
}

// Pause waits up to 1000 ms for the acknowledgement, resume returns without waiting, and terminate
// waits up to 1000 ms for kEnded. Terminating a thread that has ended or never ran is only logged
// and returns 0; an unknown state returns -1.
int HidWinThread::setThreadState(int state)
{
    const uint32_t start = GetTicks();
    int result = 0;
    switch (state) {
    case CHid::eThreadPause:
        mState.change(kPause);
        if (!mState.waitUntil([](uint32_t f) { return (f & kRunning) == 0 || (f & kPaused) != 0; }, kStateWaitMs)) {
            lprintf2("%s(): Thread not responding, requested WAIT, flags 0x%x\n", "HidWinThread::setThreadState",
                     mState.flags());
        }
        // Judged from the flags as they are now, not from the wait's result, so a reader that
        // parks just after the time-out still counts as paused.
        result = !mState.any(kRunning) || mState.any(kPaused) ? 0 : -1;
        break;
    case CHid::eThreadResume:
        mState.change(0, kPause);
        break;
    case CHid::eThreadTerminate:
        if (mState.any(kRunning)) {
            mState.change(kTerminate);
            if (!mState.waitForAny(kEnded, kStateWaitMs)) {
                lprintf2("%s(%d) - cannot terminate thread, Timeout\n", "HidWinThread::setThreadState", state);
                result = -1;
            }
        } else if (mState.any(kEnded)) {
            lprintf3("%s(0x%p): thread was already terminated\n", "HidWinThread::setThreadState",
                     static_cast<void*>(this));
        } else {
            lprintf2("%s(0x%p): thread is not longer running\n", "HidWinThread::setThreadState",
                     static_cast<void*>(this));
        }
        break;
    default:
        result = -1;
        break;
    }
    lprintf3("%s(%s) - done after %lu mSecs, rc: %d\n", "HidWinThread::setThreadState", stateName(state),
             static_cast<unsigned long>(GetTicksSince(start)), result);
    return result;
}

// Adds the identifiers of the listed pads to the entries with the same vendor and product. The
// return value counts only identifiers added by this call: if an entry already holds one of two
// attached pads, the result is 1, while the log gives 2 for that entry.
int HidWinThread::getNumberDevices(std::vector<HidDeviceEntry>& entries)
{
    harvox::usb::UsbBackend* backend = harvox::usb::usbBackend();
    if (backend == nullptr) {
        lprintf2("%s(): cannot access Hid.dll, unsupported on this Operating system\n",
                 "HidWinThread::getNumberDevices");
        return 0;
    }
    std::vector<harvox::usb::UsbInterface> pads;
    backend->list(pads);
    int found = 0;
    for (const harvox::usb::UsbInterface& pad : pads) {
        for (HidDeviceEntry& entry : entries) {
            if (entry.vendorId != pad.vendorId || entry.productId != pad.productId) {
                continue;
            }
            lprintf3("%s(%s): Found a device (%s) (vid %4x, did %04x\n", "HidWinThread::getNumberDevices",
                     pad.interfacePath.c_str(), pad.identifier.c_str(), pad.vendorId, pad.productId);
            bool known = false;
            for (const std::string& identifier : entry.identifiers) {
                known = known || identifier == pad.identifier;
            }
            if (!known) {
                entry.identifiers.push_back(pad.identifier);
                ++found;
            }
            // A pad is credited to the first matching entry only, even when a later entry repeats
            // the same ids.
            break;
        }
    }
    for (const HidDeviceEntry& entry : entries) {
        lprintf3("%s(): Found %d devices(Vendor 0x%x, Device 0x%x)\n", "HidWinThread::getNumberDevices",
                 static_cast<int>(entry.identifiers.size()), entry.vendorId, entry.productId);
    }
    return found;
}
