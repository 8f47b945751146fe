#include "paddriver/api/wtavrine_driver.h"

#include "paddriver/protocol/device/wtvdevice.h"
#include "utility/lprintf.h"

using Guard = std::lock_guard<std::recursive_mutex>;

namespace {

// The time a stop gives the pad once a start still running has been cut
// short, and the time of the close (idle screen, the device's end): a page
// hears of a capture's time-out within a second of it, and of "deselect" or
// "/capture/stop" within two.
constexpr uint32_t kStopMs = 250;
constexpr uint32_t kCloseMs = 1000;

}  // namespace

WTavrineDriver::WTavrineDriver(const HX_LOGCONTEXTA* context, const char* host, int port, unsigned intent,
                               const PadConfiguration& configuration)
    : WinTabEmu(context),
      mDevice(std::make_unique<WTVDevice>(nullptr, host, port, configuration, intent, nullptr))
{
}

WTavrineDriver::WTavrineDriver(const HX_LOGCONTEXTA* context, std::unique_ptr<WTVDevice> device)
    : WinTabEmu(context), mDevice(std::move(device))
{
}

WTavrineDriver::~WTavrineDriver()
{
    beginClose();
    joinWorker();  // the idle screen's, when the close began before
    Guard lock(mDriverLock);
    if (isAcquiring()) {
        AcquireStop();
    }
    mDevice.reset();
}

void WTavrineDriver::beginClose()
{
    if (mClosing) {
        return;
    }
    mClosing = true;
    mDevice->setWaitBound(mDevice->boundIn(0, WTVDevice::WaitBound()));
    joinWorker();
    mDevice->setWaitBound(mDevice->boundIn(kCloseMs, WTVDevice::WaitBound()));
}

void WTavrineDriver::joinWorker()
{
    std::lock_guard<std::mutex> lock(mWorkerLock);
    if (mWorker.joinable()) {
        mWorker.join();
    }
}

void WTavrineDriver::handOver(std::function<void()> work)
{
    struct Start {
        std::mutex lock;
        std::condition_variable signal;
        bool started = false;
    };
    auto start = std::make_shared<Start>();
    std::lock_guard<std::mutex> workerLock(mWorkerLock);
    if (mWorker.joinable()) {
        mWorker.join();
    }
    mWorker = std::thread([this, start, work = std::move(work)] {
        Guard lock(mDriverLock);
        {
            std::lock_guard<std::mutex> signal(start->lock);
            start->started = true;
        }
        start->signal.notify_one();
        work();
    });
    std::unique_lock<std::mutex> wait(start->lock);
    start->signal.wait(wait, [&] { return start->started; });
}

void WTavrineDriver::AcquireStart()
{
    lprintf(1, "%s(): Program error, please call AcquireStart(std::string)\n", "WTavrineDriver::AcquireStart");
    WinTabEmu::AcquireStart();
}

int WTavrineDriver::AcquireStart(const std::string& image)
{
    if (isAcquiring()) {
        AcquireStop();
    }
    clearQueue();
    mDevice->setListener(this);
    setAcquiring(true);
    handOver([this, image] {
        mDevice->startAcquire(image);
        WinTabEmu::AcquireStart();
    });
    return 0;
}

void WTavrineDriver::AcquireStop()
{
    // A start still running on the worker stops waiting at once; the stop
    // then has its own time, within the caller's.
    const WTVDevice::WaitBound caller = mDevice->waitBound();
    mDevice->setWaitBound(mDevice->boundIn(0, caller));
    Guard lock(mDriverLock);
    mDevice->setWaitBound(mDevice->boundIn(kStopMs, caller));
    mDevice->stopAcquire();
    mDevice->setWaitBound(caller);
    setAcquiring(false);
    mDevice->setListener(nullptr);
    clearQueue();
}

int WTavrineDriver::setImage(const std::string& image)
{
    handOver([this, image] { mDevice->putImage(reinterpret_cast<const uint8_t*>(image.data()),
                                                static_cast<int>(image.size())); });
    return 0;
}

int WTavrineDriver::getPortName(std::string& name)
{
    Guard lock(mDriverLock);
    return mDevice->getPortName(name);
}

bool WTavrineDriver::isValid()
{
    return mDevice->isValid();
}

void WTavrineDriver::clearLcd()
{
    Guard lock(mDriverLock);
    mDevice->clearLcd();
}

uint32_t WTavrineDriver::getUid()
{
    Guard lock(mDriverLock);
    return mDevice->getUid();
}

void WTavrineDriver::setDeviceId(uint32_t id)
{
    Guard lock(mDriverLock);
    mDevice->setDeviceId(id);
}

void WTavrineDriver::getUid2(std::string& uid2)
{
    Guard lock(mDriverLock);
    mDevice->getUid2(uid2);
}

void WTavrineDriver::setEncryption(int value)
{
    Guard lock(mDriverLock);
    mDevice->setEncryption(value != 0);
}

void WTavrineDriver::setBrightness(int value)
{
    Guard lock(mDriverLock);
    mDevice->setBrightness(value);
}

void WTavrineDriver::setPenColor(int colour)
{
    Guard lock(mDriverLock);
    mDevice->setPenColor(colour);
}

void WTavrineDriver::setBackgroundColor(int colour)
{
    Guard lock(mDriverLock);
    mDevice->setBackgroundColor(colour);
}

void WTavrineDriver::setPenThickness(int value)
{
    Guard lock(mDriverLock);
    mDevice->setPenThickness(value);
}

void WTavrineDriver::setClipRect(const int32_t* r)
{
    Guard lock(mDriverLock);
    mDevice->setClipRect(r[0], r[1], r[2], r[3]);
}

void WTavrineDriver::doErrorReset()
{
    Guard lock(mDriverLock);
    mDevice->doErrorReset();
}

void WTavrineDriver::setInkMode(bool on)
{
    Guard lock(mDriverLock);
    mDevice->setInkMode(on);
}
