// What the session paths need of features that this build does not serve
// yet: encryption is refused, and no capture listener can be running.
#include "connector/listener_control.h"
#include "connector/session_encryption.h"

// "capture" is not served, so no listener is ever registered.
void stopListener(Listener&) {}

JsonValue* startSessionEncryption(CaptureServer::Impl&, const JsonValue&, bool, const std::string&,
                                  std::string*)
{
    return makeError(7, "encryption not available");
}
