/*
 * Turns a shared secret into the AES key of one direction, or marks the key as dummy, and records
 * the encoding and direction that SessionCrypt copies later. derive or setDummy must have
 * succeeded before the key is used. The random source here also supplies the answers' IVs.
 */
#include "connector/session/session_key.h"

#include <cstdio>

#include "foundation/crypto/hash_sha256.h"
#include "foundation/crypto/random.h"

using de::quorvel::nubex::HashSHA256;
using de::quorvel::nubex::Random;

// Built on the first call, which C++ makes safe against concurrent first callers.
Random& sessionRandom()
{
    static Random random;
    return random;
}

SessionKey::SessionKey(Logger* logger) : mLogger(logger) {}

bool SessionKey::derive(const std::string& secret, const std::string& encoding, bool serverToClient,
                        bool verbose)
{
    mEncoding = encoding;
    mServerToClient = serverToClient;
    mDummy = false;
    mInitialised = true;

    const unsigned char direction = serverToClient ? 'D' : 'U';
    HashSHA256 hash;
    // The chain stops at the first step that returns non-zero. The direction byte follows the
    // secret, so swapping the updates would change both keys.
    if (hash.init() != 0 || hash.update(secret.data(), secret.size()) != 0 ||
        hash.update(&direction, 1) != 0 || hash.final(mKey, sizeof mKey) != 0) {
        mInitialised = false;
        return false;
    }
    if (verbose) {
        std::printf("%s:", serverToClient ? "server to client key" : "client to server key");
        for (unsigned char byte : mKey)
            std::printf(" %.2x", byte);
        std::printf("\n");
    }
    if (serverToClient) {
        // Every answer needs a fresh IV: a source that cannot deliver one
        // fails the start instead of the first answer.
        unsigned char probe[16];
        if (!sessionRandom().init() || !sessionRandom().generate(probe, sizeof probe)) {
            logMessage(mLogger, "nubex::Random::init() failed");
            mInitialised = false;
            return false;
        }
    }
    return true;
}

// Leaves mKey untouched; SessionCrypt does not read it in dummy mode.
void SessionKey::setDummy(const std::string& encoding, bool serverToClient)
{
    mEncoding = encoding;
    mServerToClient = serverToClient;
    mDummy = true;
    mInitialised = true;
}
