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
    awaitWork();  // the idle screen's, when the close began before
    {
        Guard lock(mDriverLock);
        if (isAcquiring()) {
            AcquireStop();
        }
    }
    endWorker();
    mDevice.reset();
}

void WTavrineDriver::beginClose()
{
    if (mClosing) {
        return;
    }
    mClosing = true;
    mDevice->setWaitBound(mDevice->boundIn(0, WTVDevice::WaitBound()));
    awaitWork();
    mDevice->setWaitBound(mDevice->boundIn(kCloseMs, WTVDevice::WaitBound()));
}

void WTavrineDriver::handOver(std::function<void()> work)
{
    std::lock_guard<std::mutex> lock(mWorkLock);
    // The worker first: a thread that cannot start (which throws) leaves no
    // work queued that nothing would run, and every wait for the work
    // would wait for good.
    if (!mWorker.joinable()) {
        mWorker = std::thread([this] { runWork(); });
    }
    mWork.push_back(std::move(work));
    mWorkChanged.notify_all();
}

void WTavrineDriver::runWork()
{
    std::unique_lock<std::mutex> lock(mWorkLock);
    for (;;) {
        mWorkChanged.wait(lock, [this] { return mWorkerEnds || !mWork.empty(); });
        if (mWork.empty()) {
            return;  // ends only once the work handed over has run
        }
        std::function<void()> work = std::move(mWork.front());
        mWork.pop_front();
        mWorking = true;
        lock.unlock();
        {
            Guard driver(mDriverLock);
            work();
        }
        lock.lock();
        mWorking = false;
        mWorkChanged.notify_all();
    }
}

void WTavrineDriver::awaitWork()
{
    std::unique_lock<std::mutex> lock(mWorkLock);
    mWorkChanged.wait(lock, [this] { return mWork.empty() && !mWorking; });
}

std::unique_lock<std::recursive_mutex> WTavrineDriver::lockAfterWork()
{
    awaitWork();
    return std::unique_lock<std::recursive_mutex>(mDriverLock);
}

void WTavrineDriver::endWorker()
{
    {
        std::lock_guard<std::mutex> lock(mWorkLock);
        mWorkerEnds = true;
        mWorkChanged.notify_all();
    }
    if (mWorker.joinable()) {
        mWorker.join();
    }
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
    // The work still to run (a start, an image) stops waiting for the pad
    // at once; the stop then has its own time, within the caller's.
    const WTVDevice::WaitBound caller = mDevice->waitBound();
    mDevice->setWaitBound(mDevice->boundIn(0, caller));
    const auto lock = lockAfterWork();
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
    const auto lock = lockAfterWork();
    return mDevice->getPortName(name);
}

bool WTavrineDriver::isValid()
{
    return mDevice->isValid();
}

void WTavrineDriver::clearLcd()
{
    const auto lock = lockAfterWork();
    mDevice->clearLcd();
}

uint32_t WTavrineDriver::getUid()
{
    const auto lock = lockAfterWork();
    return mDevice->getUid();
}

void WTavrineDriver::setDeviceId(uint32_t id)
{
    const auto lock = lockAfterWork();
    mDevice->setDeviceId(id);
}

void WTavrineDriver::getUid2(std::string& uid2)
{
    const auto lock = lockAfterWork();
    mDevice->getUid2(uid2);
}

void WTavrineDriver::setEncryption(int value)
{
    handOver([this, value] { mDevice->setEncryption(value != 0); });
}

void WTavrineDriver::setBrightness(int value)
{
    handOver([this, value] { mDevice->setBrightness(value); });
}

void WTavrineDriver::setPenColor(int colour)
{
    handOver([this, colour] { mDevice->setPenColor(colour); });
}

void WTavrineDriver::setBackgroundColor(int colour)
{
    handOver([this, colour] { mDevice->setBackgroundColor(colour); });
}

void WTavrineDriver::setPenThickness(int value)
{
    handOver([this, value] { mDevice->setPenThickness(value); });
}

void WTavrineDriver::setClipRect(const int32_t* r)
{
    const int32_t left = r[0], top = r[1], right = r[2], bottom = r[3];
    handOver([this, left, top, right, bottom] { mDevice->setClipRect(left, top, right, bottom); });
}

void WTavrineDriver::doErrorReset()
{
    const auto lock = lockAfterWork();
    mDevice->doErrorReset();
}

void WTavrineDriver::setInkMode(bool on)
{
    handOver([this, on] { mDevice->setInkMode(on); });
}
