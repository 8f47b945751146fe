// Which handler serves which path and action. A path and action without a
// row here is answered as an invalid action.
#include "connector/api/capture_actions.h"
#include "connector/api/capture_server_impl.h"
#include "connector/api/certificate_plugin.h"
#include "connector/api/device_actions.h"
#include "connector/api/dialog_actions.h"
#include "connector/api/internal_actions.h"
#include "connector/common/api_error.h"

namespace {

struct Route {
    const char* path;
    const char* action;  // null: any action
    ActionHandler handler;
};

const Route kRoutes[] = {
    {"/capture/plugin", "getCertificate", handleGetCertificate},
    {"/capture/internal", nullptr, handleInternal},
    {"/capture", "enumerate", handleEnumerate},
    {"/capture", "select", handleSelect},
    {"/capture", "deselect", handleDeselect},
    {"/capture", "PadEntryOptions", handlePadEntryOptions},
    {"/capture", "image", handleImage},
    {"/capture", "capture", handleCapture},
    {"/capture", "cancel", handleCancel},
    {"/capture", "createSignature", handleCreateSignature},
};

}  // namespace

JsonValue* dispatchAction(CaptureServer::Impl& server, const RequestContext& request,
                          const std::string& action, const JsonValue& value)
{
    for (const Route& route : kRoutes) {
        if (*request.path == route.path && (route.action == nullptr || action == route.action))
            return route.handler(server, request, value);
    }
    return makeError(api_error::kBadRequest, "invalid action");
}
