#include "connector/api/capture_actions.h"

#include <memory>
#include <string>

#include "connector/common/api_error.h"
#include "connector/http/api_http_server.h"
#include "connector/api/capture_dialog.h"
#include "connector/api/dummy_sample_thread.h"
#include "connector/http/hangup_watch.h"
#include "connector/api/capture_stream_writer.h"
#include "foundation/net/blocking_work.h"

using de::quorvel::nubex::BlockingWork;
using de::quorvel::nubex::MutexLock;

namespace {

struct CaptureParameters {
    int timeout = 0;
    bool echo = true;
    int rotate = 0;
    bool binary = false;
    std::string signatureFormat;
    int firstChunkSize = -1;
    int dummySamples = 0;
};

// An optional integer member within the bounds; false when present and not.
bool readInteger(const JsonValue& value, const char* name, int low, int high, int* result)
{
    const JsonValue* member = jsonFindMember(&value, name);
    if (member == nullptr)
        return true;
    if (member->getType() != kJsonInteger || member->getInteger() < low || member->getInteger() > high)
        return false;
    *result = member->getInteger();
    return true;
}

bool isSignatureFormat(const std::string& format)
{
    return format == "ISO" || format == "QUORVEL";
}

JsonValue* invalid(const char* name)
{
    return makeError(api_error::kBadRequest, std::string("invalid \"") + name + "\"");
}

// The checks of "capture" after the device check, in their order.
JsonValue* readCaptureParameters(const JsonValue& value, CaptureParameters* p)
{
    if (!readInteger(value, "timeout", 1, 9999999, &p->timeout))
        return invalid("timeout");
    const JsonValue* echo = jsonFindMember(&value, "echo");
    if (echo != nullptr) {
        if (echo->getType() != kJsonBoolean)
            return invalid("echo");
        p->echo = echo->getBoolean();
    }
    const JsonValue* rotate = jsonFindMember(&value, "rotate");
    if (rotate != nullptr) {
        if (rotate->getType() != kJsonInteger || (rotate->getInteger() != 0 && rotate->getInteger() != 180))
            return invalid("rotate");
        p->rotate = rotate->getInteger();
    }
    const JsonValue* sampleFormat = jsonFindMember(&value, "sampleFormat");
    if (sampleFormat == nullptr || sampleFormat->getType() != kJsonString)
        return makeError(api_error::kBadRequest, "missing or invalid \"sampleFormat\"");
    if (sampleFormat->getString() != "binary" && sampleFormat->getString() != "json")
        return makeError(api_error::kBadRequest, "unsupported \"sampleFormat\"");
    p->binary = sampleFormat->getString() == "binary";
    const JsonValue* signatureFormat = jsonFindMember(&value, "signatureFormat");
    if (signatureFormat != nullptr) {
        if (signatureFormat->getType() != kJsonString)
            return invalid("signatureFormat");
        if (!isSignatureFormat(signatureFormat->getString()))
            return makeError(api_error::kBadRequest, "unsupported \"signatureFormat\"");
        p->signatureFormat = signatureFormat->getString();
    }
    if (!readInteger(value, "firstChunkSize", 1, 67108864, &p->firstChunkSize))
        return invalid("firstChunkSize");
    if (!readInteger(value, "dummySamples", 0, 99999, &p->dummySamples))
        return invalid("dummySamples");
    return nullptr;
}

// Stops and joins a capture's thread before deleting it.
struct StopAndDelete {
    void operator()(StoppableThread* thread) const
    {
        thread->stopAndJoin();
        delete thread;
    }
};
using OwnedThread = std::unique_ptr<StoppableThread, StopAndDelete>;

// A capture request from the moment it holds the session lock until its
// answer has been written: a stop that comes before its listener registers
// is kept for it, and a stopping server waits for its answer.
class CaptureInProgress {
public:
    explicit CaptureInProgress(CaptureServer::Impl& server) : mServer(server) { mServer.beginCapture(); }
    ~CaptureInProgress() { mServer.captureOver(); }
    CaptureInProgress(const CaptureInProgress&) = delete;
    CaptureInProgress& operator=(const CaptureInProgress&) = delete;

private:
    CaptureServer::Impl& mServer;
};

// The last chunk of the stream; nothing more is written for the request.
void endStream(ApiHttpServer& writer)
{
    if (writer.write("0\r\n\r\n", 5))
        writer.flush();
}

bool readSample(const JsonValue& element, CaptureSample* sample)
{
    try {
        if (element.getType() == kJsonObject) {
            *sample = {jsonGetIntegerMember(&element, "x"), jsonGetIntegerMember(&element, "y"),
                       jsonGetIntegerMember(&element, "p"), jsonGetIntegerMember(&element, "t")};
            return true;
        }
        if (element.getType() == kJsonArray && element.getSize() == 4) {
            *sample = {jsonGetIntegerAt(&element, 0), jsonGetIntegerAt(&element, 1),
                       jsonGetIntegerAt(&element, 2), jsonGetIntegerAt(&element, 3)};
            return true;
        }
    } catch (const std::runtime_error&) {
    }
    return false;
}

// "cancel" in the request's session; the caller holds the listener lock.
JsonValue* cancelCapture(CaptureServer::Impl& server, const JsonValue& value)
{
    {
        MutexLock deviceLock(server.deviceLock);
        if (server.device == nullptr)
            return makeError(api_error::kMissing, "no device selected");
    }
    std::string event = "cancel";
    const JsonValue* eventMember = jsonFindMember(&value, "event");
    if (eventMember != nullptr) {
        if (eventMember->getType() != kJsonString)
            return invalid("event");
        event = eventMember->getString();
    }
    bool sendSignature = false;
    const JsonValue* sendMember = jsonFindMember(&value, "sendSignature");
    if (sendMember != nullptr) {
        if (sendMember->getType() != kJsonBoolean)
            return invalid("sendSignature");
        sendSignature = sendMember->getBoolean();
    }
    server.stopCaptureInProgress(event, sendSignature);
    return JsonValue::newObject();
}

// The capture from its dialog to its end: null once its stream has ended,
// else the error answer of a capture whose stream had not begun.
JsonValue* runCapture(CaptureServer::Impl& server, const RequestContext& request, CaptureDevice* device,
                      const CaptureParameters& p)
{
    const CaptureDeviceInfo info = *device->info();
    CaptureLayout layout;
    if (JsonValue* error = prepareDialog(server, *device, info, p.rotate, &layout))
        return error;

    ApiHttpServer& writer = *request.server;
    Listener listener(&server, server.logger, &writer, device, p.binary, p.signatureFormat,
                      &layout.buttons, &server.config, p.rotate, p.firstChunkSize);
    if (layout.hasCaptureArea)
        listener.setCaptureArea(layout.captureArea.left, layout.captureArea.top, layout.captureArea.right,
                                layout.captureArea.bottom);
    // Declared after the listener: stopped and deleted before it.
    OwnedThread dummyThread;
    // A page that goes away mid-capture frees the session at once, whether
    // or not a sample would ever come to fail on its connection.
    HangupWatch hangupWatch(*request.connection, [&listener] { listener.hungUp(); });
    {
        MutexLock listenerLock(server.listenerLock);
        // A stop that came while the dialog was prepared ends the capture
        // at once, with its final event.
        server.registerCapture(listener);
        if (p.dummySamples >= 1) {
            dummyThread.reset(new DummySampleThread(&listener, p.dummySamples, info.sampleRate));
            if (!dummyThread->start())
                return makeError(api_error::kDeviceFailed, "cannot create dummy sample thread");
        }
    }

    hangupWatch.watch();

    // The stream lasts as long as the pen writes: its thread is the
    // capture's own meanwhile.
    const BlockingWork stream;
    std::string failure;
    for (;;) {
        if (!device->startCapture(&listener, p.echo)) {
            failure = device->getErrorText();
            break;
        }
        if (!listener.startRound(p.timeout)) {
            device->stopCapture();
            failure = "cannot create timeout thread";
            break;
        }
        const bool over = listener.finish();
        if (dummyThread)
            dummyThread->stopAndJoin();
        if (listener.deviceEnded()) {
            failure = *device->getErrorText() != '\0' ? device->getErrorText() : "the capture device failed";
            break;
        }
        if (over) {
            endStream(writer);
            return nullptr;
        }
        listener.restart();
    }
    if (dummyThread)
        dummyThread->stopAndJoin();
    if (listener.finishWithError(failure)) {
        endStream(writer);
        return nullptr;
    }
    return makeError(api_error::kDeviceFailed, failure);
}

}  // namespace

JsonValue* handleCapture(CaptureServer::Impl& server, const RequestContext& request, const JsonValue& value)
{
    const CaptureServer::Impl::SessionTurn turn(server, request);
    if (turn.ended())
        return sessionEnded(server, request);
    CaptureDevice* device = server.device;
    if (device == nullptr)
        return makeError(api_error::kMissing, "no device selected");
    CaptureParameters p;
    if (JsonValue* error = readCaptureParameters(value, &p))
        return error;
    // Over once its answer has been written, here: a stopping server waits
    // for that answer, whichever it is, before it cuts the connection.
    CaptureInProgress inProgress(server);
    const std::unique_ptr<JsonValue> error(runCapture(server, request, device, p));
    if (error)
        sendAnswer(server, *request.server, error.get());
    return nullptr;
}

JsonValue* handleCancel(CaptureServer::Impl& server, const RequestContext& request, const JsonValue& value)
{
    {
        MutexLock listenerLock(server.listenerLock);
        // A capture of a later session (perhaps another user's) registers
        // under the listener lock only after its session began.
        if (server.getSessionState().number == request.session)
            return cancelCapture(server, value);
    }
    return sessionEnded(server, request);
}

JsonValue* handleCreateSignature(CaptureServer::Impl& server, const RequestContext& request, const JsonValue& value)
{
    const CaptureServer::Impl::SessionTurn turn(server, request);
    if (turn.ended())
        return sessionEnded(server, request);
    if (server.device == nullptr)
        return makeError(api_error::kMissing, "no device selected");
    const JsonValue* format = jsonFindMember(&value, "signatureFormat");
    if (format == nullptr)
        return makeError(api_error::kMissing, "missing \"signatureFormat\"");
    if (format->getType() != kJsonString)
        return invalid("signatureFormat");
    if (!isSignatureFormat(format->getString()))
        return makeError(api_error::kBadRequest, "unsupported \"signatureFormat\"");

    Listener listener(&server, server.logger, nullptr, server.device, false, format->getString(), nullptr,
                      &server.config, 0, 0);
    const JsonValue* samples = jsonFindMember(&value, "samples");
    if (samples == nullptr)
        return makeError(api_error::kMissing, "missing \"samples\"");
    if (samples->getType() != kJsonArray)
        return invalid("samples");
    for (uint32_t i = 0; i < samples->getSize(); ++i) {
        CaptureSample sample;
        if (!readSample(*samples->getValueAt(i), &sample))
            return makeError(api_error::kBadRequest, "invalid value in \"samples\"");
        MutexLock lock(listener.lock());
        listener.sendSample(sample, false);
    }
    std::unique_ptr<JsonValue> result(JsonValue::newObject());
    listener.addSignature(result.get());
    std::unique_ptr<JsonValue> answer(JsonValue::newObject());
    jsonSetMember(answer.get(), "createSignature", result.release());
    return answer.release();
}
