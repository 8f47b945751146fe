#pragma once
// The "findWindows" probe: the service asks a worker over its pipe how many
// of its session's windows carry a page's marker ":hx:<nonce>:".
#include <cstdint>
#include <string>

#include "connector/common/logger.h"
#include "foundation/http/http_headers.h"

// The probe request for the nonce: "POST /capture/internal" with its
// Content-Length and the body {"action":"findWindows","nonce":<nonce>}.
// False when the nonce cannot be written as JSON (it is not UTF-8).
bool makeWindowProbe(const std::string& nonce, de::quorvel::nubex::HTTPRequestHeader* header, std::string* body);

// The count the session's worker reports; 0 on every failure, which is
// logged. The pipe is opened for this one probe.
unsigned getWindowCount(Logger* logger, uint32_t session, const de::quorvel::nubex::HTTPRequestHeader& header,
                        const std::string& body);
