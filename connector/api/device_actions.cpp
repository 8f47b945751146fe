// The device actions "enumerate", "select" and "deselect".
#include <memory>

#include "connector/api/capture_server_impl.h"
#include "connector/api/device_actions.h"
#include "connector/common/api_error.h"
#include "foundation/base/format_to_memory.h"

using de::quorvel::nubex::formatString;
using de::quorvel::nubex::MutexLock;

namespace {

// The "dev" number is the position in the device list, the same number that handleSelect passes to
// open(). The unique_ptr frees the half-built object if a step throws; release() then hands it to
// the caller.
JsonValue* describeEntry(unsigned index, const CaptureDeviceEntry& entry)
{
    std::unique_ptr<JsonValue> object(JsonValue::newObject());
    jsonSetInteger(object.get(), "dev", static_cast<int>(index));
    jsonSetString(object.get(), "model", entry.model);
    jsonSetString(object.get(), "name", entry.name);
    jsonSetString(object.get(), "class", entry.deviceClass);
    jsonSetString(object.get(), "manufacturer", entry.manufacturer);
    jsonSetString(object.get(), "module", entry.module);
    jsonSetString(object.get(), "configuration", entry.configuration);
    return object.release();
}

// Describes an opened device for the answer of "select". The caller owns the result.
JsonValue* describeDevice(const CaptureDeviceInfo& info)
{
    std::unique_ptr<JsonValue> object(JsonValue::newObject());
    JsonValue* o = object.get();
    jsonSetInteger(o, "captureWidth", info.captureWidth);
    jsonSetInteger(o, "captureHeight", info.captureHeight);
    // Display values and the sample rate are sent when they are positive; a client sees a missing
    // member instead of a zero. The capture size, pressure levels and resolution are sent in any
    // case.
    if (info.displayWidth > 0)
        jsonSetInteger(o, "displayWidth", info.displayWidth);
    if (info.displayHeight > 0)
        jsonSetInteger(o, "displayHeight", info.displayHeight);
    if (info.displayBitsPerPixel > 0)
        jsonSetInteger(o, "displayBitsPerPixel", info.displayBitsPerPixel);
    jsonSetInteger(o, "pressureLevels", info.pressureLevels);
    if (info.sampleRate > 0)
        jsonSetInteger(o, "sampleRate", info.sampleRate);
    jsonSetInteger(o, "resolution", info.resolution);
    jsonSetInteger(o, "device", info.device);
    if (!info.serial.empty()) {
        std::string serial;
        // Two hex digits per byte, with a leading zero: the bytes 01 AB become "01ab". Reading
        // them as unsigned char keeps values from 80 up from turning negative and printing as more
        // than two digits.
        for (unsigned char byte : info.serial)
            serial += formatString("%.2x", byte);
        jsonSetString(o, "serial", serial);
    }
    jsonSetBoolean(o, "serverCanCapture", info.serverCanCapture);
    jsonSetBoolean(o, "hasProximity", info.hasProximity);
    jsonSetString(o, "deviceName", info.deviceName);
    jsonSetString(o, "driverName", info.driverName);
    jsonSetString(o, "moduleName", info.moduleName);
    jsonSetString(o, "className", info.className);
    return object.release();
}

// Builds {name: value}. The value becomes part of the answer, so callers give up their own pointer
// to it, as handleEnumerate does with list.release().
JsonValue* wrap(const char* name, JsonValue* value)
{
    std::unique_ptr<JsonValue> answer(JsonValue::newObject());
    jsonSetMember(answer.get(), name, value);
    return answer.release();
}

}  // namespace

JsonValue* handleEnumerate(CaptureServer::Impl& server, const RequestContext& request, const JsonValue&)
{
    // The turn is a local object, so it lasts until the handler returns. ended() must be asked
    // before server.device or server.devices is used, and the other handlers here begin in the
    // same way.
    const CaptureServer::Impl::SessionTurn turn(server, request);
    if (turn.ended())
        return sessionEnded(server, request);
    // Checked before enumerate(), so the device list is not rebuilt while a device taken from it
    // is in use.
    if (server.device != nullptr)
        return makeError(api_error::kDeviceSelected, "device already selected");
    if (!server.devices->enumerate())
        return makeError(api_error::kDeviceFailed, server.devices->getErrorText());
    std::unique_ptr<JsonValue> list(JsonValue::newArray());
    const int count = server.devices->getCount();
    for (int i = 0; i < count; ++i) {
        // A missing entry is skipped, but the numbering goes on: if entry 1 of 3 is null, the list
        // holds "dev" 0 and 2. Clients must therefore use "dev" and not the position in the array.
        const CaptureDeviceEntry* entry = server.devices->getEntry(static_cast<unsigned>(i));
        if (entry != nullptr)
            jsonAppend(list.get(), describeEntry(static_cast<unsigned>(i), *entry));
    }
    return wrap("enumerate", list.release());
}

JsonValue* handleSelect(CaptureServer::Impl& server, const RequestContext& request, const JsonValue& value)
{
    const CaptureServer::Impl::SessionTurn turn(server, request);
    if (turn.ended())
        return sessionEnded(server, request);
    if (server.device != nullptr)
        return makeError(api_error::kDeviceSelected, "device already selected");
    // All members are checked before a device is opened, so a bad request leaves server.device
    // null.
    const JsonValue* dev = jsonFindMember(&value, "dev");
    if (dev == nullptr)
        return makeError(api_error::kBadRequest, "missing \"dev\"");
    const JsonValue* encryptMember = jsonFindMember(&value, "encrypt");
    // A missing "encrypt" means false; any type but boolean is refused, so 1 or "true" does not
    // count as yes.
    if (encryptMember != nullptr && encryptMember->getType() != kJsonBoolean)
        return makeError(api_error::kBadRequest, "invalid \"encrypt\"");
    const bool encrypt = encryptMember != nullptr && encryptMember->getBoolean();

    CaptureDevice* opened;
    // An integer is a "dev" number from "enumerate"; the one string accepted is exactly "default".
    if (dev->getType() == kJsonInteger)
        opened = server.devices->open(static_cast<unsigned>(dev->getInteger()), encrypt);
    else if (dev->getType() == kJsonString && dev->getString() == "default")
        opened = server.devices->openDefault(encrypt);
    else
        return makeError(api_error::kBadRequest, "invalid \"dev\"");
    {
        // The pointer is changed under deviceLock, and the inner block releases the lock before
        // the answer is built. A failed open stores null, which is what was there before.
        MutexLock deviceLock(server.deviceLock);
        server.device = opened;
    }
    // There is no device object to ask after a failed open, so both the kind of error and its text
    // come from server.devices.
    if (opened == nullptr)
        return makeError(server.devices->wrongDevice() ? api_error::kWrongDevice : api_error::kDeviceFailed, server.devices->getErrorText());
    return wrap("select", describeDevice(*opened->info()));
}

JsonValue* handleDeselect(CaptureServer::Impl& server, const RequestContext& request, const JsonValue&)
{
    const CaptureServer::Impl::SessionTurn turn(server, request);
    if (turn.ended())
        return sessionEnded(server, request);
    if (server.device == nullptr)
        return makeError(api_error::kMissing, "no device selected");
    // After this a new "enumerate" or "select" is accepted again, since both refuse while
    // server.device is set. The empty object is the answer for success.
    server.deleteDevice();
    return JsonValue::newObject();
}
