/*
 * Declares the operations through which callers drive a pad without knowing its class.
 * KVTabletBase supplies the shared part and leaves driver, connection and acquisition calls to
 * derived classes. Events travel the other way, through the registered listeners.
 */
#pragma once
// The interface every pad class implements, whatever driver module sits
// behind it. Results are status codes (status_codes.h) unless stated.
#include <cstdint>

#include "padaccess/pad/tablet_information.h"
#include "padaccess/pad/tablet_listener.h"
#include "platform/windows/window_messages.h"

namespace harvox::padaccess {

// Destinations of background images.
enum ImageDestination { eIdleImage = 0, eActiveImage = 1, eImmediateImage = 2 };

class KVTabletIF {
public:
    // Virtual, so that deleting a pad through this interface runs the derived destructor.
    virtual ~KVTabletIF() = default;
    virtual int loadDriver(void* context) = 0;
    virtual const KVTabletInformation* getCapabilities() = 0;
    virtual int setDeviceCapabilities(const KVTabletCapabilities* capabilities) = 0;
    virtual int connect() = 0;
    virtual int disconnect() = 0;
    virtual int startAcquire(HX_HWND window) = 0;
    virtual int stopAcquire() = 0;
    virtual int clearLcd() = 0;
    virtual int setBackgroundImage(int destination, const void* data, int length, int x, int y, int width,
                                   int height) = 0;
    // KVTabletBase forwards this to the longer overload with eActiveImage. A class that overrides
    // only one overload hides the other unless it adds a using declaration.
    virtual int setBackgroundImage(const void* data, int length, int x, int y, int width, int height) = 0;
    // No pad class draws text: the arguments are the text and its place.
    virtual int setBackgroundText(const char* text, int x, int y) = 0;
    virtual int setAcquiryFlags(uint32_t flags) = 0;
    virtual uint32_t getAcquiryFlags() = 0;
    // These listeners get ink with its time; those of addListener() get it without.
    virtual void addListener2(KVTabletListener2* listener) = 0;
    virtual void addListener(KVTabletListener* listener) = 0;
    virtual void removeListener2(KVTabletListener2* listener) = 0;
    virtual void removeListener(KVTabletListener* listener) = 0;
    virtual int getSampleRate() = 0;
    virtual int getDriverVersion() = 0;
    virtual int getStatus() = 0;
    virtual int getAcquireTime() = 0;
    // Takes edges, whereas the stored clip and getClipWidth() work with sizes.
    virtual void setClipRect(int left, int top, int right, int bottom) = 0;
    virtual int getClipWidth() = 0;
    virtual int getClipHeight() = 0;
    virtual int getClipLeft() = 0;
    virtual int getClipTop() = 0;
    virtual int getClipRight() = 0;
    virtual int getClipBottom() = 0;
    virtual HX_HWND getWindow() = 0;
    virtual int getState() = 0;
    // Four ints, which KVTabletBase copies.
    virtual void setCaptureArea(const int* area) = 0;
    virtual const int* getCaptureArea() = 0;
    virtual int reloadTablet() = 0;
    // The argument's type picks the overload: true comes here, 1 goes to the int version.
    virtual int setOption(int option, bool value) = 0;
    virtual int setOption(int option, int value) = 0;
    virtual int addVirtualButton(const int* area, int id) = 0;
    virtual int clearVirtualButton() = 0;
};

}  // namespace harvox::padaccess
