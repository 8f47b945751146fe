#include "connector/api/session_start.h"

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

JsonValue* readAgreementMembers(const JsonValue& request, AgreementMembers* members)
{
    const JsonValue* g = jsonFindMember(&request, "g");
    if (g == nullptr || g->getType() != kJsonInteger)
        return makeError(api_error::kBadRequest, "missing or invalid \"g\"");
    members->generator = static_cast<unsigned long>(g->getInteger());
    if (JsonValue* error = getBytesMember(request, "p", &members->prime))
        return error;
    return getBytesMember(request, "A", &members->peerValue);
}

JsonValue* agreeSessionKeys(CaptureServer::Impl& server, const AgreementMembers& members, const std::string& encoding,
                            SessionKey* requestKey, SessionKey* responseKey, std::string* publicValue)
{
    SessionKey toServer(server.logger);
    SessionKey toClient(server.logger);
    KeyAgreement agreement;
    // Seconds of arithmetic for a large prime: counted with the user's
    // turns, not the serving threads.
    const BlockingWork agreeing;
    const std::string failure = agreeKey(members.generator, members.prime, members.peerValue, server.logger, &agreement);
    if (!failure.empty())
        return makeError(api_error::kCryptFailed, failure);
    if (server.verbose)
        printHex("secret", reinterpret_cast<const unsigned char*>(agreement.secret.data()), agreement.secret.size(),
                 0);
    if (!toServer.derive(agreement.secret, encoding, false, server.verbose) ||
        !toClient.derive(agreement.secret, encoding, true, server.verbose))
        return makeError(api_error::kCryptFailed, "key derivation failed");
    *publicValue = toHex(agreement.publicValue);
    *requestKey = toServer;
    *responseKey = toClient;
    return nullptr;
}

JsonValue* noAgreementTurn()
{
    return makeError(api_error::kCryptFailed, "too many key agreements at once");
}
