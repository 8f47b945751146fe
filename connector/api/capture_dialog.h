#pragma once
// What a capture needs of the session's dialog, and how the dialog is put
// onto the device: its buttons and capture area, in dialog pixels, mapped to
// capture coordinates for the listener and to the device's OK button and
// capture area.
#include <string>
#include <vector>

#include "connector/dialogs/axis_mapping.h"
#include "connector/dialogs/button_area.h"
#include "connector/api/capture_server_impl.h"

struct DialogRect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
};

struct DialogButton {
    std::string action;
    DialogRect rect;
};

// A dialog as the dialog image builder leaves it: xMap and yMap filled apart
// from captureMax.
struct CaptureDialog {
    std::vector<DialogButton> buttons;
    bool hasCaptureArea = false;
    DialogRect captureArea;
    AxisMapping xMap;
    AxisMapping yMap;
};

// The dialog in capture coordinates, for the listener.
struct CaptureLayout {
    std::vector<ButtonArea> buttons;
    bool hasCaptureArea = false;
    DialogRect captureArea;
};

// Maps the dialog's buttons and capture area, calls setOkButton for each
// "OKAction" button and setCaptureArea with thousandths of the display, 0 to
// 1000 (an area beyond the display's edges ends at them; mirrored for rotate
// 180). A device without a display, or a dialog whose
// mapping would divide by zero, gets no buttons and no area. False when the
// dialog was skipped that way.
bool mapDialog(const CaptureDialog& dialog, const CaptureDeviceInfo& info, int rotate,
               CaptureDevice& device, CaptureLayout* layout);

// Prepares the selected device for the session's dialog before a capture:
// builds and shows the dialog image and maps the dialog (mapDialog). Null on
// success or when the session has no dialog, else the error answer (code 5).
JsonValue* prepareDialog(CaptureServer::Impl& server, CaptureDevice& device,
                         const CaptureDeviceInfo& info, int rotate, CaptureLayout* layout);
