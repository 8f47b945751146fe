#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/rsa.h>

#include <cstdio>
#include <vector>

#include "paddriver/protocol/crypto/wcrypt_key_store.h"
#include "paddriver/protocol/crypto/wcrypt_rsa.h"
#include "platform/registry/registry_store.h"
#include "platform/threads/ticks.h"
#include "utility/lprintf.h"

using de::quorvel::nubex::MutexLock;

namespace WCrypt {

namespace {

constexpr size_t kWrappedKeyLength = 256;
constexpr size_t kSessionKeyLength = 32;
constexpr uint32_t kLongWaitMs = 200;

bool configuredOn(PadConfiguration& configuration, const char* key)
{
    uint32_t value = 0;
    return configuration.getValue(key, value) == 0 && value != 0;
}

bool bigEndianParameter(const EVP_PKEY* key, const char* name, std::string& out)
{
    BIGNUM* number = nullptr;
    if (EVP_PKEY_get_bn_param(key, name, &number) != 1) {
        return false;
    }
    out.assign(size_t(BN_num_bytes(number)), '\0');
    BN_bn2bin(number, reinterpret_cast<unsigned char*>(&out[0]));
    BN_free(number);
    return true;
}

// Releases a lock taken before.
struct Unlocking {
    de::quorvel::nubex::Mutex& mutex;
    ~Unlocking() { mutex.unlock(); }
};

}  // namespace

RSAOaep& RSAOaep::instance()
{
    static RSAOaep process;
    return process;
}

RSAOaep::RSAOaep() : mKey(nullptr), mSessionKeyReady(false), mSessionKey(1, int(kSessionKeyLength))
{
    // OpenSSL's own clean-up at exit then runs after this object's.
    OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CRYPTO_STRINGS | OPENSSL_INIT_ADD_ALL_CIPHERS | OPENSSL_INIT_ADD_ALL_DIGESTS,
                        nullptr);
}

RSAOaep::~RSAOaep()
{
    waitForKeyThread();
    MutexLock lock(mLock);
    EVP_PKEY_free(mKey);
    mKeyThread.reset();
}

bool RSAOaep::decrypt(const uint8_t* in, uint8_t* out)
{
    MutexLock lock(mLock);
    return mSessionKeyReady && mSessionKey.cryptBlock(out, in) == 0;
}

bool RSAOaep::encrypt(const uint8_t*, uint8_t*)
{
    return false;
}

void RSAOaep::setConfiguration(const PadConfiguration& configuration)
{
    MutexLock lock(mLock);
    mConfiguration = configuration;
}

bool RSAOaep::ensureKeyReady(bool wait)
{
    // Without wait (the receiving thread asks when a pad shows that it will
    // need the key) never block behind a caller that is finding the key.
    if (wait) {
        mKeyLock.lock();
    } else if (!mKeyLock.tryLock()) {
        return true;
    }
    const Unlocking unlocking{mKeyLock};
    bool threadExists = false;
    {
        MutexLock lock(mLock);
        if (mKey != nullptr) {
            return true;
        }
        threadExists = mKeyThread != nullptr;
    }
    if (threadExists) {
        if (wait) {
            const uint32_t start = harvox::platform::tickCount();
            waitForKeyThread();
            const uint32_t waited = harvox::platform::tickCount() - start;
            if (waited > kLongWaitMs) {
                lprintf(3, "%s(): waited %lu ms for key generation to finish\n", "WCrypt::RSAOaep::ensureKeyReady",
                        static_cast<unsigned long>(waited));
            }
            takeThreadKey();
        }
        return true;
    }
    if (loadStoredKey()) {
        return true;
    }
    startKeyThread();
    if (wait) {
        lprintf(5, "%s(): waiting for key generation to finish\n", "WCrypt::RSAOaep::ensureKeyReady");
        waitForKeyThread();
        lprintf(5, "%s(): key generation finished\n", "WCrypt::RSAOaep::ensureKeyReady");
        takeThreadKey();
    }
    return true;
}

bool RSAOaep::loadStoredKey()
{
    lprintf(5, "%s(): trying to read key from registry\n", "WCrypt::RSAOaep::ensureKeyReady");
    for (const int root : {HX_REG_LOCAL_MACHINE, HX_REG_CURRENT_USER}) {
        size_t pemLength = 0;
        EVP_PKEY* key = readStoredKey(root, pemLength);
        if (key == nullptr) {
            continue;
        }
        lprintf(5, "%s(): private key read: %p\n", "WCrypt::RSAOaep::readKey", static_cast<void*>(key));
        lprintf(5, "%s(): loaded key from registry, length: %u\n", "WCrypt::RSAOaep::readKey", unsigned(pemLength));
        MutexLock lock(mLock);
        mKey = key;
        if (configuredOn(mConfiguration, "PrintStatusInfo")) {
            std::printf("Existing key found at %s\\%s. No new key generated.\n", storeRootName(root), kKeyPath);
            std::fflush(stdout);
        }
        return true;
    }
    return false;
}

void RSAOaep::startKeyThread()
{
    lprintf(5, "%s(%p): generating keys\n", "WCrypt::RSAOaep::ensureKeyReady", static_cast<void*>(this));
    MutexLock lock(mLock);
    mKeyThread.reset(new RSAKeyGenThread());
    mKeyThread->configure(mConfiguration);
    if (!mKeyThread->start()) {
        lprintf(2, "%s(): cannot start the key generation\n", "WCrypt::RSAOaep::ensureKeyReady");
    }
}

void RSAOaep::takeThreadKey()
{
    MutexLock lock(mLock);
    if (mKey == nullptr && mKeyThread != nullptr) {
        mKey = mKeyThread->takeKey();
    }
}

void RSAOaep::waitForKeyThread()
{
    MutexLock joining(mKeyLock);
    RSAKeyGenThread* thread = nullptr;
    {
        MutexLock lock(mLock);
        thread = mKeyThread.get();
    }
    if (thread != nullptr) {
        thread->join();
    }
}

bool RSAOaep::getPublicKey(std::string& e, std::string& n)
{
    MutexLock lock(mLock);
    return mKey != nullptr && bigEndianParameter(mKey, OSSL_PKEY_PARAM_RSA_E, e) &&
           bigEndianParameter(mKey, OSSL_PKEY_PARAM_RSA_N, n);
}

bool RSAOaep::sessionKeyReady()
{
    MutexLock lock(mLock);
    return mSessionKeyReady;
}

int RSAOaep::calculateSharedKey(const std::string& wrapped)
{
    static const char kFunction[] = "WCrypt::RSAOaep::calculateSharedKey";
    ERR_clear_error();
    MutexLock lock(mLock);
    mSessionKeyReady = false;
    std::vector<unsigned char> plain(kWrappedKeyLength);
    size_t plainLength = plain.size();
    EVP_PKEY_CTX* context = mKey != nullptr ? EVP_PKEY_CTX_new_from_pkey(nullptr, mKey, nullptr) : nullptr;
    const bool unwrapped =
        wrapped.size() == kWrappedKeyLength && context != nullptr && EVP_PKEY_decrypt_init(context) == 1 &&
        EVP_PKEY_CTX_set_rsa_padding(context, RSA_PKCS1_OAEP_PADDING) == 1 &&
        EVP_PKEY_CTX_set_rsa_oaep_md(context, EVP_sha1()) == 1 &&
        EVP_PKEY_decrypt(context, plain.data(), &plainLength, reinterpret_cast<const unsigned char*>(wrapped.data()),
                         wrapped.size()) == 1;
    EVP_PKEY_CTX_free(context);
    if (unwrapped && plainLength >= kSessionKeyLength) {
        mSessionKey.init(plain.data() + plainLength - kSessionKeyLength);
        mSessionKeyReady = true;
    }
    OPENSSL_cleanse(plain.data(), plain.size());
    if (mSessionKeyReady) {
        return 0;
    }
    lprintf(1, "%s(): decryption failed\n", kFunction);
    const std::string errors = wrapped.size() != kWrappedKeyLength ? "the wrapped key is not 256 bytes long"
                               : mKey == nullptr                    ? "no host key"
                               : unwrapped                          ? "the session key is shorter than 32 bytes"
                                                                    : openSslErrorText();
    lprintf(3, "%s(): decryption errors: %s\n", kFunction, errors.c_str());
    return -1;
}

}  // namespace WCrypt
