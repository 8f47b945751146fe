#pragma once
// The display image of a dialog: its picture (or plain colour) scaled to fit
// the display with its aspect ratio kept, centred on the margin colour, and
// how dialog pixels map onto the display.
#include <string>

#include "connector/dialogs/axis_mapping.h"
#include "connector/devices/capture_device.h"
#include "connector/dialogs/peo/pad_entry_options.h"
#include "foundation/image/image.h"

// Builds the dialog's picture into target (empty when called; the display's
// size, 24 bits per pixel afterwards) and fills sourceMax, scaledMax,
// displayMax and offset of both mappings. The error text, empty on success.
std::string buildDialogImage(const peo::ImageBase& element, const CaptureDeviceInfo& info,
                             de::quorvel::nubex::Image& target, AxisMapping& xMap, AxisMapping& yMap);
