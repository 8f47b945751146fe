/*
 * Handles the two requests that put content on the selected device: a dialog document to keep for
 * the session, and a picture to show at once. Both take their session turn, require a device and
 * decode the "data" member before they interpret the bytes. The document is parsed and, if asked,
 * converted to JSON before it replaces the one in the server state, so a failing request changes
 * nothing there. The picture goes straight to the device and leaves the stored document alone.
 * Errors travel as ready answers: a non-null JsonValue from a helper is returned as it is.
 */
#include "connector/api/dialog_actions.h"

#include <memory>
#include <string>

#include "connector/common/api_error.h"
#include "connector/dialogs/data_member.h"
#include "connector/dialogs/peo/convert_xml.h"
#include "connector/dialogs/peo/pad_entry_options.h"
#include "foundation/image/image.h"


namespace {

// "imageEncode": the string "Base64", or an array of exactly that one string.
bool isBase64Encode(const JsonValue& value)
{
    const JsonValue* encode = &value;
    // An array of one is treated as its element; the string check below then refuses a nested
    // array such as [["Base64"]].
    if (encode->getType() == kJsonArray) {
        if (encode->getSize() != 1)
            return false;
        encode = encode->getValueAt(0);
    }
    return encode->getType() == kJsonString && encode->getString() == "Base64";
}

// convertImages matters just when convert is true; without a conversion it is checked but has no
// effect.
struct ConvertOptions {
    bool convert = false;
    bool convertImages = false;
};

// The checks of "convert", "imageFormat" and "imageEncode", in their order.
JsonValue* readConvertOptions(const JsonValue& value, ConvertOptions* options)
{
    // Returns null when all checks pass, else an error answer that the caller owns. On an error
    // the options may be partly filled and must not be used.
    const JsonValue* convert = jsonFindMember(&value, "convert");
    if (convert != nullptr) {
        if (convert->getType() != kJsonBoolean)
            return makeError(api_error::kBadRequest, "invalid \"convert\"");
        options->convert = convert->getBoolean();
    }
    const JsonValue* format = jsonFindMember(&value, "imageFormat");
    if (format != nullptr && !(format->getType() == kJsonString && format->getString() == "png"))
        return makeError(api_error::kBadRequest, "invalid \"imageFormat\"");
    const JsonValue* encode = jsonFindMember(&value, "imageEncode");
    if (encode != nullptr && !isBase64Encode(*encode))
        return makeError(api_error::kBadRequest, "invalid \"imageEncode\"");
    // The two members go together, even when "convert" is false: "imageFormat" alone compares
    // false with true and is refused.
    if ((format == nullptr) != (encode == nullptr))
        return makeError(api_error::kBadRequest, "both \"imageFormat\" and \"imageEncode\" must be specified");
    // Both are present or both absent by now, so looking at one is enough.
    options->convertImages = format != nullptr;
    return nullptr;
}

}  // namespace

JsonValue* handlePadEntryOptions(CaptureServer::Impl& server, const RequestContext& request, const JsonValue& value)
{
    const CaptureServer::Impl::SessionTurn turn(server, request);
    if (turn.ended())
        return sessionEnded(server, request);
    if (server.device == nullptr)
        return makeError(api_error::kMissing, "no device selected");
    ConvertOptions options;
    if (JsonValue* error = readConvertOptions(value, &options))
        return error;
    // At most 64 MiB after the filters, so the length fits an int.
    std::string bytes;
    if (JsonValue* error = decodeDataMember(value, &bytes))
        return error;
    const int length = static_cast<int>(bytes.size());

    // The session keeps its previous document unless the new one passes.
    auto document = std::make_unique<peo::PadEntryOptions>();
    if (!document->parse(bytes.data(), length))
        return makeError(api_error::kBadRequest, document->getErrorText());
    std::unique_ptr<JsonValue> answer(JsonValue::newObject());
    if (options.convert) {
        std::string errorText;
        // The converter works on the same decoded bytes as the parser. Null means failure, with
        // the reason in errorText; returning here drops the new document and keeps the old one.
        JsonValue* converted = convertXmlToJson(bytes.data(), length, options.convertImages, &errorText);
        if (converted == nullptr)
            return makeError(api_error::kBadRequest, errorText);
        std::unique_ptr<JsonValue> result(JsonValue::newObject());
        jsonSetMember(result.get(), "converted", converted);
        jsonSetMember(answer.get(), "PadEntryOptions", result.release());
    }
    // The last step that changes state, placed after everything that can refuse the request. The
    // previous document is freed here.
    server.padEntryOptions = std::move(document);
    return answer.release();
}

JsonValue* handleImage(CaptureServer::Impl& server, const RequestContext& request, const JsonValue& value)
{
    const CaptureServer::Impl::SessionTurn turn(server, request);
    if (turn.ended())
        return sessionEnded(server, request);
    CaptureDevice* device = server.device;
    if (device == nullptr)
        return makeError(api_error::kMissing, "no device selected");
    std::string bytes;
    if (JsonValue* error = decodeDataMember(value, &bytes))
        return error;
    de::quorvel::nubex::Image image;
    // Bytes that are no known picture are the client's error and are refused before the device is
    // touched; a refusal by the device itself gets the other code below.
    if (!image.load(bytes.data(), bytes.size()))
        return makeError(api_error::kBadRequest, image.getErrorText());
    if (!device->setImage(image, true))
        return makeError(api_error::kDeviceFailed, device->getErrorText());
    return JsonValue::newObject();
}
