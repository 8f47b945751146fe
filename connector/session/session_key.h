#pragma once
// The key of one direction of an encrypted session: the AES-256 key derived
// from the key agreement's shared secret, or the dummy mode that frames the
// bodies like encrypted ones and leaves them readable.
#include <string>

#include "connector/common/logger.h"

namespace de::quorvel::nubex {
class Random;
}

class SessionKey {
public:
    static const int kKeySize = 32;

    explicit SessionKey(Logger* logger = nullptr);

    // key = SHA-256 (secret, 'D') for the server-to-client key, SHA-256
    // (secret, 'U') for the client-to-server key. The server-to-client key
    // also makes sure that the random source can deliver IVs; false when it
    // cannot. verbose prints the key to standard output (test builds only).
    bool derive(const std::string& secret, const std::string& encoding, bool serverToClient,
                bool verbose);
    void setDummy(const std::string& encoding, bool serverToClient);

    Logger* logger() const { return mLogger; }
    const std::string& encoding() const { return mEncoding; }
    bool serverToClient() const { return mServerToClient; }
    bool dummy() const { return mDummy; }
    bool initialised() const { return mInitialised; }
    const unsigned char* key() const { return mKey; }

private:
    Logger* mLogger;
    std::string mEncoding;
    bool mServerToClient = false;
    bool mDummy = false;
    bool mInitialised = false;
    unsigned char mKey[kKeySize] = {};
};

// The process's one random source for IVs.
de::quorvel::nubex::Random& sessionRandom();
