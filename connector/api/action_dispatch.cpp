// Which handler serves which path and action, and which of them run holding
// the session lock. A path and action without a row here is answered as an
// invalid action.
#include "connector/api/capture_actions.h"
#include "connector/api/capture_server_impl.h"
#include "connector/api/certificate_plugin.h"
#include "connector/api/device_actions.h"
#include "connector/api/dialog_actions.h"
#include "connector/api/internal_actions.h"

namespace {

struct Route {
    const char* path;
    const char* action;  // null: any action
    ActionRoute route;
};

const Route kRoutes[] = {
    {"/capture/plugin", "getCertificate", {handleGetCertificate, true}},
    {"/capture/internal", nullptr, {handleInternal, false}},
    {"/capture", "enumerate", {handleEnumerate, true}},
    {"/capture", "select", {handleSelect, true}},
    {"/capture", "deselect", {handleDeselect, true}},
    {"/capture", "PadEntryOptions", {handlePadEntryOptions, true}},
    {"/capture", "image", {handleImage, true}},
    {"/capture", "capture", {handleCapture, true}},
    {"/capture", "cancel", {handleCancel, false}},
    {"/capture", "createSignature", {handleCreateSignature, true}},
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
