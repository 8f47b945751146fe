#pragma once
// The RSA handshake's host side: the host key pair (loaded from the
// registry or generated on a thread of its own and stored there), the
// unwrapping of the pad's session key (RSA-OAEP with SHA-1) and the
// decryption of pen blocks with that key (AES-256, one block at a time).
#include <openssl/evp.h>

#include <memory>
#include <string>

#include "foundation/base/mutex.h"
#include "foundation/base/thread.h"
#include "foundation/crypto/crypt_aes.h"
#include "paddriver/protocol/crypto/wcrypt_algo.h"
#include "paddriver/support/pad_configuration.h"

namespace WCrypt {

// Generates a 2048-bit key (e = 65537) and, unless "RSAKeyEphemeral" is
// configured and not 0, stores it (wcrypt_key_store.h).
class RSAKeyGenThread : public de::quorvel::nubex::Thread {
public:
    RSAKeyGenThread();
    ~RSAKeyGenThread() override;

    // "RSAKeyEphemeral" and "PrintStatusInfo", when configured.
    void configure(PadConfiguration& configuration);
    void run() override;

    // The generated key, handed over to the caller; null before the end of
    // run or after a failure.
    EVP_PKEY* takeKey();

private:
    void saveKey();

    EVP_PKEY* mKey;
    bool mEphemeral;
    bool mPrintStatus;
};

class RSAOaep : public Algo {
public:
    // The one instance of the process, shared by every device that uses RSA.
    static RSAOaep& instance();

    RSAOaep();
    // Joins a running key generation.
    ~RSAOaep() override;

    // AES-256 with the session key; false (out untouched) until one is set.
    bool decrypt(const uint8_t* in, uint8_t* out) override;
    bool encrypt(const uint8_t* in, uint8_t* out) override;  // not offered: false
    void reset() override {}

    void setConfiguration(const PadConfiguration& configuration);

    // Makes sure that a key is there or being generated: the stored key of
    // HKEY_LOCAL_MACHINE, else HKEY_CURRENT_USER, when one opens, else a new
    // one. With wait, returns once the key is there (or its generation
    // failed). Always true.
    bool ensureKeyReady(bool wait);

    // The public key's exponent e and modulus n, big-endian, as many bytes
    // as their bits need; false without a key.
    bool getPublicKey(std::string& e, std::string& n);

    // Unwraps the pad's session key: exactly 256 bytes of RSA-OAEP (SHA-1)
    // whose plaintext has at least 32 bytes; its last 32 become the session
    // key. 0, or -1 (the session key is then not ready).
    int calculateSharedKey(const std::string& wrapped);

    bool sessionKeyReady();

    // Joins the key thread when there is one.
    void waitForKeyThread();

private:
    bool loadStoredKey();
    void startKeyThread();
    void takeThreadKey();

    de::quorvel::nubex::Mutex mLock;     // the fields below
    de::quorvel::nubex::Mutex mKeyLock;  // one caller at a time finds or makes the key
    std::unique_ptr<RSAKeyGenThread> mKeyThread;
    EVP_PKEY* mKey;
    bool mSessionKeyReady;
    de::quorvel::nubex::CryptAES mSessionKey;
    PadConfiguration mConfiguration;
};

}  // namespace WCrypt
