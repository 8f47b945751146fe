// Which handler serves which path and action, and which of them run holding
// the session lock. A path and action without a row here is answered as an
// invalid action.
#include <string_view>

#include "connector/api/capture_actions.h"
#include "connector/api/capture_server_impl.h"
#include "connector/api/certificate_plugin.h"
#include "connector/api/device_actions.h"
#include "connector/api/dialog_actions.h"
#include "connector/api/internal_actions.h"
#include "connector/common/api_paths.h"

namespace {

struct Route {
    std::string_view path;
    const char* action;  // null: any action
    ActionRoute route;
};

const Route kRoutes[] = {
    {api_path::kPlugin, "getCertificate", {handleGetCertificate, true}},
    {api_path::kInternal, nullptr, {handleInternal, false}},
    {api_path::kCapture, "enumerate", {handleEnumerate, true}},
    {api_path::kCapture, "select", {handleSelect, true}},
    {api_path::kCapture, "deselect", {handleDeselect, true}},
    {api_path::kCapture, "PadEntryOptions", {handlePadEntryOptions, true}},
    {api_path::kCapture, "image", {handleImage, true}},
    {api_path::kCapture, "capture", {handleCapture, true}},
    {api_path::kCapture, "cancel", {handleCancel, false}},
    {api_path::kCapture, "createSignature", {handleCreateSignature, true}},
};

}  // namespace

const ActionRoute* findAction(const std::string& path, const std::string& action)
{
    for (const Route& route : kRoutes) {
        if (path == route.path && (route.action == nullptr || action == route.action))
            return &route.route;
    }
    return nullptr;
}
