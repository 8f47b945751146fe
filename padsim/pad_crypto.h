#pragma once
// The pad's cryptography, through OpenSSL's EVP interface: wrapping the
// session key for the host's RSA key and encrypting pen blocks.
#include <cstdint>

#include "padsim/bytes.h"

namespace harvox::padsim {

// RSA-OAEP (SHA-1) encryption of plain under the public key (modulus n,
// exponent e, both big-endian). False when the key is unusable.
bool wrapWithRsa(const Bytes& n, const Bytes& e, const Bytes& plain, Bytes& wrapped);

// AES-256 of one 16-byte block (ECB, no padding). False on an OpenSSL error.
bool encryptBlock(const uint8_t key[32], const uint8_t in[16], uint8_t out[16]);

// Random bytes from the kernel; false when it refuses.
bool randomBytes(uint8_t* out, size_t length);

}  // namespace harvox::padsim
