/*
 * Finds a pad, keeps what is needed to reach it and runs captures on it through one driver object,
 * whose address is the context handle given to callers. Opened without a connection, the driver
 * lives from CWTOpen to CWTClose; after CWTUConnect it outlasts captures until CWTUDisconnect.
 * Each call that takes a handle compares it with the current driver, so an outdated handle is
 * refused without being used. Pad data and default context are filled from an open device by
 * adoptPad and SetLogContext.
 */
#include "paddriver/api/wtv_wintab.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <stdexcept>

#include "paddriver/api/default_context.h"
#include "paddriver/api/default_instance.h"
#include "paddriver/protocol/device/wtvdevice.h"
#include "paddriver/support/pad_files.h"
#include "paddriver/transport/net/ip_address.h"
#include "utility/lprintf.h"

WTVWintab::WTVWintab(const char* configuration)
    : mDefaultContext(defaultLogContext()),
      mConfigurationText(kConfigurationStart),
      mConfiguration(configuration, kSection, kRegistryKey)
{
    searchForPad(mPort, mHost);
    // No port and no host together mean that the search found nothing; either one alone is enough
    // to reach a pad.
    if (mPort == 0 && mHost.empty()) {
        lprintf(2, "%s.%s(): no Wacom TAVRINE found, exiting ...\n", "Tolvane", "WTVWintab::WTVWintab");
        mFound = 0;
        return;
    }
    char key[64];
    // The key contains the display size, so this has to come after the search. A display of 800 by
    // 480 asks for IdleImageFile_800x480.
    std::snprintf(key, sizeof key, "IdleImageFile_%dx%d", mLcdWidth, mLcdHeight);
    std::string file;
    // getValue returns 0 on success, so the general entry is asked for just when the one for this
    // size is missing. Having neither is no failure: the object still counts as initialized.
    if (mConfiguration.getValue(key, file) != 0 && mConfiguration.getValue("IdleImageFile", file) != 0) {
        lprintf(4, "%s.%s(): CfgFile entry %s or IdleImageFile not found\n", "Tolvane", "WTVWintab::WTVWintab", key);
    } else {
        readfile(file.c_str(), mIdleImage);
    }
    mFound = 1;
    lprintf(3, "%s.%s(0x%p): PAD settings: %s\n", "Tolvane", "WTVWintab::WTVWintab", static_cast<void*>(this),
            mDefaultContext.lcName);
}

// The driver, the connected state and the ink setting are not in the list, so a clone describes
// the same pad but does not share its open driver.
WTVWintab::WTVWintab(const WTVWintab& other)
    : MWintab(),
      mDefaultContext(other.mDefaultContext),
      mFound(other.mFound),
      mLcdWidth(other.mLcdWidth),
      mLcdHeight(other.mLcdHeight),
      mCaptureImage(other.mCaptureImage),
      mIdleImage(other.mIdleImage),
      mSerialNumber(other.mSerialNumber),
      mSerialKnown(other.mSerialKnown),
      mPnpText(other.mPnpText),
      mPnpKnown(other.mPnpKnown),
      mHost(other.mHost),
      mPort(other.mPort),
      mPortName(other.mPortName),
      mInterfacePath(other.mInterfacePath),
      mConfigurationText(other.mConfigurationText),
      mConfiguration(other.mConfiguration),
      mModel(other.mModel)
{
    lprintf(3, "%s.%s(0x%p): Clone 0x%p, Initialized %d, PAD settings: %s\n", "Tolvane", "WTVWintab::WTVWintab",
            static_cast<void*>(this), static_cast<const void*>(&other), mFound, mDefaultContext.lcName);
}

WTVWintab::~WTVWintab()
{
    mDriver.reset();
    forgetDefaultInstance(this);
    lprintf(3, "%s.%s(0x%p): done\n", "Tolvane", "WTVWintab::~WTVWintab", static_cast<void*>(this));
}

// Compares how the pad is reached, its display size and the configuration. Serial number, model
// and images do not count.
bool WTVWintab::describesSamePad(const WTVWintab& other) const
{
    return mFound == other.mFound && mPort == other.mPort && mLcdWidth == other.mLcdWidth &&
           mLcdHeight == other.mLcdHeight && mConfiguration == other.mConfiguration && mHost == other.mHost;
}

// Turns exceptions from the construction into a logged null. A driver that is returned may still
// have no answering pad, so callers must ask isValid as well.
std::unique_ptr<WTavrineDriver> WTVWintab::makeDriver(const HX_LOGCONTEXTA* context, unsigned intent,
                                                      const char* caller)
{
    try {
        return std::make_unique<WTavrineDriver>(context, getHostName(), mPort, intent, mConfiguration);
    } catch (const std::bad_alloc&) {
        lprintf(3, "%s(): cannot create driver (%d, %s, %d)\n", caller, mPort, mHost.c_str(), static_cast<int>(intent));
    } catch (const std::exception& e) {
        lprintf(3, "%s(): cannot create driver (%d, %s, %d): %s\n", caller, mPort, mHost.c_str(),
                static_cast<int>(intent), e.what());
    }
    return nullptr;
}

// An open driver that has lost its pad gives null, and no second one is opened beside it. A driver
// made here belongs to the caller's temporary, so the returned pointer lasts no longer than that.
WTavrineDriver* WTVWintab::validDriver(unsigned intent, std::unique_ptr<WTavrineDriver>& temporary)
{
    if (mDriver != nullptr) {
        return mDriver->isValid() ? mDriver.get() : nullptr;
    }
    temporary = makeDriver(nullptr, intent, "WTVWintab::CWTInfo");
    return temporary != nullptr && temporary->isValid() ? temporary.get() : nullptr;
}

HX_HCTX WTVWintab::CWTOpen(HX_HWND window, HX_LOGCONTEXTA* context, int)
{
    if (!isInitialized() || context == nullptr || context->lcName[0] == '\0') {
        return nullptr;
    }
    if (mConnected) {
        if (mDriver == nullptr || !mDriver->isValid()) {
            // This replaces the driver object, so the handle from CWTUConnect stops matching and
            // the caller must go on with the one returned here.
            reconnect();
        }
        if (mDriver == nullptr) {
            lprintf(2, "%s(%p) m_wDriver(%p) not available\n", "WTVWintab::CWTOpen", static_cast<void*>(this),
                    static_cast<void*>(mDriver.get()));
            return nullptr;
        }
        // CWTUConnect made the driver without a context, so the caller's ranges have to be in
        // place before samples are scaled.
        mDriver->setContext(context);
    } else {
        if (mDriver != nullptr) {
            lprintf(2, "%s(%p) deleting m_wDriver(%p)\n", "WTVWintab::CWTOpen", static_cast<void*>(this),
                    static_cast<void*>(mDriver.get()));
            // The earlier driver is destroyed before the new one is made, so the two do not hold
            // the pad at the same time.
            mDriver.reset();
        }
        mDriver = makeDriver(context, 0, "WTVWintab::CWTOpen");
        if (mDriver == nullptr || !mDriver->isValid()) {
            mDriver.reset();
            return nullptr;
        }
    }
    // Ink mode is handed to the driver's worker ahead of the start and so takes effect first. The
    // window must also be set before the start, or the first samples would be dropped.
    mDriver->setInkMode(!mInkHidden);
    mDriver->setWindow(window);
    // Returns before the pad has been started, so a handle does not prove that the capture is
    // running.
    mDriver->AcquireStart(mCaptureImage);
    return mDriver.get();
}

void WTVWintab::reconnect()
{
    lprintf(2, "%s(%p) m_wDriver(%p) lost its pad, connecting anew\n", "WTVWintab::CWTOpen", static_cast<void*>(this),
            static_cast<void*>(mDriver.get()));
    // The old object lets go of the pad (a remote client's lock among it)
    // before the new one looks for it.
    mDriver.reset();
    mDriver = makeDriver(nullptr, 0, "WTVWintab::CWTOpen");
    // A driver without a pad is discarded, which leaves the null that CWTOpen checks for.
    if (mDriver != nullptr && !mDriver->isValid()) {
        mDriver.reset();
    }
}

// Needs a driver and leaves none. Closing begins first so that the screen work below has a limited
// time; colour and image are then queued in that order.
void WTVWintab::showIdleScreen()
{
    mDriver->beginClose();
    uint32_t colour = 0;
    // Without this entry the pad's background colour is left as it is.
    if (mConfiguration.getValue("IdleBackgroundColor", colour) == 0) {
        mDriver->setBackgroundColor(static_cast<int>(colour));
    }
    mDriver->setImage(mIdleImage);
    // The destructor waits for the queued colour and image, so the idle screen is sent before the
    // device goes.
    mDriver.reset();
}

int WTVWintab::CWTClose(HX_HCTX context)
{
    if (context == nullptr) {
        return 0;
    }
    if (context != mDriver.get()) {
        lprintf(2, "%s(%p) HCTX is not m_wDriver(%p != %p)\n", "WTVWintab::CWTClose", static_cast<void*>(this),
                context, static_cast<void*>(mDriver.get()));
        return 0;
    }
    mDriver->AcquireStop();
    // The driver stays for the next CWTOpen, and the idle screen waits for CWTUDisconnect.
    if (mConnected) {
        return 1;
    }
    showIdleScreen();
    return 1;
}

int WTVWintab::CWTPacketsGet(HX_HCTX context, int maximum, void* packets)
{
    // A wrong handle gives the same 0 as an empty queue, so callers cannot tell the two apart.
    if (context == nullptr || context != mDriver.get()) {
        return 0;
    }
    return mDriver->getPackets(maximum, packets);
}

int WTVWintab::CWTUSetFlags(uint32_t flags)
{
    // Just this bit is looked at, and flags without it make ink visible again. The setting reaches
    // the pad at the next CWTOpen.
    mInkHidden = (flags & 0x10) != 0;
    return 1;
}

int WTVWintab::CWTUSetInkVisible(int visible)
{
    // Shares its field with CWTUSetFlags, so whichever was called last decides.
    mInkHidden = visible == 0;
    return 1;
}

int WTVWintab::CWTUGetLcdSize(int32_t* width, int32_t* height)
{
    if (std::strstr(mDefaultContext.lcName, "TAVRINE") == nullptr) {
        return 0;
    }
    if (width == nullptr || height == nullptr) {
        lprintf(2, "%s:%s(%p, %p) - parameter error\n", "Tolvane", "WTVWintab::CWTUGetLcdSize",
                static_cast<void*>(width), static_cast<void*>(height));
        return 0;
    }
    *width = mLcdWidth;
    *height = mLcdHeight;
    return 1;
}

// A pad on a local port is described by the port number alone, a remote one by host, dot and port.
// The result is the length without the terminating zero, 0 when there is no pad, or -1 when the
// buffer cannot take the text.
int WTVWintab::CWTUGetDeviceSpecifier(char* buffer, int length)
{
    std::string text;
    if (mPort != 0) {
        text = std::to_string(mPort);
    } else if (!mHost.empty()) {
        std::string host = mHost;
        int port = 0;
        // A host text that cannot be parsed is used whole with port 0, so the caller still gets a
        // specifier.
        try {
            const IpAdress address(mHost.c_str(), 0);
            host = address.getHost();
            port = address.getPort();
        } catch (const std::exception&) {
        }
        text = host + "." + std::to_string(port);
    } else {
        return 0;
    }
    // Equality is refused too, because of the terminating zero: ten characters need a length of at
    // least 11.
    if (buffer == nullptr || length <= 0 || text.size() >= static_cast<size_t>(length)) {
        return -1;
    }
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return static_cast<int>(text.size());
}

int WTVWintab::CWTUConnect(HX_HCTX* context)
{
    if (!isInitialized()) {
        return 0;
    }
    if (context == nullptr) {
        lprintf(2, "%s() illegal parameter pHctx (NULL)\n", "WTVWintab::CWTUConnect");
        return 0;
    }
    if (mDriver != nullptr) {
        lprintf(2, "%s() deleting m_wDriver(%p)\n", "WTVWintab::CWTUConnect", static_cast<void*>(mDriver.get()));
        // Ends any capture still running on the old driver, and its handle is no longer accepted.
        mDriver.reset();
    }
    mDriver = makeDriver(nullptr, 0, "WTVWintab::CWTUConnect");
    if (mDriver == nullptr || !mDriver->isValid()) {
        mDriver.reset();
        return 0;
    }
    mConnected = true;
    *context = mDriver.get();
    return 1;
}

int WTVWintab::CWTUDisconnect(HX_HCTX context)
{
    // A null handle means whichever driver is current; just a different non-null one is refused.
    if (context != nullptr && context != mDriver.get()) {
        lprintf(2, "%s(%p) HCTX is not m_wDriver(%p != %p)\n", "WTVWintab::CWTUDisconnect",
                static_cast<void*>(this), context, static_cast<void*>(mDriver.get()));
        return 0;
    }
    // Nothing to disconnect counts as success, and showIdleScreen could not run without a driver.
    if (mDriver == nullptr) {
        return 1;
    }
    showIdleScreen();
    mConnected = false;
    return 1;
}

// Every check comes before the first assignment, so a refused device leaves the earlier context
// and serial number in place.
int WTVWintab::SetLogContext(WTVDevice* device)
{
    if (device == nullptr || !device->isValid()) {
        return -1;
    }
    std::string name;
    device->getDeviceName(name);
    static const char* const kModels[] = {"STU-300", "STU-500", "STU-520", "STU-430", "STU-530", "STU-540"};
    bool supported = false;
    for (const char* model : kModels) {
        // The model may stand anywhere in the name, so text before or after it does not matter.
        supported = supported || name.find(model) != std::string::npos;
    }
    if (!supported) {
        lprintf(3,
                "%s.%s(%s) - unsupported device (checked STU-300, STU-500, STU-520, STU-430, STU-530, STU-540)\n",
                "Tolvane", "WTVWintab::SetLogContext", name.c_str());
        return -1;
    }
    int maxX = 0;
    int maxY = 0;
    device->getTabletSize(maxX, maxY);
    // Starts again from the defaults so that nothing of a previously described pad remains.
    mDefaultContext = defaultLogContext();
    std::snprintf(mDefaultContext.lcName, sizeof mDefaultContext.lcName, "%s", name.c_str());
    mDefaultContext.lcInExtZ = mDefaultContext.lcOutExtZ = device->getMaxPressure();
    mDefaultContext.lcInOrgX = mDefaultContext.lcInOrgY = 0;
    // Equal input and output extents keep packets in the pad's own units, up to rounding: with
    // 10300, x 5150 becomes 10299 × 5150 / 10300 = 5149.
    mDefaultContext.lcInExtX = mDefaultContext.lcOutExtX = maxX;
    mDefaultContext.lcInExtY = mDefaultContext.lcOutExtY = maxY;
    mDefaultContext.lcPktRate = static_cast<uint32_t>(device->getSampleRate());
    mSerialNumber = device->getUid();
    mSerialKnown = true;
    mModel = device->getModel();
    return 0;
}

bool WTVWintab::adoptPad(WTVDevice* device)
{
    // Must come first, since it also rejects a null or invalid device before the calls below use
    // it. On failure the display size and names stay unchanged.
    if (SetLogContext(device) != 0) {
        lprintf(2, "%s.%s(): cannot set DefaultLogContext(), exiting\n", "Tolvane", "WTVWintab::checkForPad");
        return false;
    }
    device->getLcdSize(mLcdWidth, mLcdHeight);
    device->getPortName(mPortName);
    device->getInterfacePath(mInterfacePath);
    return true;
}
