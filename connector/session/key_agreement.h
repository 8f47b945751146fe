#pragma once
// The Diffie-Hellman agreement of an encrypted session start: the page's
// group (p, g) and public value A in, the shared secret and the server's
// public value B out (big-endian bytes, no leading zeros).
#include <string>

#include "connector/common/logger.h"

// The largest prime "p" taken, in bits: the standard groups up to 4096 bits
// (RFC 3526 groups 5, 14, 15 and 16, RFC 7919 ffdhe2048 to ffdhe4096) pass.
// The check of a larger one can take a request thread half a minute.
constexpr int kMaxPrimeBits = 4096;

struct KeyAgreement {
    std::string secret;
    std::string publicValue;
};

// Empty on success, else the text of error 7 ("DH_check() failed: 0x%x",
// "DH_compute_key() failed", ...); a failed computation also logs the queued
// library errors as "SSL: %s". A prime above kMaxPrimeBits is refused at
// once, before the group is checked, as the check refuses a modulus that is
// too large ("DH_check() failed: 0x100").
std::string agreeKey(unsigned long generator, const std::string& prime, const std::string& peerValue,
                     Logger* logger, KeyAgreement* result);
