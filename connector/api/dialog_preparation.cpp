// The dialog preparation of a capture: the session's dialog is drawn for
// the device's display, its buttons and capture area are mapped onto the
// capture coordinates and handed to the device, and the picture is shown.
#include "connector/api/capture_dialog.h"
#include "connector/common/api_error.h"
#include "connector/dialogs/dialog_image.h"
#include "connector/common/logger.h"
#include "connector/dialogs/peo/pad_entry_options.h"

namespace {

DialogRect rectOf(int left, int top, int right, int bottom)
{
    DialogRect rect;
    rect.left = left;
    rect.top = top;
    rect.right = right;
    rect.bottom = bottom;
    return rect;
}

// The buttons and capture area of the document's dialog, in dialog pixels.
void copyLayout(const peo::Dialog& dialog, CaptureDialog* captureDialog)
{
    for (const auto& button : dialog.buttons)
        captureDialog->buttons.push_back(
            {button->action, rectOf(button->left, button->top, button->right, button->bottom)});
    if (dialog.capture && dialog.capture->area) {
        const peo::Area& area = *dialog.capture->area;
        captureDialog->hasCaptureArea = true;
        captureDialog->captureArea = rectOf(area.left, area.top, area.right, area.bottom);
    }
}

}  // namespace

JsonValue* prepareDialog(CaptureServer::Impl& server, CaptureDevice& device, const CaptureDeviceInfo& info,
                         int rotate, CaptureLayout* layout)
{
    if (!server.padEntryOptions || server.padEntryOptions->dialogs.empty())
        return nullptr;
    if (info.captureWidth <= 0 || info.captureHeight <= 0)
        return nullptr;
    const peo::Dialog& dialog = *server.padEntryOptions->dialogs.front();

    CaptureDialog captureDialog;
    de::quorvel::nubex::Image displayImage;
    if (dialog.image && info.displayWidth > 0 && info.displayHeight > 0) {
        const std::string error =
            buildDialogImage(*dialog.image, info, displayImage, captureDialog.xMap, captureDialog.yMap);
        if (!error.empty()) {
            logMessage(server.logger, "%s", error.c_str());
            return makeError(api_error::kDeviceFailed, error);
        }
    }
    copyLayout(dialog, &captureDialog);
    mapDialog(captureDialog, info, rotate, device, layout);

    if (displayImage.getWidth() == 0)
        return nullptr;
    if (rotate == 180 && !displayImage.rotate(180, dialog.image->marginColor))
        return makeError(api_error::kDeviceFailed, displayImage.getErrorText());
    if (!device.setImage(displayImage, false))
        return makeError(api_error::kDeviceFailed, device.getErrorText());
    return nullptr;
}
