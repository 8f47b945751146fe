#include "connector/api/session_start.h"

#include "connector/api/request_user.h"
#include "connector/common/api_error.h"
#include "connector/session/key_agreement.h"
#include "connector/session/session_codecs.h"
#include "foundation/net/blocking_work.h"

using de::quorvel::nubex::BlockingWork;

namespace {

// A Base16 string member as bytes; null on success, else the error answer.
JsonValue* getBytesMember(const JsonValue& request, const char* name, std::string* bytes)
{
    const JsonValue* member = jsonFindMember(&request, name);
    if (member == nullptr || member->getType() != kJsonString)
        return makeError(api_error::kBadRequest, std::string("missing or invalid \"") + name + "\"");
    *bytes = member->getString();
    if (!decodeBase16(*bytes))
        return makeError(api_error::kBadRequest, std::string("invalid \"") + name + "\"");
    return nullptr;
}

}  // namespace

JsonValue* startSessionEncryption(CaptureServer::Impl& server, const RequestContext& context,
                                  const JsonValue& request, bool dummy, const std::string& encoding,
                                  SessionKey* requestKey, SessionKey* responseKey, std::string* publicValue)
{
    SessionKey toServer(server.logger);
    SessionKey toClient(server.logger);
    if (dummy) {
        toServer.setDummy(encoding, false);
        toClient.setDummy(encoding, true);
    } else {
        const JsonValue* g = jsonFindMember(&request, "g");
        if (g == nullptr || g->getType() != kJsonInteger)
            return makeError(api_error::kBadRequest, "missing or invalid \"g\"");
        std::string prime;
        std::string peerValue;
        if (JsonValue* error = getBytesMember(request, "p", &prime))
            return error;
        if (JsonValue* error = getBytesMember(request, "A", &peerValue))
            return error;

        const AgreementTurns::Turn turn = server.agreementTurns.take(requestUser(context));
        if (!turn)
            return makeError(api_error::kCryptFailed, "too many key agreements at once");
        KeyAgreement agreement;
        // Seconds of arithmetic for a large prime: counted with the user's
        // turns, not the serving threads.
        const BlockingWork agreeing;
        const std::string failure =
            agreeKey(static_cast<unsigned long>(g->getInteger()), prime, peerValue, server.logger, &agreement);
        if (!failure.empty())
            return makeError(api_error::kCryptFailed, failure);
        if (server.verbose)
            printHex("secret",
                     reinterpret_cast<const unsigned char*>(agreement.secret.data()),
                     agreement.secret.size(), 0);
        if (!toServer.derive(agreement.secret, encoding, false, server.verbose) ||
            !toClient.derive(agreement.secret, encoding, true, server.verbose))
            return makeError(api_error::kCryptFailed, "key derivation failed");
        *publicValue = toHex(agreement.publicValue);
    }
    *requestKey = toServer;
    *responseKey = toClient;
    return nullptr;
}
