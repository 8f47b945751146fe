/*
 * Starts one crypt state per direction, hands the response state to the ApiHttpServer and decrypts
 * the body in place; a non-null result is the error answer.
 */
#include "connector/session/request_crypt.h"

#include <memory>
#include <string>

#include "connector/common/api_error.h"
#include "connector/http/api_http_server.h"
#include "connector/session/session_crypt.h"

JsonValue* decryptRequestBody(const SessionKey& requestKey, const SessionKey& responseKey,
                              ApiHttpServer& api, std::vector<unsigned char>& body)
{
    SessionCrypt requestCrypt(requestKey);
    std::unique_ptr<SessionCrypt> responseCrypt(new SessionCrypt(responseKey));
    if (!requestCrypt.begin() || !responseCrypt->begin())
        return makeError(api_error::kBadRequest, "cannot start encryption");
    // Handed over before the body is decrypted, so the server already has it when a bad body ends
    // in an error.
    api.setResponseCrypt(std::move(responseCrypt));
    std::string text(body.begin(), body.end());
    if (!requestCrypt.crypt(text))
        return makeError(api_error::kBadRequest, "cannot decrypt request body");
    body.assign(text.begin(), text.end());
    return nullptr;
}
