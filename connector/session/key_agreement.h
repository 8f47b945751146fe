#pragma once
// The Diffie-Hellman agreement of an encrypted session start: the page's
// group (p, g) and public value A in, the shared secret and the server's
// public value B out (big-endian bytes, no leading zeros).
#include <string>

#include "connector/common/logger.h"

struct KeyAgreement {
    std::string secret;
    std::string publicValue;
};

// Empty on success, else the text of error 7 ("DH_check() failed: 0x%x",
// "DH_compute_key() failed", ...); a failed computation also logs the queued
// library errors as "SSL: %s".
std::string agreeKey(unsigned long generator, const std::string& prime, const std::string& peerValue,
                     Logger* logger, KeyAgreement* result);
