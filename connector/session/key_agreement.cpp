/*
 * Runs one Diffie-Hellman exchange through OpenSSL's EVP interface. agreeKey() converts the
 * numbers, bounds the prime's size, checks the group, generates an own key and then derives the
 * secret; the order keeps costly work behind the cheap tests. Each failing step returns its text,
 * and result is written only at the end, so a failure leaves it untouched. The thread's OpenSSL
 * error queue links the steps: it is emptied first, then read after a failed check or derivation.
 */
#include "connector/session/key_agreement.h"

#include <openssl/core_names.h>
#include <openssl/dh.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include <memory>
#include <vector>

#include "foundation/base/format_to_memory.h"

using de::quorvel::nubex::formatString;

namespace {

// These deleters let the owning pointers release OpenSSL objects on every early return.
struct BnFree {
    void operator()(BIGNUM* bn) const { BN_free(bn); }
};
struct ParamBuildFree {
    void operator()(OSSL_PARAM_BLD* bld) const { OSSL_PARAM_BLD_free(bld); }
};
struct ParamFree {
    void operator()(OSSL_PARAM* params) const { OSSL_PARAM_free(params); }
};
struct PkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct PkeyCtxFree {
    void operator()(EVP_PKEY_CTX* ctx) const { EVP_PKEY_CTX_free(ctx); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree>;

// The check codes of the classic parameter check, from the reasons that the
// provider's check queues.
struct CheckReason {
    int reason;
    unsigned code;
};
const CheckReason kCheckReasons[] = {
    {DH_R_CHECK_P_NOT_PRIME, DH_CHECK_P_NOT_PRIME},
    {DH_R_CHECK_P_NOT_SAFE_PRIME, DH_CHECK_P_NOT_SAFE_PRIME},
    {DH_R_UNABLE_TO_CHECK_GENERATOR, DH_UNABLE_TO_CHECK_GENERATOR},
    {DH_R_NOT_SUITABLE_GENERATOR, DH_NOT_SUITABLE_GENERATOR},
    {DH_R_CHECK_Q_NOT_PRIME, DH_CHECK_Q_NOT_PRIME},
    {DH_R_CHECK_INVALID_Q_VALUE, DH_CHECK_INVALID_Q_VALUE},
    {DH_R_CHECK_INVALID_J_VALUE, DH_CHECK_INVALID_J_VALUE},
    {DH_R_MODULUS_TOO_SMALL, DH_MODULUS_TOO_SMALL},
    {DH_R_MODULUS_TOO_LARGE, DH_MODULUS_TOO_LARGE},
};

// Empties the queue and joins the bits of the known DH reasons: a composite prime (0x1) with an
// unsuitable generator (0x8) gives 0x9. Other errors add nothing, so 0 means that no known reason
// was queued.
unsigned takeCheckCodes()
{
    unsigned codes = 0;
    unsigned long error;
    while ((error = ERR_get_error()) != 0) {
        for (const CheckReason& r : kCheckReasons) {
            // Reason numbers are unique only within one library, so the library is compared too.
            if (ERR_GET_LIB(error) == ERR_LIB_DH && ERR_GET_REASON(error) == r.reason)
                codes |= r.code;
        }
    }
    return codes;
}

void logQueuedErrors(Logger* logger)
{
    unsigned long error;
    while ((error = ERR_get_error()) != 0) {
        char text[256];
        ERR_error_string_n(error, text, sizeof text);
        logMessage(logger, "SSL: %s", text);
    }
}

// BN_num_bytes counts no leading zero bytes, so the text has the shortest length; the number zero
// gives an empty string.
std::string toBytes(const BIGNUM* bn)
{
    std::string bytes(static_cast<size_t>(BN_num_bytes(bn)), '\0');
    BN_bn2bin(bn, reinterpret_cast<unsigned char*>(&bytes[0]));
    return bytes;
}

Bn fromBytes(const std::string& bytes)
{
    return Bn(BN_bin2bn(reinterpret_cast<const unsigned char*>(bytes.data()),
                        static_cast<int>(bytes.size()), nullptr));
}

// A key of the group (p, g), with the public value when one is given.
Pkey makeKey(const BIGNUM* p, const BIGNUM* g, const BIGNUM* publicValue)
{
    std::unique_ptr<OSSL_PARAM_BLD, ParamBuildFree> build(OSSL_PARAM_BLD_new());
    // The builder only refers to the numbers pushed, so they must live until
    // OSSL_PARAM_BLD_to_param has copied them.
    if (!build || !OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_FFC_P, p) ||
        !OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_FFC_G, g) ||
        (publicValue != nullptr &&
         !OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_PUB_KEY, publicValue)))
        return Pkey();
    std::unique_ptr<OSSL_PARAM, ParamFree> params(OSSL_PARAM_BLD_to_param(build.get()));
    PkeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "DH", nullptr));
    EVP_PKEY* key = nullptr;
    // The selection follows the input: a group alone is imported as key parameters, while a public
    // value needs the public key selection, which includes the group.
    if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
        EVP_PKEY_fromdata(ctx.get(), &key,
                          publicValue != nullptr ? EVP_PKEY_PUBLIC_KEY : EVP_PKEY_KEY_PARAMETERS,
                          params.get()) != 1)
        return Pkey();
    return Pkey(key);
}

}  // namespace

std::string agreeKey(unsigned long generator, const std::string& prime, const std::string& peerValue,
                     Logger* logger, KeyAgreement* result)
{
    OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
    // Errors left by earlier work on this thread would otherwise be read as results of the group
    // check below.
    ERR_clear_error();

    Bn g(BN_new());
    if (!g)
        return "BN_new() failed";
    if (BN_set_word(g.get(), generator) != 1)
        return "BN_set_word() failed";
    Bn p = fromBytes(prime);
    Bn a = fromBytes(peerValue);
    if (!p || !a)
        return "BN_bin2bn() failed";
    // The size is tested before the costly check: 4096 bits pass, 4097 are refused.
    if (BN_num_bits(p.get()) > kMaxPrimeBits)
        return formatString("DH_check() failed: 0x%x", static_cast<unsigned>(DH_MODULUS_TOO_LARGE));

    Pkey group = makeKey(p.get(), g.get(), nullptr);
    if (!group)
        return "DH_set0_pqg() failed";
    PkeyCtx checkCtx(EVP_PKEY_CTX_new_from_pkey(nullptr, group.get(), nullptr));
    if (!checkCtx)
        return "DH_new() failed";
    const int checked = EVP_PKEY_param_check(checkCtx.get());
    if (checked != 1) {
        const unsigned codes = takeCheckCodes();
        // A negative result, or a failure without a known reason, has no code to report and gets
        // the plain text.
        if (checked < 0 || codes == 0)
            return "DH_check() failed";
        return formatString("DH_check() failed: 0x%x", codes);
    }

    EVP_PKEY* ownKey = nullptr;
    PkeyCtx generateCtx(EVP_PKEY_CTX_new_from_pkey(nullptr, group.get(), nullptr));
    if (!generateCtx || EVP_PKEY_keygen_init(generateCtx.get()) != 1 ||
        EVP_PKEY_generate(generateCtx.get(), &ownKey) != 1)
        return "DH_generate_key() failed";
    // Takes ownership of the generated key, whose private part is needed for the derivation and
    // whose public part is returned.
    Pkey own(ownKey);

    // The secret without leading zero bytes, as the classic computation
    // gives it; the peer key is checked against the group on the way.
    Pkey peer = makeKey(p.get(), g.get(), a.get());
    PkeyCtx deriveCtx(EVP_PKEY_CTX_new_from_pkey(nullptr, own.get(), nullptr));
    size_t length = 0;
    std::vector<unsigned char> secret;
    // The chain stops at the first failure, whose errors stay queued for the log. Its last call,
    // with a null buffer, only asks for the room needed.
    bool computed = peer && deriveCtx && EVP_PKEY_derive_init(deriveCtx.get()) == 1 &&
                    EVP_PKEY_CTX_set_dh_pad(deriveCtx.get(), 0) == 1 &&
                    EVP_PKEY_derive_set_peer(deriveCtx.get(), peer.get()) == 1 &&
                    EVP_PKEY_derive(deriveCtx.get(), nullptr, &length) == 1;
    if (computed) {
        secret.resize(length);
        // The second call writes the secret and sets length to the bytes written, which may be
        // fewer than asked for: with a 2048-bit prime the buffer has 256 bytes, but a secret with
        // one leading zero byte fills 255.
        computed = EVP_PKEY_derive(deriveCtx.get(), secret.data(), &length) == 1;
    }
    if (!computed) {
        logQueuedErrors(logger);
        return "DH_compute_key() failed";
    }

    // Starting from null makes OpenSSL allocate the number, which b then owns and frees.
    BIGNUM* publicValue = nullptr;
    if (EVP_PKEY_get_bn_param(own.get(), OSSL_PKEY_PARAM_PUB_KEY, &publicValue) != 1)
        return "DH_generate_key() failed";
    Bn b(publicValue);
    // Only length bytes belong to the secret; the vector's size may include unused bytes at the
    // end.
    result->secret.assign(reinterpret_cast<const char*>(secret.data()), length);
    result->publicValue = toBytes(b.get());
    return std::string();
}
