/*
 * Defaults for optional calls: they do nothing, and configure reports success.
 */
#include "connector/devices/capture_device.h"

void CaptureDevice::setOkButton(int, int) {}

bool CaptureDevice::configure(const char*)
{
    return true;
}

void CaptureDevice::setCaptureArea(int, int, int, int) {}
