#pragma once
// The capture-device list over the signature pads of the pad access layer.
#include "connector/devices/capture_device.h"
#include "connector/common/logger.h"

// A new list that the caller owns; the logger is not owned.
CaptureDevices* createPadDevices(Logger* logger);
