// Pen blocks decrypted with the session key (the receiving thread's work per
// encrypted report) and the unwrapping of a session key (once per
// handshake), with a host key made for the run in a registry folder of its
// own.
#include <openssl/rsa.h>
#include <stdlib.h>

#include <benchmark/benchmark.h>

#include <string>

#include "paddriver/protocol/crypto/wcrypt_key_store.h"
#include "paddriver/protocol/crypto/wcrypt_rsa.h"
#include "paddriver/protocol/crypto/wcrypt_secret.h"
#include "paddriver/support/pad_registry.h"
#include "platform/registry/registry_store.h"
#include "platform/testing/temporary_folder.h"

namespace {

// A host key and a session key wrapped under it as the pad wraps it.
struct Handshake {
    harvox::testing::TemporaryFolder folder{"wcrypt-bench"};
    WCrypt::RSAOaep rsa;
    std::string wrapped;

    Handshake()
    {
        setenv("HARVOX_REGISTRY_DIR", folder.path().c_str(), 1);
        rsa.ensureKeyReady(true);
        std::string pem;
        std::string secret;
        ReadRegistryString(hx_reg_root(HX_REG_LOCAL_MACHINE), WCrypt::kKeyPath, WCrypt::kKeyValue, pem);
        WCrypt::readSecret(HX_REG_LOCAL_MACHINE, secret);
        EVP_PKEY* key = WCrypt::decodeKey(pem, secret);
        EVP_PKEY_CTX* context = EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr);
        const std::string sessionKey(32, 'k');
        wrapped.resize(256);
        size_t length = wrapped.size();
        EVP_PKEY_encrypt_init(context);
        EVP_PKEY_CTX_set_rsa_padding(context, RSA_PKCS1_OAEP_PADDING);
        EVP_PKEY_encrypt(context, reinterpret_cast<unsigned char*>(&wrapped[0]), &length,
                         reinterpret_cast<const unsigned char*>(sessionKey.data()), sessionKey.size());
        EVP_PKEY_CTX_free(context);
        EVP_PKEY_free(key);
    }
};

Handshake& handshake()
{
    static Handshake shared;
    return shared;
}

void BM_DecryptPenBlock(benchmark::State& state)
{
    Handshake& h = handshake();
    if (h.rsa.calculateSharedKey(h.wrapped) != 0) {
        state.SkipWithError("no session key");
        return;
    }
    uint8_t block[16] = {0x12, 0x34};
    uint8_t plain[16];
    for (auto _ : state) {
        h.rsa.decrypt(block, plain);
        benchmark::DoNotOptimize(plain);
        block[0] = plain[0];
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DecryptPenBlock);

void BM_UnwrapSessionKey(benchmark::State& state)
{
    Handshake& h = handshake();
    for (auto _ : state) {
        if (h.rsa.calculateSharedKey(h.wrapped) != 0) {
            state.SkipWithError("unwrapping failed");
            return;
        }
    }
}
BENCHMARK(BM_UnwrapSessionKey)->Unit(benchmark::kMillisecond);

}  // namespace
