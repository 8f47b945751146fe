#pragma once
// Test helpers: AES-256 in counter mode and SHA-256 through OpenSSL
// (independent of the code under test), the wire encodings of encrypted
// bodies, and a random-source failure switch.
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <atomic>
#include <memory>
#include <string>

#include "connector/session/session_codecs.h"

// One counter-mode stream: every call continues the keystream.
class CtrReference {
public:
    CtrReference(const std::string& key, const std::string& iv) : mCtx(EVP_CIPHER_CTX_new())
    {
        EVP_EncryptInit_ex(mCtx.get(), EVP_aes_256_ctr(), nullptr,
                           reinterpret_cast<const unsigned char*>(key.data()),
                           reinterpret_cast<const unsigned char*>(iv.data()));
    }
    std::string apply(const std::string& data)
    {
        std::string out(data.size(), '\0');
        int length = 0;
        EVP_EncryptUpdate(mCtx.get(), reinterpret_cast<unsigned char*>(&out[0]), &length,
                          reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()));
        return out;
    }

private:
    struct Free {
        void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
    };
    std::unique_ptr<EVP_CIPHER_CTX, Free> mCtx;
};

inline std::string sha256(const std::string& data)
{
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest);
    return std::string(reinterpret_cast<const char*>(digest), sizeof digest);
}

// While set, the kernel's random generator refuses every request of this
// process that goes through getrandom (defined in random_failure_test.cpp).
extern std::atomic<bool> gRandomFails;

// The text of an encrypted body in the session's encoding, and back.
inline std::string toWire(const std::string& encoding, std::string bytes)
{
    if (encoding == "Base16")
        encodeBase16(bytes);
    else if (encoding == "Base64")
        bytes = encodeBase64(bytes);
    return bytes;
}

inline bool fromWire(const std::string& encoding, std::string& text)
{
    if (encoding == "Base16")
        return decodeBase16(text);
    if (encoding == "Base64")
        return decodeBase64(text, false);
    return true;
}

inline std::string markerOf(const std::string& encoding)
{
    return encoding == "Base64" ? std::string("\xff\xff", 2) : std::string();
}
