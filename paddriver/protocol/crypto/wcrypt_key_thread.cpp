#include <openssl/rand.h>
#include <openssl/rsa.h>

#include <cstdio>

#include "foundation/crypto/random.h"
#include "paddriver/protocol/crypto/wcrypt_key_store.h"
#include "paddriver/protocol/crypto/wcrypt_rsa.h"
#include "platform/threads/ticks.h"
#include "utility/lprintf.h"

namespace WCrypt {

namespace {

constexpr int kSeedLength = 1023;
constexpr unsigned kKeyBits = 2048;

}  // namespace

RSAKeyGenThread::RSAKeyGenThread() : mKey(nullptr), mEphemeral(false), mPrintStatus(false) {}

RSAKeyGenThread::~RSAKeyGenThread()
{
    EVP_PKEY_free(mKey);
}

void RSAKeyGenThread::configure(PadConfiguration& configuration)
{
    uint32_t value = 0;
    if (configuration.getValue("RSAKeyEphemeral", value) == 0) {
        mEphemeral = value != 0;
    }
    if (configuration.getValue("PrintStatusInfo", value) == 0) {
        mPrintStatus = value != 0;
    }
}

EVP_PKEY* RSAKeyGenThread::takeKey()
{
    EVP_PKEY* key = mKey;
    mKey = nullptr;
    return key;
}

void RSAKeyGenThread::run()
{
    static const char kFunction[] = "WCrypt::RSAKeyGenThread::run";
    lprintf(5, "%s()\n", kFunction);
    de::quorvel::nubex::Random random;
    if (!random.init()) {
        lprintf(2, "%s(): initializing random generator failed\n", kFunction);
        return;
    }
    unsigned char seed[kSeedLength];
    if (!random.generate(seed, sizeof seed)) {
        lprintf(2, "%s(): seeding OpenSSL failed\n", kFunction);
        return;
    }
    RAND_add(seed, sizeof seed, double(sizeof seed));
    OPENSSL_cleanse(seed, sizeof seed);

    const uint32_t start = harvox::platform::tickCount();
    EVP_PKEY* key = EVP_RSA_gen(kKeyBits);
    lprintf(5, "%s(): private key generation took %lu ms\n", kFunction,
            static_cast<unsigned long>(harvox::platform::tickCount() - start));
    if (key == nullptr) {
        logOpenSslErrors(kFunction);
        return;
    }
    mKey = key;
    if (!mEphemeral) {
        saveKey();
    }
}

void RSAKeyGenThread::saveKey()
{
    const int root = storeKey(mKey);
    if (root < 0) {
        return;  // the key still serves this process
    }
    if (mPrintStatus) {
        std::printf("Key saved to %s\\%s\n", storeRootName(root), kKeyPath);
        std::fflush(stdout);
    }
    lprintf(5, "%s(): key saved\n", "WCrypt::RSAKeyGenThread::saveKey");
}

}  // namespace WCrypt
