#pragma once
// The host's RSA key as the registry keeps it: the value
// "WTV_0x40_Handshake" of "Software\QUORVEL\Pads" under HKEY_LOCAL_MACHINE,
// else HKEY_CURRENT_USER, holding the private key as a traditional PEM text
// ("RSA PRIVATE KEY") encrypted with AES-256-CFB under the root's own
// secret (wcrypt_secret.h). Neither the PEM text nor the secret is ever
// logged.
#include <openssl/evp.h>

#include <string>

namespace WCrypt {

extern const char kKeyPath[];
extern const char kKeyValue[];

// "HKLM" or "HKCU".
const char* storeRootName(int root);

// The PEM text of the key under the pass phrase; false after an OpenSSL
// failure (logged by the caller).
bool encodeKey(EVP_PKEY* key, const std::string& passPhrase, std::string& pem);
// The RSA key of the PEM text, or null (not a PEM text, the wrong pass
// phrase, not an RSA key).
EVP_PKEY* decodeKey(const std::string& pem, const std::string& passPhrase);

// Reads the root's stored key (the caller logs what it found): null when the
// value is empty, missing or does not open with the root's secret; the
// failure to open a non-empty value is logged. pemLength: the value's length.
EVP_PKEY* readStoredKey(int root, size_t& pemLength);

// Stores the key under HKEY_LOCAL_MACHINE, else HKEY_CURRENT_USER; the root
// written, or -1 when neither could be.
int storeKey(EVP_PKEY* key);

// The OpenSSL errors queued for this thread as text; empties the queue.
std::string openSslErrorText();

// Logs the OpenSSL errors queued for this thread and empties the queue.
void logOpenSslErrors(const char* function);

}  // namespace WCrypt
